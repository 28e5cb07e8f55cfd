// SPDX-License-Identifier: Apache-2.0
#include "ZipEntryDevice.h"

#include "DecryptAhead.h"
#include "ZipCrc32.h"
#include "ZipDecrypter.h"
#include "ZipFormat.h"

#include <climits>
#include <cstring>
#include <quazip.h>
#include <unzip.h>

using ZipFormat::le16;
using ZipFormat::le32;

namespace {

// Fixed part of a local file header; the name and extra field follow it, and the fields read below
// sit at offsets 6 (flags), 8 (method), 14 (CRC), 18 and 22 (sizes), 26 and 28 (name and extra
// lengths).
constexpr int kLocalHeaderSize = 30;
constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr int kEncryptionHeaderSize = 12;
// Deflated data is read from the file in blocks of at most this size.
constexpr qint64 kInflateBlock = 256 * 1024;
// Stored data read together with the local header: small entries come in
// whole, larger ones go on straight from the file into the caller's buffer.
constexpr qint64 kStoredPrefetch = 64 * 1024;

} // namespace

ZipEntryDevice::ZipEntryDevice(const QString& archivePath, const Entry& entry)
    : m_file(archivePath)
    , m_entry(entry)
{
    m_size = entry.size;
    // zlib needs zalloc, zfree and opaque set before inflateInit2; null selects its default
    // allocator.
    std::memset(&m_stream, 0, sizeof(m_stream));
}

ZipEntryDevice::~ZipEntryDevice()
{
    release();
}

int ZipEntryDevice::openEntry(const QByteArray& password)
{
    // Unbuffered: content is read from the file straight into the caller's
    // buffer where it can be, with no copy in between.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return UNZ_OPENERROR;
    // Order matters: checkPassword takes the encryption header from the data read with the local
    // header, and inflate starts only once decryption is in place.
    int code = readLocalHeader();
    if (code == UNZ_OK)
        code = checkPassword(password);
    if (code == UNZ_OK && m_entry.method == Z_DEFLATED) {
        // A negative window size selects raw deflate, as zip entries store it, with no zlib
        // header.
        code = inflateInit2(&m_stream, -MAX_WBITS);
        m_inflating = code == Z_OK;
    }
    // Any failure, zlib's own code from inflateInit2 included, frees everything and leaves the
    // device unopened.
    if (code != UNZ_OK) {
        release();
        return code;
    }
    QIODevice::open(QIODevice::ReadOnly);
    return UNZ_OK;
}

// Reads the local header with the start of the entry's data in one read, so
// that a small entry costs one read of the file in all, and makes the same
// checks of the header as the zip library makes when it opens an entry, so
// that an entry it refuses is refused here too.
int ZipEntryDevice::readLocalHeader()
{
    // Sized by the central name and extra lengths plus at most one block of data, and reused later
    // as inflate's input: a stored 10 KB entry with a 20-byte name takes 30 + 20 + 10240 = 10290
    // bytes, one read for all of it.
    const qint64 headerSize = kLocalHeaderSize + m_entry.nameLength + m_entry.extraLength;
    const qint64 block = m_entry.method == Z_DEFLATED ? kInflateBlock : kStoredPrefetch;
    m_bufferSize = headerSize + qBound<qint64>(0, m_entry.compressedSize, block);
    m_buffer.reset(new char[size_t(m_bufferSize)]);
    qint64 got = 0;
    if (m_file.seek(m_entry.headerOffset))
        got = m_file.read(m_buffer.get(), m_bufferSize);
    if (got < kLocalHeaderSize)
        return UNZ_ERRNO;
    const auto* header = reinterpret_cast<const uchar*>(m_buffer.get());
    if (le32(header) != kLocalHeaderSignature || le16(header + 8) != m_entry.method)
        return UNZ_BADZIPFILE;
    const quint16 flags = le16(header + 6);
    // With bit 3 set the CRC and sizes come after the data and are zero here, so they are compared
    // only when it is clear; 0xffffffff marks a ZIP64 size, which is not compared.
    if ((flags & 8) == 0) {
        const quint32 compressed = le32(header + 18);
        const quint32 size = le32(header + 22);
        if (le32(header + 14) != m_entry.crc || (compressed != 0xffffffffu && compressed != m_entry.compressedSize)
            || (size != 0xffffffffu && size != m_entry.size))
            return UNZ_BADZIPFILE;
    }
    const quint16 nameLength = le16(header + 26);
    if (nameLength != m_entry.nameLength)
        return UNZ_BADZIPFILE;

    // The data start uses the local extra length, which can differ from the central one: in the
    // example dataStart 50 leaves 10240 bytes buffered and m_inputLeft 0; data starting past what
    // was read is sought in the file instead.
    const qint64 dataStart = kLocalHeaderSize + nameLength + le16(header + 28);
    m_inputLeft = qMax<qint64>(0, m_entry.compressedSize);
    if (dataStart <= got) {
        // Data read with the header is consumed before the file.
        const qint64 buffered = qMin(got - dataStart, m_inputLeft);
        m_bufferPos = dataStart;
        m_bufferEnd = dataStart + buffered;
        m_inputLeft -= buffered;
    } else if (!m_file.seek(m_entry.headerOffset + dataStart)) {
        return UNZ_ERRNO;
    }
    return UNZ_OK;
}

int ZipEntryDevice::checkPassword(const QByteArray& password)
{
    const bool encrypted = (m_entry.flags & 1) != 0;
    char header[kEncryptionHeaderSize];
    // The 12 header bytes are read raw, before a decrypter exists, and only when a password was
    // given; the loop stops once 12 are in or a read gives nothing.
    if (!password.isEmpty()) {
        qint64 got = 0;
        for (qint64 part = 1; got < kEncryptionHeaderSize && part > 0; got += qMax<qint64>(part, 0))
            part = readInput(header + got, kEncryptionHeaderSize - got);
        if (got < kEncryptionHeaderSize)
            return UNZ_INTERNALERROR;
    }
    // One comparison covers both mismatches: an encrypted entry with no password, or a password
    // for an entry that is not encrypted.
    if (encrypted == password.isEmpty())
        return PasswordMismatch;
    if (!encrypted)
        return UNZ_OK;
    m_decrypter.reset(new ZipDecrypter(password));
    const quint8 check = m_decrypter->decryptHeader(header);
    if (!ZipFormat::checkByteMatches(check, m_entry.crc, m_entry.flags, m_entry.dosDate))
        return PasswordMismatch;
    // The cipher's keys advance byte by byte, so content is decrypted after the header and in file
    // order: the rest of the buffer here, then anything still in the file by DecryptAhead.
    m_decrypter->decrypt(m_buffer.get() + m_bufferPos, m_bufferEnd - m_bufferPos);
    if (m_inputLeft > 0) {
        m_ahead.reset(new DecryptAhead(&m_file, m_inputLeft, std::move(m_decrypter)));
        m_inputLeft = 0;
    }
    return UNZ_OK;
}

void ZipEntryDevice::setReadsWait(bool wait)
{
    // The flag only reaches m_ahead's reads, and the callback needs m_ahead, so this matters only
    // after a successful openEntry.
    m_readsWait = wait;
    if (m_ahead && !wait) {
        // Called on the decrypting thread; queued to this device's thread,
        // and dropped with the device (its thread is joined before).
        m_ahead->setOnReady([this] { QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection); });
    }
}

void ZipEntryDevice::close()
{
    if (!isOpen())
        return;
    QIODevice::close();
    release();
}

void ZipEntryDevice::release()
{
    // The thread reading ahead stops before its file closes.
    m_ahead.reset();
    // The flag keeps a second release from ending the stream twice.
    if (m_inflating)
        inflateEnd(&m_stream);
    m_inflating = false;
    m_buffer.reset();
    // Zeroed positions keep readInput away from the freed buffer.
    m_bufferPos = m_bufferEnd = 0;
    m_decrypter.reset();
    m_file.close();
}

qint64 ZipEntryDevice::readData(char* data, qint64 maxSize)
{
    // Failure is sticky: every read after fail returns -1.
    if (m_error != 0)
        return -1;
    const qint64 wanted = qMin(maxSize, m_size - m_pos);
    const qint64 produced = m_entry.method == Z_DEFLATED ? readDeflated(data, wanted) : readStored(data, wanted);
    if (produced < 0)
        return -1;
    const bool knownGood = m_entry.verified && m_entry.verified->load(std::memory_order_relaxed);
    if (!knownGood)
        m_crc = zipCrc32(m_crc, data, produced);
    // A 0 short of the end comes only from decrypt-ahead having nothing ready; m_pos then stays
    // below m_size.
    m_pos += produced;
    // Runs once, when the last byte is handed out; an empty entry gets here on its first read,
    // with m_crc 0, the CRC-32 of no bytes.
    if (m_pos == m_size && !m_verified && !knownGood) {
        m_verified = true;
        if (m_crc != m_entry.crc)
            return fail(UNZ_CRCERROR, QStringLiteral("Zip entry content does not match its checksum (CRC-32)"));
        if (m_entry.verified)
            m_entry.verified->store(true, std::memory_order_relaxed);
    }
    return produced;
}

qint64 ZipEntryDevice::readStored(char* data, qint64 wanted)
{
    qint64 produced = 0;
    while (produced < wanted) {
        const qint64 got = readInput(data + produced, wanted - produced);
        if (got == DecryptAhead::kNothingReady)
            return produced;
        // Input running out before wanted is filled means the file or the compressed size ended
        // short of the entry's size.
        if (got <= 0)
            return fail(UNZ_ERRNO, QStringLiteral("Zip entry data ends before its content"));
        produced += got;
    }
    return produced;
}

qint64 ZipEntryDevice::readDeflated(char* data, qint64 wanted)
{
    qint64 produced = 0;
    while (produced < wanted) {
        // Refilled only once inflate has consumed all of it.
        if (m_bufferPos == m_bufferEnd) {
            const qint64 got = readInput(m_buffer.get(), m_bufferSize);
            if (got == DecryptAhead::kNothingReady)
                return produced;
            if (got <= 0)
                return fail(Z_DATA_ERROR, QStringLiteral("Zip entry data ends before its content"));
            m_bufferPos = 0;
            m_bufferEnd = got;
        }
        // avail_out is a uInt, so larger requests take several passes.
        const uInt room = uInt(qMin<qint64>(wanted - produced, UINT_MAX));
        m_stream.next_in = reinterpret_cast<Bytef*>(m_buffer.get() + m_bufferPos);
        m_stream.avail_in = uInt(m_bufferEnd - m_bufferPos);
        m_stream.next_out = reinterpret_cast<Bytef*>(data + produced);
        m_stream.avail_out = room;
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        produced += room - m_stream.avail_out;
        m_bufferPos = m_bufferEnd - m_stream.avail_in;
        // The deflate stream ending before the directory's size is reached is a short entry.
        if (result == Z_STREAM_END) {
            if (produced < wanted)
                return fail(Z_DATA_ERROR, QStringLiteral("Zip entry data ends before its content"));
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && m_stream.avail_in == 0)) {
            // Any result other than Z_OK or Z_STREAM_END, except Z_BUF_ERROR with all input
            // consumed (which only asks for more on the next pass), is reported as Z_DATA_ERROR
            // unless zlib ran out of memory.
            return fail(result == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR,
                        QStringLiteral("Zip entry data is damaged (%1)")
                            .arg(QString::fromLatin1(m_stream.msg ? m_stream.msg : "inflate failed")));
        }
    }
    return produced;
}

qint64 ZipEntryDevice::readInput(char* data, qint64 maxSize)
{
    if (m_bufferPos < m_bufferEnd) {
        const qint64 part = qMin(maxSize, m_bufferEnd - m_bufferPos);
        std::memcpy(data, m_buffer.get() + m_bufferPos, size_t(part));
        m_bufferPos += part;
        return part;
    }
    if (m_ahead)
        return m_ahead->read(data, maxSize, m_readsWait);
    // Capped at the entry's remaining compressed bytes, so reads never run into the next header.
    const qint64 wanted = qMin(maxSize, m_inputLeft);
    if (wanted <= 0)
        return 0;
    const qint64 got = m_file.read(data, wanted);
    if (got > 0) {
        m_inputLeft -= got;
        if (m_decrypter)
            m_decrypter->decrypt(data, got);
    }
    return got;
}
