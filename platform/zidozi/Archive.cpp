// SPDX-License-Identifier: Apache-2.0
#include "Archive.h"

#include "ArchiveFormat.h"
#include "EntryDevice.h"
#include "VerifiedEntries.h"
#include "ZipCrc32.h"

#include <QFile>
#include <algorithm>
#include <limits>
#include <cstring>

namespace zidozi {

using namespace format;

namespace {

// Byte-wise comparison of two names, shorter first on a common prefix.
int compareNames(const char* a, quint32 aLength, const char* b, quint32 bLength)
{
    // memcmp compares unsigned bytes, which for UTF-8 is code-point order. When one name is a
    // prefix of the other, the shorter comes first: "a" < "ab".
    const int common = std::memcmp(a, b, qMin(aLength, bLength));
    if (common != 0)
        return common;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

} // namespace

Archive::Archive(const QString& path)
    : m_path(path)
{
}

Archive::~Archive() = default;

// The archive is returned even when load() fails, with the error recorded in m_error and
// m_errorString. The caller owns the pointer.
Archive* Archive::makeAndLoad(const QString& path)
{
    auto* archive = new Archive(path);
    archive->load();
    return archive;
}

// After any failure the archive holds no records, names or verification flags. entryAt() and
// find() then give invalid entries, and a half-read index is never used.
bool Archive::fail(Error error, const QString& message)
{
    m_error = error;
    m_errorString = message;
    m_records.clear();
    m_names.clear();
    m_verified.reset();
    return false;
}

bool Archive::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(OpenError, file.errorString());

    char header[kHeaderSize];
    const qint64 headerRead = file.read(header, kHeaderSize);
    if (headerRead < 0)
        return fail(OpenError, file.errorString());
    // The magic is checked before the length, so a short file without it is a FormatError. A file
    // with the magic but shorter than the header is a CorruptError.
    if (headerRead < qint64(sizeof(kMagic)) || std::memcmp(header, kMagic, sizeof(kMagic)) != 0)
        return fail(FormatError, QStringLiteral("not a zidozi archive"));
    if (headerRead < kHeaderSize)
        return fail(CorruptError, QStringLiteral("truncated header"));
    // The checksum covers the header bytes that precede the checksum field.
    if (get<quint32>(header + kHeaderCrc) != zipCrc32(0, header, kHeaderCrc))
        return fail(CorruptError, QStringLiteral("header checksum mismatch"));
    if (get<quint16>(header + kHeaderVersion) != kVersion || get<quint16>(header + kHeaderFlags) != 0)
        return fail(VersionError, QStringLiteral("unsupported zidozi version %1")
                                      .arg(get<quint16>(header + kHeaderVersion)));

    const quint64 entryCount = get<quint32>(header + kHeaderEntryCount);
    const quint64 indexOffset = get<quint64>(header + kHeaderIndexOffset);
    const quint64 indexSize = get<quint64>(header + kHeaderIndexSize);
    const quint64 fileSize = quint64(file.size());
    // The index must begin after the header and run exactly to the end of the file, which catches
    // both truncation and trailing bytes. The indexOffset > fileSize test comes first, so fileSize
    // - indexOffset cannot wrap.
    if (indexOffset < quint64(kHeaderSize) || indexOffset > fileSize || indexSize != fileSize - indexOffset)
        return fail(CorruptError, QStringLiteral("archive length does not match its index (truncated?)"));
    // The record table must fit inside the index; what follows the table is the name pool.
    if (entryCount * kRecordSize > indexSize)
        return fail(CorruptError, QStringLiteral("index table larger than the index"));
    // QByteArray sizes and the int casts below need the index to fit in an int.
    if (indexSize > quint64(std::numeric_limits<int>::max()))
        return fail(CorruptError, QStringLiteral("index too large"));

    if (!file.seek(qint64(indexOffset)))
        return fail(OpenError, file.errorString());
    const QByteArray index = file.read(qint64(indexSize));
    if (quint64(index.size()) != indexSize)
        return fail(CorruptError, QStringLiteral("truncated index"));
    // The checksum covers the whole index, both the table and the name pool.
    if (zipCrc32(0, index.constData(), index.size()) != get<quint32>(header + kHeaderIndexCrc))
        return fail(CorruptError, QStringLiteral("index checksum mismatch"));

    const quint64 tableSize = entryCount * kRecordSize;
    // Name offsets count from the start of the pool, which begins right after the table.
    m_names = index.mid(int(tableSize));
    const quint64 poolSize = quint64(m_names.size());
    m_records.reserve(size_t(entryCount));
    for (quint64 i = 0; i < entryCount; ++i) {
        const char* p = index.constData() + i * kRecordSize;
        Record r;
        r.nameOffset = get<quint32>(p + kRecordNameOffset);
        r.nameLength = get<quint32>(p + kRecordNameLength);
        r.dataOffset = get<quint64>(p + kRecordDataOffset);
        r.storedSize = get<quint64>(p + kRecordStoredSize);
        r.size = get<quint64>(p + kRecordContentSize);
        r.crc = get<quint32>(p + kRecordCrc);
        r.method = quint8(p[kRecordMethod]);

        // The sum is taken in 64 bits, so a large offset plus a large length cannot wrap. Empty
        // names are refused.
        if (r.nameLength == 0 || quint64(r.nameOffset) + r.nameLength > poolSize)
            return fail(CorruptError, QStringLiteral("entry %1: name outside the index").arg(i));
        // Data must lie between the end of the header and the start of the index. Once dataOffset
        // <= indexOffset holds, the subtraction cannot underflow, and comparing against it avoids
        // overflowing dataOffset + storedSize.
        if (r.dataOffset < quint64(kHeaderSize) || r.dataOffset > indexOffset
            || r.storedSize > indexOffset - r.dataOffset)
            return fail(CorruptError, QStringLiteral("entry %1: data outside the archive").arg(i));
        if (r.method == kMethodStored) {
            if (r.size != r.storedSize)
                return fail(CorruptError, QStringLiteral("entry %1: stored size mismatch").arg(i));
        } else if (r.method == kMethodDeflated) {
            // A deflated record's content size is bounded by its stored size times
            // kMaxDeflateRatio plus kDeflateSlack, so no record can claim an unbounded size.
            if (r.size > r.storedSize * kMaxDeflateRatio + kDeflateSlack)
                return fail(CorruptError, QStringLiteral("entry %1: impossible size").arg(i));
        } else {
            return fail(CorruptError, QStringLiteral("entry %1: unknown method %2").arg(i).arg(r.method));
        }
        // Each name must be strictly greater than the one before it, so names are unique and
        // sorted, which is what find's binary search needs.
        if (!m_records.empty()) {
            const Record& prev = m_records.back();
            if (compareNames(m_names.constData() + prev.nameOffset, prev.nameLength,
                             m_names.constData() + r.nameOffset, r.nameLength) >= 0)
                return fail(CorruptError, QStringLiteral("entry %1: index not sorted").arg(i));
        }
        m_records.push_back(r);
    }
    // The verification flags are made only after a complete load, sized to the record count.
    m_verified = std::make_shared<VerifiedEntries>(m_records.size());
    return true;
}

Entry Archive::entryFor(size_t index) const
{
    // The index is not checked here; entryAt() and find() pass only indices inside m_records.
    const Record& record = m_records[index];
    Entry entry;
    entry.m_index = quint32(index);
    entry.m_valid = true;
    entry.m_method = record.method;
    entry.m_crc = record.crc;
    entry.m_dataOffset = record.dataOffset;
    entry.m_storedSize = record.storedSize;
    entry.m_size = record.size;
    entry.m_name = m_names.mid(int(record.nameOffset), int(record.nameLength));
    return entry;
}

Entry Archive::entryAt(int i) const
{
    if (i < 0 || size_t(i) >= m_records.size())
        return Entry();
    return entryFor(size_t(i));
}

Entry Archive::find(const QString& path) const
{
    // The path is compared as UTF-8 bytes, exactly as stored, with no change of case,
    // normalisation or separators.
    const QByteArray key = path.toUtf8();
    const char* names = m_names.constData();
    const auto it = std::lower_bound(m_records.begin(), m_records.end(), key,
                                     [names](const Record& r, const QByteArray& k) {
                                         return compareNames(names + r.nameOffset, r.nameLength,
                                                             k.constData(), quint32(k.size())) < 0;
                                     });
    // lower_bound gives the first record not less than the key. If that record's name differs, or
    // there is no such record, the name is absent. After a failed load m_records is empty, so this
    // always gives an invalid entry.
    if (it == m_records.end()
        || compareNames(names + it->nameOffset, it->nameLength, key.constData(), quint32(key.size())) != 0)
        return Entry();
    return entryFor(size_t(it - m_records.begin()));
}

QIODevice* Archive::makeReadOnlyDevice(const Entry& entry) const
{
    if (!entry.isValid())
        return nullptr;
    // Share the verification flags only for an entry of this archive.
    std::shared_ptr<VerifiedEntries> verified;
    // An Entry from another archive, or one whose fields differ from this archive's record at its
    // index, gets no shared flags. Verification recorded here is then never credited to a
    // different entry.
    if (entry.m_index < m_records.size()) {
        const Record& record = m_records[entry.m_index];
        if (record.dataOffset == entry.m_dataOffset && record.storedSize == entry.m_storedSize
            && record.size == entry.m_size && record.crc == entry.m_crc && record.method == entry.m_method)
            verified = m_verified;
    }
    auto* device = new EntryDevice(m_path, entry, verified);
    // On a failed open the device is deleted and null is returned. Otherwise the caller owns the
    // device.
    if (!device->open(QIODevice::ReadOnly)) {
        delete device;
        return nullptr;
    }
    return device;
}

} // namespace zidozi
