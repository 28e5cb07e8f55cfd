// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ItemCopier.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

class ArchiveAccessManager;
class PageEventSink;
class QIODevice;

// File system commands: item info, deletion, copies (with the registry of
// temporary copies) and the shell's main directories. The single-item copy
// also serves archive media to the web view through temporary copies.
class FileSystemCommands : public QObject, public ItemCopier
{
    Q_OBJECT
public:
    FileSystemCommands(PageEventSink& events, ArchiveAccessManager* archive, QObject* parent);
    ~FileSystemCommands() override;

    // Result of copying one item; 0 on success, else the item's code.
    int copyItem(const QString& registryKey, const QString& from, const QString& to,
                 const QString& location, const QString& type, QVariantMap& result) override;
    int makeTemporaryCopy(const QString& from, const QString& to, QVariantMap& result,
                          QSharedPointer<QFile>& file) override;
    void keepTemporaryCopy(const QString& registryKey, const QSharedPointer<QFile>& file) override;

    void fsItemsInfo(QString uuid, QVariantMap paths);
    void fsItemsDelete(QString uuid, QVariantMap paths);
    void fsItemsCopy(QString uuid, QVariantMap paths);
    void fsContentsRootPath(QString uuid);

private:
    // Opens the source of a copy: an archive entry when `from` begins with
    // the wrapper root path and the archive holds it, else a plain file.
    QIODevice* openCopySource(const QString& from);
    // Opens the entry at `from` (its path in the content, with the leading
    // slash), wherever it sits there; null when the content does not hold
    // it. Never opens a file on disk by that path.
    QIODevice* openContentEntry(const QString& from);

    // Where writeCopy reads from: `from` as the page names it (an entry
    // below the wrapper root path, or a plain file), or an entry of the
    // content only.
    enum class Source { PageItem, ContentEntry };
    // Writes the copy of `from` at `destination`; no registry work, so it
    // may run on any thread. `target` holds the written file. `exclusive`
    // (copies in the private runtime directory): written as a new file of
    // mode 0600, then renamed to `destination`.
    int writeCopy(Source kind, const QString& from, const QString& destination, bool temporaryType, bool exclusive,
                  QSharedPointer<QFile>& target, QVariantMap& result);

    PageEventSink& m_events;
    ArchiveAccessManager* m_archive;
    // Temporary copies by source path; deleting one deletes its file.
    QMap<QString, QSharedPointer<QFile>> m_temporaryCopies;
};
