// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "BackgroundWork.h"

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>
#include <QVariantMap>

#include <functional>

class QuaZip;

// The entry-level zip commands. Each command runs on a thread of the
// global thread pool (the dispatcher starts it with QtConcurrent::run),
// opens its own archive handle, and answers with invokeJSCall from that
// thread. Commands share no state; several on one archive are not
// coordinated.
class Zip : public QObject
{
    Q_OBJECT
public:
    // Shell codes carried in "code" besides the zip library's own.
    enum Code {
        Ok = 0,
        InvalidArgument = -102,
        SourceUnreadable = -104,
        EntryFailed = -1000,
        // zipReadFiles: the entry does not fit into the answer, whose
        // entries together hold at most MaxAnswerBytes.
        AnswerTooLarge = -1001
    };

    // The most entry data one zipReadFiles answer carries. The web channel
    // delivers a string of up to about 64 MiB characters to the page
    // (measured: 67,104,768 arrive, 67,108,800 are lost); an entry's bytes
    // never make more characters than that.
    static constexpr qint64 MaxAnswerBytes = qint64(63) << 20;

    // The largest entry or source file a command reads into memory; larger
    // ones fail their item (a byte array holds less than 2 GiB).
    static constexpr qint64 MaxContentBytes = qint64(1) << 30;

    explicit Zip(QObject* parent = nullptr);
    // Waits for commands still running on the pool, so that none of them
    // emits from a destroyed object.
    ~Zip() override;

    void zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files);
    void zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths);
    void zipCompressDirectory(QString uuid, QString archivePath, QString dirPath);
    void zipListContents(QString uuid, QString archivePath);
    void zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths);

    // True when the file is a zip archive without entries that holds
    // nothing but its end record. The zip library cannot open such an
    // archive (it looks for that record after the first byte only).
    static bool isEmptyArchive(const QString& path);

    // Reads the entry called name of an open archive into buffer. Returns
    // 0, EntryFailed when the entry cannot be found or opened or is larger
    // than MaxContentBytes, or the library's error code when reading or its
    // checksum fails (buffer is then emptied).
    static int readEntry(QuaZip& zip, const QString& name, QByteArray& buffer);
    // Writes a new archive of the entries of the one at archivePath whose
    // names are not in `replaced` (copied as stored), then `added`, and
    // renames it over the old one; addedCodes gets each added entry's code.
    // Returns ZIP_OK, or the code of the failure, which leaves the old
    // archive untouched.
    static int replaceArchive(const QString& archivePath, const QSet<QString>& replaced,
                              const QVector<QPair<QString, QByteArray>>& added, QList<int>& addedCodes);
    // Writes a new archive at archivePath: `fill` writes its entries into
    // the open archive, counts them in its second argument and returns the
    // zip library's code; `finish` (optional) may change the closed file.
    // The archive is written beside its place, read back, made durable and
    // renamed over it only when all of that succeeded; otherwise nothing at
    // archivePath changes. Returns ZIP_OK or the failure's code, with
    // `reason` saying what failed.
    static int writeArchive(const QString& archivePath, const std::function<int(QuaZip&, int&)>& fill,
                            const std::function<bool(const QString&)>& finish, QString* reason);

    // Runs a command on the global thread pool with copies of the
    // arguments, without waiting. The destructor waits for every command
    // started, including those still queued.
    template <typename... Params, typename... Args>
    void runOnPool(void (Zip::*command)(Params...), Args... args)
    {
        m_work.run([this, command, args...] { (this->*command)(args...); });
    }

signals:
    void invokeJSCall(QString functionName, QVariantMap params);

private:
    // Answers the command `uuid` with `failEvent` and the zip library's code.
    void emitFailure(const QString& uuid, const QString& failEvent, int code);
    // Opens zip for reading; when it cannot be opened, answers `failEvent`
    // with the library's code and returns false.
    bool openOrFail(QuaZip& zip, const QString& uuid, const QString& failEvent);
    BackgroundWork m_work;
};
