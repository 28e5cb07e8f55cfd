// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QIODevice;
class SettingsManager;

// Read access to the entries of the content archive. Entry paths are
// relative to the archive root with "/" separators and no leading slash; the
// readers pass them on exactly as given. Called from the user interface
// thread and from the web engine's request interceptor thread at once.
//
// A missing entry: the zip and course-folder readers throw ArchiveException
// from readFile and openFile; the zidozi reader throws nothing and returns
// an empty array and a null device. Callers handle both (and check
// fileExists first where they must tell a missing entry from an empty one).
//
// Every device openFile returns fails the same way: a read that finds the
// content damaged (a checksum mismatch when the end is reached, data ending
// before the entry's size, undecodable data) returns -1 with an
// errorString, and so does every later read. A read that returns 0 means
// the whole content was read and checked; nothing is left to check when
// the device is closed.
class ArchiveAccessManager : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // True if the archive holds a file under that entry path.
    virtual bool fileExists(const QString& path) = 0;
    // The whole content of the entry; damaged content is never returned as
    // it (the zip reader throws, the zidozi reader returns an empty array).
    virtual QByteArray readFile(const QString& path) = 0;
    // A new device open for reading at the start of the entry's content, or
    // null. The caller owns it.
    virtual QIODevice* openFile(const QString& path) = 0;
};

// The reader for the content archive at archivePath: ZidOziArchiveManager
// when "archiveManager" of group "wrapper" is exactly "zidozi", otherwise
// ZipArchiveAccessManager. The caller owns the result. Throws
// ArchiveException when the archive cannot be opened.
ArchiveAccessManager* createArchiveManager(const QString& archivePath);
// The same, reading the configuration from settings (tests and tools).
ArchiveAccessManager* createArchiveManager(const QString& archivePath, SettingsManager* settings);
