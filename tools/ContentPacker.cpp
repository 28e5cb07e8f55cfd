// SPDX-License-Identifier: Apache-2.0
#include "ContentPacker.h"

#include "Archive.h"
#include "ArchiveWriter.h"
#include "ContentPassword.h"
#include "PackageSource.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <quazipnewinfo.h>
#include <memory>
#include <zlib.h>

namespace {

// Size of the buffer that packZip reuses for every entry (1 MiB), so a large media file is
// streamed through it piece by piece rather than read whole.
constexpr qint64 kChunk = 1024 * 1024;

// Compares the first 8 bytes with the zidozi signature. A file that cannot be opened, or is
// shorter than 8 bytes, compares unequal and is then tried as a zip by list.
bool isZidOzi(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(8) == QByteArray("ZIDOZI\x1a\n", 8);
}

} // namespace

// Stores message for errorString() and returns false, so callers report and leave in one
// statement. The message stays until the next failure overwrites it; success does not clear it.
bool ContentPacker::fail(const QString& message)
{
    m_errorString = message;
    return false;
}

// Collects every file below dir, hidden ones included, as a path relative to dir, with no entries
// for directories. Sorting makes the order independent of how the file system lists them.
QStringList ContentPacker::entryNames(const QString& dir)
{
    // Making dir absolute first lets relativeFilePath strip it from the iterator's absolute paths,
    // e.g. "/c/course" and "/c/course/img/a.png" give "img/a.png".
    const QDir root(QFileInfo(dir).absoluteFilePath());
    QStringList names;
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(root.relativeFilePath(it.next()));
    names.sort();
    return names;
}

bool ContentPacker::pack(const QString& source, const QString& archivePath, Format format, Compression compression)
{
    QString error;
    const std::unique_ptr<PackageSource> files = PackageSource::open(source, &error);
    if (!files)
        return fail(error);
    // Every unsafe name is reported at once, joined by commas, before anything on disk is touched.
    if (!files->unsafeNames().isEmpty())
        return fail(QStringLiteral("%1 holds entries that cannot be course files: %2")
                        .arg(source, files->unsafeNames().join(QStringLiteral(", "))));
    // Replacing the archive first would delete the package being packed.
    if (files->isArchive() && QFileInfo(archivePath).exists()
        && QFileInfo(archivePath).canonicalFilePath() == QFileInfo(source).canonicalFilePath())
        return fail(QStringLiteral("%1 cannot be packed into itself").arg(source));
    // The old archive is removed before writing begins, so the self-packing check above has to run
    // first.
    QFile::remove(archivePath);
    if (format == ZidOzi)
        return packZidOzi(*files, archivePath, compression);
    return packZip(*files, archivePath, format == ZipEncrypted, compression);
}

bool ContentPacker::packZidOzi(const PackageSource& files, const QString& archivePath, Compression compression)
{
    zidozi::ArchiveWriter writer(archivePath);
    // The one method chosen here applies to every entry of the archive.
    const auto method = compression == Stored ? zidozi::Entry::Stored : zidozi::Entry::Deflated;
    if (!writer.open())
        return fail(writer.errorString());
    for (const QString& name : files.names()) {
        QString error;
        const std::unique_ptr<QIODevice> device(files.openFile(name, &error));
        if (!device) {
            QFile::remove(archivePath);
            return fail(error);
        }
        if (!writer.addDevice(name, device.get(), method))
            return fail(writer.errorString());
    }
    // The archive is complete only once finish succeeds; an entry error above returns before it.
    if (!writer.finish())
        return fail(writer.errorString());
    return true;
}

bool ContentPacker::packZip(const PackageSource& files, const QString& archivePath, bool encrypted,
                            Compression compression)
{
    QuaZip zip(archivePath);
    // Entry names are flagged as UTF-8 so non-ASCII paths keep their characters.
    zip.setUtf8Enabled(true);
    // Without a data descriptor the encryption header's check byte is the
    // high byte of the CRC, which is what other zip tools expect then.
    zip.setDataDescriptorWritingEnabled(false);
    if (!zip.open(QuaZip::mdCreate))
        return fail(QStringLiteral("cannot create %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));

    // The password is fetched only for the encrypted format and is overwritten with zeros after
    // the loop, whether packing succeeded or not.
    QByteArray password = encrypted ? contentPassword() : QByteArray();
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    QString error;
    // Any failure sets error and breaks out, so the cleanup after the loop (wiping the password,
    // closing and removing the archive) runs on every path.
    for (const QString& name : files.names()) {
        // The CRC is needed before the entry's data is written because the encryption header is
        // written first; unencrypted entries pass 0.
        quint32 crc = 0;
        if (encrypted && !files.crc(name, &crc, &error))
            break;
        const std::unique_ptr<QIODevice> source(files.openFile(name, &error));
        if (!source)
            break;
        QuaZipFile entry(&zip);
        // Stored means method 0 at level 0; otherwise deflate at the highest level.
        const int method = compression == Stored ? 0 : Z_DEFLATED;
        const int level = compression == Stored ? 0 : Z_BEST_COMPRESSION;
        // A folder's files keep their modification times.
        const QuaZipNewInfo info =
            files.isArchive() ? QuaZipNewInfo(name) : QuaZipNewInfo(name, QDir(files.path()).filePath(name));
        // A null password opens the entry unencrypted.
        if (!entry.open(QIODevice::WriteOnly, info, encrypted ? password.constData() : nullptr, crc, method, level)) {
            error = QStringLiteral("cannot add %1 (zip error %2)").arg(name).arg(entry.getZipError());
            break;
        }
        // A negative read is an error, zero is end of file, and a write shorter than the chunk
        // stops with the zip's error code.
        for (;;) {
            const qint64 got = source->read(buffer.data(), kChunk);
            if (got < 0) {
                error = QStringLiteral("cannot read %1: %2").arg(name, source->errorString());
                break;
            }
            if (got == 0)
                break;
            if (entry.write(buffer.constData(), got) != got) {
                error = QStringLiteral("cannot write %1 (zip error %2)").arg(name).arg(entry.getZipError());
                break;
            }
        }
        // The entry is closed even after a failed read or write so the zip can still be closed. An
        // error that only shows on close is reported when no earlier one was set.
        entry.close();
        if (error.isEmpty() && entry.getZipError() != UNZ_OK)
            error = QStringLiteral("cannot write %1 (zip error %2)").arg(name).arg(entry.getZipError());
        if (!error.isEmpty())
            break;
    }
    password.fill('\0');
    zip.close();
    // A failure while closing the archive is reported only when no entry failed before it, so the
    // first error wins.
    if (error.isEmpty() && zip.getZipError() != UNZ_OK)
        error = QStringLiteral("cannot finish %1 (zip error %2)").arg(archivePath).arg(zip.getZipError());
    if (!error.isEmpty()) {
        QFile::remove(archivePath);
        return fail(error);
    }
    return true;
}

// Appends one tab-separated line per entry to lines without clearing it first.
bool ContentPacker::list(const QString& archivePath, QStringList* lines)
{
    if (!QFileInfo(archivePath).isFile())
        return fail(QStringLiteral("no such file: %1").arg(archivePath));
    // The format is chosen by content, not by file suffix: the zidozi signature, else zip.
    if (isZidOzi(archivePath)) {
        std::unique_ptr<zidozi::Archive> archive(zidozi::Archive::makeAndLoad(archivePath));
        if (!archive->isLoaded())
            return fail(QStringLiteral("cannot load %1: %2 (code %3)")
                            .arg(archivePath, archive->errorString())
                            .arg(archive->error()));
        for (int i = 0; i < archive->entryCount(); ++i) {
            const zidozi::Entry entry = archive->entryAt(i);
            lines->append(QStringLiteral("%1\t%2\t%3\t%4")
                              .arg(QString::fromUtf8(entry.name()))
                              .arg(entry.size())
                              .arg(entry.storedSize())
                              .arg(entry.method() == zidozi::Entry::Stored ? QStringLiteral("stored")
                                                                            : QStringLiteral("deflated")));
        }
        return true;
    }
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip))
        return fail(QStringLiteral("not a zip or zidozi archive: %1 (zip error %2)")
                        .arg(archivePath)
                        .arg(zip.getZipError()));
    // The directory listing is checked for an error after it returns, since a damaged central
    // directory still yields a list.
    const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
    if (zip.getZipError() != UNZ_OK)
        return fail(QStringLiteral("damaged zip directory in %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
    for (const QuaZipFileInfo64& info : infos) {
        QString line = QStringLiteral("%1\t%2\t%3\t%4")
                           .arg(info.name)
                           .arg(info.uncompressedSize)
                           .arg(info.compressedSize)
                           .arg(info.method == 0 ? QStringLiteral("stored") : QStringLiteral("deflated"));
        // Bit 0 of the zip general-purpose flags marks an encrypted entry.
        if (info.flags & 0x1)
            line += QStringLiteral("\tencrypted");
        lines->append(line);
    }
    return true;
}
