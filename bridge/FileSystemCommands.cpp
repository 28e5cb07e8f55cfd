// SPDX-License-Identifier: Apache-2.0
#include "FileSystemCommands.h"

#include "EventData.h"
#include "PageEventSink.h"
#include "PageEvents.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "AutoRemoveFile.h"
#include "ContentUrlRules.h"
#include "PathsManager.h"
#include "PrivateRuntimeDirectory.h"
#include "ReplacementFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopedPointer>

Q_LOGGING_CATEGORY(lcFileSystem, "bridge.fs")

namespace {

// Copy result codes of fsItemsCopy.
constexpr int kCopied = 0;
constexpr int kDestinationNotWritable = ShellCode::CopyDestinationNotWritable;
constexpr int kInvalidItem = ShellCode::InvalidCopyItem;
// The source failed while it was read (a damaged archive entry, a read
// error of the disk): nothing is left at the destination.
constexpr int kSourceNotReadable = ShellCode::CopySourceNotReadable;

// Copies everything `source` still has into `target`, as copyDevice does
// and with its codes: -100 when a write fails, -102 when a read fails (the
// message says why). Unlike copyDevice, which goes on after a short write, a
// chunk that cannot be written whole (a full disk) ends the copy: no copy
// with a piece missing passes as done.
enum class CopyResult { Copied, WriteFailed = -100, ReadFailed = -102 };
CopyResult copyAll(QIODevice* source, QIODevice* target, QString* error)
{
    constexpr qint64 ChunkSize = 1048576;
    QByteArray buffer(int(ChunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = source->read(buffer.data(), ChunkSize);
        if (read == 0)
            return CopyResult::Copied;
        if (read < 0) {
            *error = QStringLiteral("QFS cannot read from source device: ") + source->errorString();
            return CopyResult::ReadFailed;
        }
        for (qint64 done = 0; done < read;) {
            const qint64 written = target->write(buffer.constData() + done, read - done);
            if (written <= 0) {
                *error = QStringLiteral("QFS cannot write into target device: ") + target->errorString();
                return CopyResult::WriteFailed;
            }
            done += written;
        }
    }
}

// The path of `name` below `directory`, or an empty string when the name is
// empty or leads out of the directory ("..", an absolute path is taken as
// relative).
QString pathInside(const QString& directory, const QString& name)
{
    const QString path = QDir::cleanPath(directory + QLatin1Char('/') + name);
    if (!path.startsWith(directory + QLatin1Char('/')))
        return QString();
    return path;
}

// Where temporary copies go: the user's private runtime directory, empty
// while it cannot be trusted.
QString temporaryCopyPath(const QString& to)
{
    const QString directory = PrivateRuntimeDirectory::path();
    return directory.isEmpty() ? QString() : pathInside(directory, to);
}

} // namespace

FileSystemCommands::FileSystemCommands(PageEventSink& events, ArchiveAccessManager* archive, QObject* parent)
    : QObject(parent), m_events(events), m_archive(archive)
{
}

FileSystemCommands::~FileSystemCommands()
{
    // Deletes the temporary copies still held.
    m_temporaryCopies.clear();
}

void FileSystemCommands::fsItemsInfo(QString uuid, QVariantMap paths)
{
    const QString contents = PathsManager::contentsPath();
    QVariantMap answer = EventData::withUuid(uuid);
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QFileInfo info(contents + it.value().toString());
        QVariantMap item;
        item.insert(QStringLiteral("file_path"), it.value());
        item.insert(QStringLiteral("size"), info.exists() ? qint64(info.size()) : qint64(0));
        item.insert(QStringLiteral("isDir"), info.isDir());
        item.insert(QStringLiteral("exists"), info.exists());
        answer.insert(it.key(), item);
    }
    m_events.emitEvent(PageEvent::fsItemsInfoFinish, answer);
}

void FileSystemCommands::fsItemsDelete(QString uuid, QVariantMap paths)
{
    const QString contents = PathsManager::contentsPath();
    QVariantMap answer = EventData::withUuid(uuid);
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QString path = contents + it.value().toString();
        const QFileInfo info(path);
        // A dangling symbolic link still exists as an item to delete.
        const bool existed = info.exists() || info.isSymLink();
        QVariantMap item;
        item.insert(QStringLiteral("file_path"), it.value());
        item.insert(QStringLiteral("existed"), existed);
        if (existed) {
            const bool isDir = info.isDir() && !info.isSymLink();
            item.insert(QStringLiteral("isDir"), isDir);
            const bool deleted = isDir ? QDir(path).removeRecursively() : QFile::remove(path);
            item.insert(QStringLiteral("isDeleted"), deleted);
        }
        answer.insert(it.key(), item);
    }
    m_events.emitEvent(PageEvent::fsItemsDeleteFinish, answer);
}

void FileSystemCommands::fsItemsCopy(QString uuid, QVariantMap paths)
{
    QVariantMap answer = EventData::withUuid(uuid);
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QVariantMap fields = it.value().toMap();
        const QString from = fields.value(QStringLiteral("from"), QString()).toString();
        const QString to = fields.value(QStringLiteral("to"), QString()).toString();
        const QString location = fields.value(QStringLiteral("location"), QStringLiteral("temporary")).toString();
        const QString type = fields.value(QStringLiteral("type"), QStringLiteral("normal")).toString();
        QVariantMap item;
        const int code = copyItem(from, from, to, location, type, item);
        item.insert(QStringLiteral("code"), code);
        answer.insert(it.key(), item);
    }
    m_events.emitEvent(PageEvent::fsItemsCopyFinish, answer);
}

void FileSystemCommands::fsContentsRootPath(QString uuid)
{
    PathsManager* paths = PathsManager::instance();
    QVariantMap answer = EventData::withUuid(uuid);
    answer.insert(QStringLiteral("home_path"), paths->get(QStringLiteral("homePath"), QString()));
    answer.insert(QStringLiteral("download_path"), paths->get(QStringLiteral("downloadPath"), QString()));
    answer.insert(QStringLiteral("contents_root_path"), paths->get(QStringLiteral("contentsPath"), QString()));
    answer.insert(QStringLiteral("wrapper_access_path"), paths->get(QStringLiteral("wrapperAccessPath"), QString()));
    m_events.emitEvent(PageEvent::fsContentsRootPathFinish, answer);
}

QIODevice* FileSystemCommands::openCopySource(const QString& from)
{
    const QString root = PathsManager::instance()->get(QStringLiteral("wrapperRootPath"), QString());
    if (!root.isEmpty() && from.startsWith(root) && m_archive) {
        const QString entry = ContentUrlRules::entryPathFromCopySource(from);
        if (m_archive->fileExists(entry))
            return m_archive->openFile(entry);
    }
    auto* file = new QFile(from);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

QIODevice* FileSystemCommands::openContentEntry(const QString& from)
{
    const QString entry = ContentUrlRules::entryPathFromCopySource(from);
    if (!m_archive || entry.isEmpty() || !m_archive->fileExists(entry))
        return nullptr;
    return m_archive->openFile(entry);
}

int FileSystemCommands::copyItem(const QString& registryKey, const QString& from, const QString& to,
                          const QString& location, const QString& type, QVariantMap& result)
{
    const bool temporaryLocation = location.compare(QLatin1String("temporary"), Qt::CaseInsensitive) == 0;
    const bool localLocation = location.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0;
    const bool temporaryType = type.compare(QLatin1String("temporary"), Qt::CaseInsensitive) == 0;
    const bool normalType = type.compare(QLatin1String("normal"), Qt::CaseInsensitive) == 0;
    if (from.isEmpty() || to.isEmpty() || !(temporaryLocation || localLocation) || !(temporaryType || normalType))
        return kInvalidItem;

    QString destination;
    if (temporaryLocation) {
        if (PrivateRuntimeDirectory::path().isEmpty())
            return kDestinationNotWritable;
        destination = temporaryCopyPath(to);
        if (destination.isEmpty())
            return kInvalidItem;
    } else {
        destination = QDir(PathsManager::contentsPath() + QLatin1Char('/')).filePath(to);
    }
    const QFileInfo destinationInfo(destination);
    QDir().mkpath(destinationInfo.absolutePath());

    if (temporaryType)
        m_temporaryCopies.remove(registryKey);

    QSharedPointer<QFile> target;
    const int code = writeCopy(Source::PageItem, from, destination, temporaryType, temporaryLocation, target, result);
    if (code == kCopied && temporaryType)
        m_temporaryCopies.insert(registryKey, target);
    return code;
}

int FileSystemCommands::makeTemporaryCopy(const QString& from, const QString& to, QVariantMap& result,
                                          QSharedPointer<QFile>& file)
{
    if (from.isEmpty() || to.isEmpty())
        return kInvalidItem;
    if (PrivateRuntimeDirectory::path().isEmpty())
        return kDestinationNotWritable;
    const QString destination = temporaryCopyPath(to);
    if (destination.isEmpty())
        return kInvalidItem;
    return writeCopy(Source::ContentEntry, from, destination, true, true, file, result);
}

void FileSystemCommands::keepTemporaryCopy(const QString& registryKey, const QSharedPointer<QFile>& file)
{
    m_temporaryCopies.insert(registryKey, file);
}

int FileSystemCommands::writeCopy(Source kind, const QString& from, const QString& destination, bool temporaryType,
                                  bool exclusive, QSharedPointer<QFile>& target, QVariantMap& result)
{
    // Open the source first: a source that cannot be read fails the item
    // without creating or truncating the destination.
    QScopedPointer<QIODevice> source;
    try {
        source.reset(kind == Source::ContentEntry ? openContentEntry(from) : openCopySource(from));
    } catch (const ArchiveException& e) {
        qCWarning(lcFileSystem, "Cannot open copy source '%s', code: %i, message: %s",
                  qUtf8Printable(from), int(e.code()), qUtf8Printable(e.message()));
    }
    if (!source)
        return kInvalidItem;
    // Copying a file onto itself would empty it before reading it.
    if (auto* file = qobject_cast<QFile*>(source.data())) {
        const QString sourcePath = QFileInfo(file->fileName()).canonicalFilePath();
        if (!sourcePath.isEmpty() && sourcePath == QFileInfo(destination).canonicalFilePath())
            return kInvalidItem;
    }

    // The copy is written under a new name beside the destination and
    // renamed over it once complete: a full disk, a damaged source or a
    // crash leaves a file that was there whole and no partial copy under
    // the destination's name; a link there is replaced, never followed.
    // In the private runtime directory the new file has mode 0600 and is
    // never one that was there before.
    QString partial;
    QScopedPointer<ReplacementFile> replacement;
    QFile* out = nullptr;
    if (exclusive) {
        target.reset(temporaryType ? new AutoRemoveFile() : new QFile());
        QString error;
        const QFileInfo info(destination);
        partial = PrivateRuntimeDirectory::createExclusiveFile(info.absolutePath(), QLatin1Char('.') + info.fileName(),
                                                               *target, QIODevice::WriteOnly | QIODevice::Unbuffered,
                                                               &error);
        if (partial.isEmpty()) {
            qCWarning(lcFileSystem, "Copy of '%s' failed: %s", qUtf8Printable(from), qUtf8Printable(error));
            target.reset();
            return kDestinationNotWritable;
        }
        out = target.data();
    } else {
        // A folder there cannot be replaced: nothing is written.
        const QFileInfo existing(destination);
        if (existing.isDir() && !existing.isSymLink())
            return kDestinationNotWritable;
        ReplacementFile::removeLeftovers(destination);
        replacement.reset(new ReplacementFile(destination));
        if (!replacement->open()) {
            qCWarning(lcFileSystem, "Copy of '%s' failed: %s", qUtf8Printable(from),
                      qUtf8Printable(replacement->errorString()));
            return kDestinationNotWritable;
        }
        out = &replacement->file();
    }

    int failure = kCopied;
    QString error;
    CopyResult copied = CopyResult::ReadFailed;
    int errorCode = 0;
    try {
        copied = copyAll(source.data(), out, &error);
        errorCode = int(copied);
    } catch (const ArchiveException& e) {
        // An archive reader's device that fails while it is read.
        errorCode = e.code();
        error = e.message();
    }
    if (copied != CopyResult::Copied) {
        qCWarning(lcFileSystem, "Copy of '%s' to '%s' failed, code: %i, message: %s", qUtf8Printable(from),
                  qUtf8Printable(destination), errorCode, qUtf8Printable(error));
        failure = copied == CopyResult::WriteFailed ? kDestinationNotWritable : kSourceNotReadable;
    }
    if (!exclusive) {
        if (failure == kCopied && !replacement->commit()) {
            qCWarning(lcFileSystem, "Copy of '%s' to '%s' failed: %s", qUtf8Printable(from),
                      qUtf8Printable(destination), qUtf8Printable(replacement->errorString()));
            failure = kDestinationNotWritable;
        }
        if (failure != kCopied)
            return failure;
        target.reset(temporaryType ? new AutoRemoveFile(destination) : new QFile(destination));
    } else {
        const bool flushed = target->flush();
        target->close();
        // A file opened on its descriptor has no name until given one.
        target->setFileName(partial);
        if (failure == kCopied && !flushed)
            failure = kDestinationNotWritable;
        if (failure != kCopied) {
            target->remove();
            return failure;
        }
        QString renameError;
        if (!PrivateRuntimeDirectory::renameIntoPlace(partial, destination, &renameError)) {
            qCWarning(lcFileSystem, "Copy of '%s' failed: %s", qUtf8Printable(from), qUtf8Printable(renameError));
            target->remove();
            return kDestinationNotWritable;
        }
        target->setFileName(destination);
    }

    const QFileInfo written(destination);
    result.insert(QStringLiteral("filepath"), written.absoluteFilePath());
    result.insert(QStringLiteral("filename"), written.fileName());
    result.insert(QStringLiteral("filedir"), written.absolutePath());
    result.insert(QStringLiteral("size"), qint64(written.size()));
    return kCopied;
}
