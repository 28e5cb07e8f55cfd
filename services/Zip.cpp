// SPDX-License-Identifier: Apache-2.0
#include "Zip.h"

#include "EventData.h"
#include "PageEvents.h"

#include "PathsManager.h"
#include "ReplacementFile.h"
#include "ZipEntryFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QVector>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

namespace {
Q_LOGGING_CATEGORY(lcZip, "services.zip")

QVariantMap codeOnly(int code)
{
    QVariantMap item;
    item.insert(QStringLiteral("code"), code);
    return item;
}

// Sizes fit an unsigned int except in zip64 archives; larger ones keep
// their full value rather than wrapping.
QVariant sizeValue(quint64 size)
{
    if (size <= std::numeric_limits<uint>::max())
        return QVariant(static_cast<uint>(size));
    return QVariant(static_cast<qulonglong>(size));
}

// The process umask, read without changing it (umask() would change it for
// every thread for a moment). 022 when the kernel does not say.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// Qt's permission flags with the umask applied as a file creation would,
// and never writable by others.
QFileDevice::Permissions permissionsThroughUmask(QFileDevice::Permissions wanted)
{
    const mode_t mask = processUmask() | S_IWOTH;
    QFileDevice::Permissions result = wanted;
    const struct {
        mode_t bit;
        QFileDevice::Permissions flags;
    } bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IXUSR, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup}, {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}, {S_IXOTH, QFileDevice::ExeOther},
    };
    for (const auto& b : bits) {
        if (mask & b.bit)
            result &= ~b.flags;
    }
    return result;
}

} // namespace

Zip::Zip(QObject* parent)
    : QObject(parent)
{
}

Zip::~Zip()
{
    m_work.waitForAll();
}

bool Zip::isEmptyArchive(const QString& path)
{
    // End of central directory record: signature, two disk numbers, two
    // entry counts, directory size and offset, comment length, comment.
    constexpr int RecordSize = 22;
    QFile file(path);
    if (file.size() < RecordSize || file.size() > RecordSize + 0xffff || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("PK\x05\x06"))
        return false;
    const auto number = [&bytes](int at, int size) {
        quint32 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | quint8(bytes.at(at + i));
        return value;
    };
    return number(4, 2) == 0 && number(6, 2) == 0 && number(8, 2) == 0 && number(10, 2) == 0
        && number(12, 4) == 0 && number(16, 4) == 0 && number(20, 2) == quint32(bytes.size() - RecordSize);
}

int Zip::readEntry(QuaZip& zip, const QString& name, QByteArray& buffer)
{
    if (!zip.setCurrentFile(name))
        return EntryFailed;
    // The whole entry goes into one buffer: a size no buffer can hold is
    // refused before anything is allocated.
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) || info.uncompressedSize > quint64(MaxContentBytes))
        return EntryFailed;
    ZipEntryFile file(zip);
    if (file.openEntry(QByteArray()) != UNZ_OK)
        return EntryFailed;
    buffer = file.readAll();
    // Damaged data must not pass as read: the read that finds the damage
    // (the checksum is compared at the end) fails.
    const int code = file.zipError();
    if (code != UNZ_OK)
        buffer.clear();
    return code;
}

namespace {

// One item of a zipAddFiles request, read before the archive is touched.
struct AddItem {
    QString key;
    QString entryName;
    QByteArray content;
    int code = 0;
};

// Writes `bytes` into an entry open for writing and closes it; returns the
// zip library's code (closing writes the entry's sizes and checksum).
int writeAndClose(QuaZipFile& entry, const QByteArray& bytes)
{
    entry.write(bytes);
    int code = entry.getZipError();
    entry.close();
    if (code == ZIP_OK)
        code = entry.getZipError();
    return code;
}

// Writes one new deflated entry; returns the zip library's code.
int writeEntry(QuaZip& zip, const QString& name, const QByteArray& content)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION, false,
                    -MAX_WBITS, 8, Z_DEFAULT_STRATEGY))
        return entry.getZipError();
    return writeAndClose(entry, content);
}

// Copies the current entry of `in` into `out` as it is stored (compressed,
// and enciphered when it was), with its name, time, attributes, comment and
// extra fields. Returns the zip library's code.
int copyEntry(QuaZip& in, QuaZip& out)
{
    QuaZipFileInfo64 info;
    if (!in.getCurrentFileInfo(&info))
        return in.getZipError() != ZIP_OK ? in.getZipError() : UNZ_BADZIPFILE;
    QuaZipFile source(&in);
    int method = 0;
    int level = 0;
    if (!source.open(QIODevice::ReadOnly, &method, &level, true))
        return source.getZipError() != ZIP_OK ? source.getZipError() : UNZ_BADZIPFILE;
    const QByteArray stored = source.readAll();
    const int readCode = source.getZipError();
    source.close();
    if (readCode != UNZ_OK || quint64(stored.size()) != info.compressedSize)
        return readCode != UNZ_OK ? readCode : UNZ_BADZIPFILE;

    QuaZipNewInfo newInfo(info.name);
    newInfo.dateTime = info.dateTime;
    newInfo.internalAttr = info.internalAttr;
    newInfo.externalAttr = info.externalAttr;
    newInfo.comment = info.comment;
    newInfo.extraLocal = info.extra;
    newInfo.extraGlobal = info.extra;
    newInfo.uncompressedSize = info.uncompressedSize;
    // The bytes are copied as they are, an enciphered entry's cipher header
    // included; the zip library would add a header of its own if it were
    // told the entry is enciphered, so its flag is set afterwards
    // (markEnciphered).
    QuaZipFile target(&out);
    if (!target.open(QIODevice::WriteOnly, newInfo, nullptr, info.crc, method, level, true))
        return target.getZipError();
    return writeAndClose(target, stored);
}

// Sets the "encrypted" flag (bit 0 of the general purpose flags) of the
// named entries of a finished archive, in their central directory records
// and local headers, for entries copied raw with their cipher header.
// Archives whose records need zip64 values are not handled (false).
bool markEnciphered(const QString& archivePath, const QSet<QString>& names)
{
    if (names.isEmpty())
        return true;
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = file.size();
    // The end record is within the last 22 + 65535 bytes.
    const qint64 tailStart = qMax<qint64>(0, size - (22 + 65535));
    file.seek(tailStart);
    const QByteArray tail = file.readAll();
    const int end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size())
        return false;
    const auto u16 = [](const char* p) { return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8; };
    const auto u32 = [&u16](const char* p) { return u16(p) | u16(p + 2) << 16; };
    const quint32 directorySize = u32(tail.constData() + end + 12);
    const quint32 directoryOffset = u32(tail.constData() + end + 16);
    if (directoryOffset == 0xffffffffu || qint64(directoryOffset) + directorySize > size)
        return false;
    file.seek(directoryOffset);
    QByteArray directory = file.read(directorySize);
    int found = 0;
    for (int at = 0; at + 46 <= directory.size();) {
        const char* record = directory.constData() + at;
        if (u32(record) != 0x02014b50u)
            return false;
        const int nameLength = int(u16(record + 28));
        const int extraLength = int(u16(record + 30));
        const int commentLength = int(u16(record + 32));
        const quint32 localOffset = u32(record + 42);
        if (at + 46 + nameLength > directory.size())
            return false;
        const QByteArray rawName = directory.mid(at + 46, nameLength);
        const bool utf8 = (u16(record + 8) & 0x800) != 0;
        const QString name = utf8 ? QString::fromUtf8(rawName) : QString::fromLocal8Bit(rawName);
        if (names.contains(name)) {
            if (localOffset == 0xffffffffu)
                return false;
            directory[at + 8] = char(directory.at(at + 8) | 1);
            char flag = 0;
            file.seek(qint64(localOffset) + 6);
            if (!file.getChar(&flag))
                return false;
            file.seek(qint64(localOffset) + 6);
            if (!file.putChar(char(flag | 1)))
                return false;
            ++found;
        }
        at += 46 + nameLength + extraLength + commentLength;
    }
    file.seek(directoryOffset);
    return found == names.size() && file.write(directory) == directory.size() && file.flush();
}

} // namespace

namespace {

// Counts the entries of a finished archive by walking its central
// directory, as any reader will: false when it cannot be opened or walked.
bool archiveReadable(const QString& path, int* entries)
{
    if (Zip::isEmptyArchive(path)) {
        *entries = 0;
        return true;
    }
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    int count = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile())
        ++count;
    const int walkError = zip.getZipError();
    zip.close();
    *entries = count;
    return walkError == UNZ_OK || walkError == UNZ_END_OF_LIST_OF_FILE;
}

} // namespace

int Zip::writeArchive(const QString& archivePath, const std::function<int(QuaZip&, int&)>& fill,
                      const std::function<bool(const QString&)>& finish, QString* reason)
{
    // The new archive is written beside its place and renamed over it only
    // when it is complete, read back and on disk: a failure, a full disk or
    // a crash leaves an archive that was there whole, and never an
    // unreadable one under its name.
    ReplacementFile::removeLeftovers(archivePath);
    ReplacementFile replacement(archivePath);
    if (!replacement.open()) {
        *reason = replacement.errorString();
        return ZIP_ERRNO;
    }
    replacement.file().close();
    QuaZip out(replacement.temporaryPath());
    if (!out.open(QuaZip::mdCreate)) {
        *reason = QStringLiteral("cannot create '%1'").arg(replacement.temporaryPath());
        return out.getZipError() != ZIP_OK ? out.getZipError() : ZIP_ERRNO;
    }
    int written = 0;
    int code = fill(out, written);
    out.close();
    if (code == ZIP_OK && out.getZipError() != ZIP_OK)
        code = out.getZipError();
    // The zip library does not notice every failed write (the last bytes
    // go out when it closes the file, unchecked): what a reader finds is
    // what counts.
    int found = -1;
    if (code == ZIP_OK && (!archiveReadable(replacement.temporaryPath(), &found) || found != written)) {
        *reason = QStringLiteral("the new archive could not be written whole (the disk may be full)");
        code = ZIP_ERRNO;
    }
    if (code == ZIP_OK && finish && !finish(replacement.temporaryPath())) {
        *reason = QStringLiteral("the new archive could not be completed");
        code = UNZ_BADZIPFILE;
    }
    if (code == ZIP_OK && !replacement.commit()) {
        *reason = replacement.errorString();
        code = ZIP_ERRNO;
    }
    if (code != ZIP_OK && reason->isEmpty())
        *reason = QStringLiteral("the zip library failed with code %1").arg(code);
    return code;
}

int Zip::replaceArchive(const QString& archivePath, const QSet<QString>& replaced,
                        const QVector<QPair<QString, QByteArray>>& added, QList<int>& addedCodes)
{
    // An archive of nothing but its end record has nothing to copy (and the
    // zip library cannot open it).
    const bool empty = isEmptyArchive(archivePath);
    QuaZip in(archivePath);
    if (!empty && !in.open(QuaZip::mdUnzip))
        return in.getZipError() != ZIP_OK ? in.getZipError() : UNZ_BADZIPFILE;

    QSet<QString> enciphered;
    const auto fill = [&](QuaZip& out, int& written) {
        int code = ZIP_OK;
        if (!empty) {
            out.setComment(in.getComment());
            for (bool more = in.goToFirstFile(); more && code == ZIP_OK; more = in.goToNextFile()) {
                const QString name = in.getCurrentFileName();
                if (replaced.contains(name))
                    continue;
                QuaZipFileInfo64 entry;
                if (in.getCurrentFileInfo(&entry) && (entry.flags & 1) != 0)
                    enciphered.insert(name);
                code = copyEntry(in, out);
                ++written;
            }
            if (code == ZIP_OK && in.getZipError() != UNZ_OK)
                code = in.getZipError();
            in.close();
        }
        // An added entry that cannot be written would lose the old entry of
        // its name: then nothing changes.
        for (int i = 0; i < added.size() && code == ZIP_OK; ++i) {
            code = writeEntry(out, added.at(i).first, added.at(i).second);
            addedCodes.append(code);
            ++written;
        }
        return code;
    };
    QString reason;
    const int code = writeArchive(archivePath, fill,
                                  [&enciphered](const QString& path) { return markEnciphered(path, enciphered); },
                                  &reason);
    if (code != ZIP_OK)
        qCWarning(lcZip).noquote() << "cannot write" << archivePath << ":" << reason;
    return code;
}

void Zip::zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files)
{
    QVariantMap data = EventData::withUuid(uuid);

    const bool add = mode.compare(QLatin1String("add"), Qt::CaseInsensitive) == 0;
    const bool create = mode.compare(QLatin1String("create"), Qt::CaseInsensitive) == 0;
    if (!add && !create) {
        data.insert(QStringLiteral("code"), int(InvalidArgument));
        emit invokeJSCall(PageEvent::zipAddFilesFail, data);
        return;
    }

    // Every item is read first, so that a source that cannot be read fails
    // only its own item.
    const QString raw = QStringLiteral("raw");
    const QString path = QStringLiteral("path");
    QVector<AddItem> items;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QVariantMap item = it.value().toMap();
        AddItem read;
        read.key = it.key();
        const QString type = item.value(QStringLiteral("type"), raw).toString();
        read.entryName = item.value(QStringLiteral("path")).toString();
        const bool valid = (type.compare(raw, Qt::CaseInsensitive) == 0
                            || type.compare(path, Qt::CaseInsensitive) == 0)
            && item.contains(QStringLiteral("data")) && !read.entryName.isEmpty();
        if (!valid) {
            read.code = InvalidArgument;
        } else if (type == raw) {
            read.content = item.value(QStringLiteral("data")).toByteArray();
        } else if (type == path) {
            QFile source(item.value(QStringLiteral("data")).toString());
            // Read into memory whole: a file too large for that counts as
            // unreadable.
            if (source.size() <= MaxContentBytes && source.open(QIODevice::ReadOnly))
                read.content = source.readAll();
            else
                read.code = SourceUnreadable;
        } else {
            // "RAW", "Path": accepted by the check above, but only the
            // exact spelling says how to read the data.
            read.code = InvalidArgument;
        }
        items.append(read);
    }

    if (add && QFileInfo::exists(archivePath)) {
        // Adding to an existing archive: an added name replaces the entry of
        // that name, so the archive holds exactly one entry per name, with
        // the new content (of two items with one name, the later one's).
        QSet<QString> replaced;
        QVector<QPair<QString, QByteArray>> added;
        QVector<int> writtenFrom; // item index of each added entry
        for (int i = items.size() - 1; i >= 0; --i) {
            if (items.at(i).code != Ok || replaced.contains(items.at(i).entryName))
                continue;
            replaced.insert(items.at(i).entryName);
            added.prepend(qMakePair(items.at(i).entryName, items.at(i).content));
            writtenFrom.prepend(i);
        }
        QList<int> codes;
        const int code = replaceArchive(archivePath, replaced, added, codes);
        if (code != ZIP_OK) {
            emitFailure(uuid, PageEvent::zipAddFilesFail, code);
            return;
        }
        for (int k = 0; k < writtenFrom.size(); ++k)
            items[writtenFrom.at(k)].code = codes.value(k, ZIP_OK);
        for (const AddItem& item : qAsConst(items))
            data.insert(item.key, codeOnly(item.code));
        emit invokeJSCall(PageEvent::zipAddFilesDone, data);
        return;
    }

    // A new archive (mode "create", or "add" where there is none yet):
    // nothing of it shows under its name before it is complete, and an
    // archive it replaces stays whole until then. Its central directory is
    // written before the answer, so a page that opens it at once finds it
    // complete.
    const auto fill = [&items](QuaZip& zip, int& written) {
        int code = ZIP_OK;
        for (AddItem& item : items) {
            if (item.code != Ok || code != ZIP_OK)
                continue;
            item.code = writeEntry(zip, item.entryName, item.content);
            code = item.code;
            ++written;
        }
        return code;
    };
    QString reason;
    const int code = writeArchive(archivePath, fill, nullptr, &reason);
    if (code != ZIP_OK) {
        qCWarning(lcZip).noquote() << "cannot write" << archivePath << ":" << reason;
        emitFailure(uuid, PageEvent::zipAddFilesFail, code);
        return;
    }
    for (const AddItem& item : qAsConst(items))
        data.insert(item.key, codeOnly(item.code));
    emit invokeJSCall(PageEvent::zipAddFilesDone, data);
}

void Zip::emitFailure(const QString& uuid, const QString& failEvent, int code)
{
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("code"), code);
    emit invokeJSCall(failEvent, data);
}

bool Zip::openOrFail(QuaZip& zip, const QString& uuid, const QString& failEvent)
{
    if (zip.open(QuaZip::mdUnzip))
        return true;
    emitFailure(uuid, failEvent, zip.getZipError());
    return false;
}

void Zip::zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths)
{
    QVariantMap data = EventData::withUuid(uuid);

    QuaZip zip(archivePath);
    if (!openOrFail(zip, uuid, PageEvent::zipReadFilesFail))
        return;
    // What is left of the answer's room, in key order: an entry that does
    // not fit is not read at all.
    qint64 room = MaxAnswerBytes;
    for (auto it = filesPaths.constBegin(); it != filesPaths.constEnd(); ++it) {
        QByteArray content;
        QuaZipFileInfo64 info;
        int code = Ok;
        if (zip.setCurrentFile(it.value().toString()) && zip.getCurrentFileInfo(&info)
            && info.uncompressedSize > quint64(room))
            code = AnswerTooLarge;
        else
            code = readEntry(zip, it.value().toString(), content);
        room -= content.size();
        QVariantMap item = codeOnly(code);
        // The web channel hands a byte array to the page as text that ends
        // at its first NUL byte (and as null when that is the first byte);
        // such content goes as text decoded from all of its bytes instead,
        // so that code 0 always comes with the whole entry. Content without
        // a NUL byte reaches the page exactly as before.
        if (content.contains('\0'))
            item.insert(QStringLiteral("data"), QString::fromUtf8(content.constData(), content.size()));
        else
            item.insert(QStringLiteral("data"), content);
        data.insert(it.key(), item);
    }
    zip.close();
    emit invokeJSCall(PageEvent::zipReadFilesDone, data);
}

namespace {

// Packs `dir` into `zip` as the zip library's compressDir does: for every
// folder below it an entry "<path>/" (stored), then its subfolders, then its
// files (deflated), each with its time and permissions; hidden files are
// left out, and so is `skipped` (the archive being replaced, when it lies
// in the folder). A folder reached again through a link is packed once.
// Returns the zip library's code; `reason` says what failed.
int packDirectory(QuaZip& zip, const QString& root, const QString& dir, const QString& skipped,
                  QSet<QString>& visited, int& written, QString* reason)
{
    const QDir directory(dir);
    if (!directory.exists()) {
        *reason = QStringLiteral("The folder '%1' does not exist").arg(dir);
        return UNZ_PARAMERROR;
    }
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (visited.contains(canonical))
        return ZIP_OK;
    visited.insert(canonical);
    const QDir rootDirectory(root);
    if (dir != root) {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(rootDirectory.relativeFilePath(dir) + QLatin1Char('/'), dir),
                        nullptr, 0, 0)) {
            *reason = QStringLiteral("cannot add the folder '%1'").arg(dir);
            return entry.getZipError() != ZIP_OK ? entry.getZipError() : ZIP_ERRNO;
        }
        entry.close();
        ++written;
        if (entry.getZipError() != ZIP_OK) {
            *reason = QStringLiteral("cannot add the folder '%1'").arg(dir);
            return entry.getZipError();
        }
    }
    for (const QFileInfo& sub : directory.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot)) {
        const int code = packDirectory(zip, root, sub.absoluteFilePath(), skipped, visited, written, reason);
        if (code != ZIP_OK)
            return code;
    }
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (const QFileInfo& file : directory.entryInfoList(QDir::Files)) {
        if (!file.isFile() || file.absoluteFilePath() == skipped)
            continue;
        QFile source(file.absoluteFilePath());
        if (!source.open(QIODevice::ReadOnly)) {
            *reason = QStringLiteral("cannot read '%1': %2").arg(file.absoluteFilePath(), source.errorString());
            return ZIP_ERRNO;
        }
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly,
                        QuaZipNewInfo(rootDirectory.relativeFilePath(file.absoluteFilePath()), file.absoluteFilePath()))) {
            *reason = QStringLiteral("cannot add '%1'").arg(file.absoluteFilePath());
            return entry.getZipError() != ZIP_OK ? entry.getZipError() : ZIP_ERRNO;
        }
        for (;;) {
            const qint64 n = source.read(buffer.data(), buffer.size());
            if (n < 0) {
                *reason = QStringLiteral("cannot read '%1': %2").arg(file.absoluteFilePath(), source.errorString());
                return ZIP_ERRNO;
            }
            if (n == 0)
                break;
            if (entry.write(buffer.constData(), n) != n || entry.getZipError() != ZIP_OK) {
                *reason = QStringLiteral("cannot write the entry of '%1' (the disk may be full)").arg(file.absoluteFilePath());
                return entry.getZipError() != ZIP_OK ? entry.getZipError() : ZIP_ERRNO;
            }
        }
        entry.close();
        ++written;
        if (entry.getZipError() != ZIP_OK) {
            *reason = QStringLiteral("cannot write the entry of '%1' (the disk may be full)").arg(file.absoluteFilePath());
            return entry.getZipError();
        }
    }
    return ZIP_OK;
}

} // namespace

void Zip::zipCompressDirectory(QString uuid, QString archivePath, QString dirPath)
{
    const QString archive = QDir(PathsManager::contentsPath()).absoluteFilePath(archivePath);
    QString reason;
    const QFileInfo source(dirPath);
    if (!source.exists())
        reason = QStringLiteral("The folder '%1' does not exist").arg(dirPath);
    else if (!source.isDir())
        reason = QStringLiteral("'%1' is not a folder").arg(dirPath);
    else if (!QDir().mkpath(QFileInfo(archive).absolutePath()))
        reason = QStringLiteral("The folder of the archive '%1' cannot be made").arg(archive);
    if (reason.isEmpty()) {
        const QString root = QDir(dirPath).absolutePath();
        const QString skipped = QFileInfo(archive).absoluteFilePath();
        const auto fill = [&](QuaZip& zip, int& written) {
            QSet<QString> visited;
            QString why;
            const int code = packDirectory(zip, root, root, skipped, visited, written, &why);
            if (code != ZIP_OK)
                reason = why;
            return code;
        };
        QString written;
        if (writeArchive(archive, fill, nullptr, &written) != ZIP_OK) {
            if (reason.isEmpty())
                reason = written;
            reason = QStringLiteral("The archive '%1' cannot be written from '%2': %3").arg(archive, dirPath, reason);
        }
    }
    QVariantMap data = EventData::withUuid(uuid);
    if (!reason.isEmpty()) {
        qCInfo(lcZip).noquote() << "zipCompressDirectory:" << reason;
        data.insert(QStringLiteral("errorString"), reason);
    }
    emit invokeJSCall(reason.isEmpty() ? PageEvent::zipCompressDirectoryDone
                                       : PageEvent::zipCompressDirectoryFail,
                      data);
}

void Zip::zipListContents(QString uuid, QString archivePath)
{
    QVariantMap data = EventData::withUuid(uuid);
    const auto fail = [&](int code) { emitFailure(uuid, PageEvent::zipListContentsFail, code); };

    QVariantList entries;
    QuaZip zip(archivePath);
    // The zip library does not open an archive without entries at the
    // start of its file: that one is an empty listing, not a failure.
    if (isEmptyArchive(archivePath)) {
        data.insert(QStringLiteral("data"), entries);
        emit invokeJSCall(PageEvent::zipListContentsDone, data);
        return;
    }
    if (!openOrFail(zip, uuid, PageEvent::zipListContentsFail))
        return;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            fail(zip.getZipError());
            return;
        }
        QVariantMap entry;
        entry.insert(QStringLiteral("crc"), static_cast<uint>(info.crc));
        entry.insert(QStringLiteral("zipPath"), info.name);
        entry.insert(QStringLiteral("isDir"), info.name.endsWith(QLatin1Char('/')));
        entry.insert(QStringLiteral("comment"), info.comment);
        entry.insert(QStringLiteral("compressedSize"), sizeValue(info.compressedSize));
        entry.insert(QStringLiteral("uncompressedSize"), sizeValue(info.uncompressedSize));
        entries.append(entry);
    }
    // A walk cut short by a damaged record is not a complete listing; an
    // archive without entries (behind a prefix, where the zip library opens
    // it) has no first record to go to.
    const int walkError = zip.getZipError();
    const bool emptyArchive = entries.isEmpty() && zip.getEntriesCount() == 0;
    if (!emptyArchive && walkError != UNZ_OK && walkError != UNZ_END_OF_LIST_OF_FILE) {
        fail(walkError);
        return;
    }
    zip.close();
    data.insert(QStringLiteral("data"), entries);
    emit invokeJSCall(PageEvent::zipListContentsDone, data);
}

void Zip::zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths)
{
    QVariantMap data = EventData::withUuid(uuid);

    QuaZip zip(archivePath);
    if (!openOrFail(zip, uuid, PageEvent::zipListContentsFail))
        return;
    const QDir contents(PathsManager::contentsPath());
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QVariantMap item = it.value().toMap();
        const QString source = item.value(QStringLiteral("source")).toString();
        const QString target = item.value(QStringLiteral("target")).toString();
        if (source.isEmpty() || target.isEmpty()) {
            data.insert(it.key(), codeOnly(InvalidArgument));
            continue;
        }
        if (!zip.setCurrentFile(source)) {
            // The library reports a missing entry with its success code;
            // the page must not take that for a written file.
            const int code = zip.getZipError();
            data.insert(it.key(), codeOnly(code != UNZ_OK ? code : int(EntryFailed)));
            continue;
        }
        QByteArray content;
        const int readCode = readEntry(zip, source, content);
        if (readCode != Ok) {
            data.insert(it.key(), codeOnly(readCode));
            continue;
        }
        const QString targetPath = contents.absoluteFilePath(target);
        // Written beside the target and renamed over it once complete: a
        // failure or a crash leaves a file that was there whole, never a
        // partial one, and a link at the target is replaced, not followed.
        ReplacementFile::removeLeftovers(targetPath);
        ReplacementFile out(targetPath);
        if (!QFileInfo(targetPath).absoluteDir().mkpath(QStringLiteral(".")) || !out.open(QIODevice::ReadWrite)) {
            qCWarning(lcZip).noquote() << "zipExtractFiles: cannot write" << targetPath << out.errorString();
            data.insert(it.key(), codeOnly(EntryFailed));
            continue;
        }
        const bool written = out.file().write(content) == content.size();
        out.file().setPermissions(permissionsThroughUmask(QFileDevice::Permissions(0x1777)));
        if (!written || !out.commit()) {
            qCWarning(lcZip).noquote() << "zipExtractFiles: cannot write" << targetPath << ":"
                                       << (written ? out.errorString()
                                                   : QStringLiteral("not all of its %1 bytes (the disk may be full)")
                                                         .arg(content.size()));
            out.discard();
            data.insert(it.key(), codeOnly(EntryFailed));
            continue;
        }
        QVariantMap result = codeOnly(Ok);
        result.insert(QStringLiteral("path"), QFileInfo(targetPath).absoluteFilePath());
        data.insert(it.key(), result);
    }
    zip.close();
    emit invokeJSCall(PageEvent::zipListContentsDone, data);
}
