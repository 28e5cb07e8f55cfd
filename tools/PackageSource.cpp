// SPDX-License-Identifier: Apache-2.0
#include "PackageSource.h"

#include "ContentPacker.h"
#include "ContentPassword.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <zlib.h>

namespace {

// Lists the files of a course folder and reads them straight from disk.
class FolderSource : public PackageSource
{
public:
    explicit FolderSource(const QString& path)
        : PackageSource(path)
    {
        // The names come from ContentPacker::entryNames; setNames sorts them and builds the lookup
        // behind contains().
        setNames(ContentPacker::entryNames(path));
    }

    bool isArchive() const override { return false; }

    qint64 size(const QString& name) const override { return QFileInfo(filePath(name)).size(); }

    // Computes the CRC-32 by reading the file in 1 MiB chunks through openFile. The device is
    // owned here and deleted when the unique_ptr goes out of scope. crc32(0, Z_NULL, 0) yields
    // zlib's start value. A read of zero bytes ends the loop at the end of the file, and a
    // negative one is a read failure.
    bool crc(const QString& name, quint32* crc, QString* error) const override
    {
        std::unique_ptr<QIODevice> device(openFile(name, error));
        if (!device)
            return false;
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        uLong value = crc32(0L, Z_NULL, 0);
        for (;;) {
            const qint64 got = device->read(buffer.data(), buffer.size());
            if (got < 0) {
                *error = QStringLiteral("cannot read %1: %2").arg(filePath(name), device->errorString());
                return false;
            }
            if (got == 0)
                break;
            value = crc32(value, reinterpret_cast<const Bytef*>(buffer.constData()), uInt(got));
        }
        *crc = quint32(value);
        return true;
    }

    // The open QFile is handed to the caller with release(); on failure the unique_ptr deletes it
    // and null is returned.
    QIODevice* openFile(const QString& name, QString* error) const override
    {
        auto file = std::make_unique<QFile>(filePath(name));
        if (!file->open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file->fileName(), file->errorString());
            return nullptr;
        }
        return file.release();
    }

private:
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }
};

// Reads the archive's central directory once in load(). Sizes and CRCs then come from that
// directory, and each openFile opens the archive anew.
class ZipSource : public PackageSource
{
public:
    explicit ZipSource(const QString& path)
        : PackageSource(path)
    {
    }

    // Must succeed before the other members are used, since names() stays empty until then.
    // Entries ending in '/' are folders and are skipped. Entries that fail safe() go to
    // unsafeNames() and never into names() or m_infos.
    bool load(QString* error)
    {
        QuaZip zip(m_path);
        if (!zip.open(QuaZip::mdUnzip)) {
            *error = QStringLiteral("damaged zip archive: %1 (zip error %2)").arg(m_path).arg(zip.getZipError());
            return false;
        }
        const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
        if (zip.getZipError() != UNZ_OK) {
            *error = QStringLiteral("damaged zip directory in %1 (zip error %2)").arg(m_path).arg(zip.getZipError());
            return false;
        }
        QStringList names;
        for (const QuaZipFileInfo64& info : infos) {
            if (info.name.endsWith(QLatin1Char('/')))
                continue; // a folder
            if (!safe(info.name)) {
                m_unsafe.append(info.name);
                continue;
            }
            // For two entries with the same name only the first info is kept, so size, crc and the
            // encryption flag all describe that entry.
            if (m_infos.contains(info.name))
                continue; // the first of two entries with one name is the one read
            m_infos.insert(info.name, info);
            names.append(info.name);
        }
        setNames(names);
        return true;
    }

    bool isArchive() const override { return true; }

    qint64 size(const QString& name) const override { return qint64(m_infos.value(name).uncompressedSize); }

    // Returns the CRC stored in the directory without reading the entry's data.
    bool crc(const QString& name, quint32* crc, QString* error) const override
    {
        if (!m_infos.contains(name)) {
            *error = QStringLiteral("%1 has no entry %2").arg(m_path, name);
            return false;
        }
        *crc = m_infos.value(name).crc;
        return true;
    }

    QIODevice* openFile(const QString& name, QString* error) const override
    {
        // Entry names are matched case-sensitively, as the linter's letter-case checks assume.
        auto file = std::make_unique<QuaZipFile>(m_path, name, QuaZip::csSensitive);
        // Encrypted entries are read with the content password: a zip the
        // packer made before can be packed again in another format.
        const bool encrypted = (m_infos.value(name).flags & 1) != 0;
        // Bit 0 of the entry's general purpose flags marks encryption; only then is the content
        // password fetched.
        QByteArray password = encrypted ? contentPassword() : QByteArray();
        const bool opened = encrypted ? file->open(QIODevice::ReadOnly, password.constData())
                                      : file->open(QIODevice::ReadOnly);
        // The copy of the password is overwritten with zeros right after the open, so this buffer
        // holds it no longer than needed.
        password.fill('\0');
        if (!opened) {
            *error = QStringLiteral("cannot read %1 in %2 (zip error %3%4)")
                         .arg(name, m_path)
                         .arg(file->getZipError())
                         .arg(encrypted ? QStringLiteral(", encrypted") : QString());
            return nullptr;
        }
        return file.release();
    }

private:
    // Example: "a/../b" and "./a" fail on their parts, and "a//b" splits into "a", "", "b" and
    // fails on the empty part, while "css/site.css" passes.
    static bool safe(const QString& name)
    {
        if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
            return false;
        const QStringList parts = name.split(QLatin1Char('/'));
        return !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral(".")) && !parts.contains(QString());
    }

    QHash<QString, QuaZipFileInfo64> m_infos;
};

} // namespace

// A directory becomes a FolderSource. Anything else must be a readable file whose first four bytes
// are a zip signature: either a local file header or the end record an empty archive starts with.
// Only then is its directory loaded.
std::unique_ptr<PackageSource> PackageSource::open(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (info.isDir())
        return std::make_unique<FolderSource>(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("not a folder or zip archive: %1").arg(path);
        return nullptr;
    }
    const QByteArray head = file.read(4);
    if (head != QByteArray("PK\x03\x04", 4) && head != QByteArray("PK\x05\x06", 4)) {
        *error = QStringLiteral("not a folder or zip archive: %1").arg(path);
        return nullptr;
    }
    auto zip = std::make_unique<ZipSource>(path);
    if (!zip->load(error))
        return nullptr;
    return zip;
}

// Sorting first keeps names() ordered for both sources. m_index maps each name to its position and
// is rebuilt from scratch, so a second call replaces the earlier names.
void PackageSource::setNames(QStringList names)
{
    names.sort();
    m_names = names;
    m_index.clear();
    for (int i = 0; i < m_names.size(); ++i)
        m_index.insert(m_names.at(i), i);
}

// An empty result for a file whose size is above zero is taken as a read failure, with the
// device's error string as the reason.
bool PackageSource::read(const QString& name, qint64 limit, QByteArray* data, QString* error) const
{
    std::unique_ptr<QIODevice> device(openFile(name, error));
    if (!device)
        return false;
    *data = limit < 0 ? device->readAll() : device->read(limit);
    if (data->isEmpty() && size(name) > 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(name, device->errorString());
        return false;
    }
    return true;
}
