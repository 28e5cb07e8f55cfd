// SPDX-License-Identifier: Apache-2.0
#include "EntryDevice.h"

#include "ZipCrc32.h"

#include "VerifiedEntries.h"

#include <zlib.h>

namespace zidozi {

namespace {
// Size of the buffer for compressed input in deflated entries. Stored entries are read straight
// into the caller's buffer.
constexpr int kInputChunk = 256 * 1024;
}

EntryDevice::EntryDevice(const QString& archivePath, const Entry& entry,
                         std::shared_ptr<VerifiedEntries> verified, QObject* parent)
    : QIODevice(parent)
    , m_entry(entry)
    , m_verified(std::move(verified))
    , m_file(archivePath)
{
}

EntryDevice::~EntryDevice()
{
    // The qualified call runs this class's close, which releases the zlib state and the file
    // handle.
    EntryDevice::close();
}

bool EntryDevice::open(OpenMode mode)
{
    // Only pure ReadOnly is accepted. A WriteOnly bit, or a mode with neither bit, is refused.
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("zidozi entries are read-only"));
        return false;
    }
    if (!m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    // Only deflated entries get a z_stream and an input buffer. A null m_stream is how close() and
    // rewind() recognize a stored entry.
    if (m_entry.m_method == Entry::Deflated) {
        m_stream.reset(new z_stream);
        m_stream->zalloc = Z_NULL;
        m_stream->zfree = Z_NULL;
        m_stream->opaque = Z_NULL;
        m_stream->next_in = Z_NULL;
        m_stream->avail_in = 0;
        if (inflateInit2(m_stream.get(), -MAX_WBITS) != Z_OK) {
            m_stream.reset();
            m_file.close();
            setErrorString(QStringLiteral("cannot start inflating"));
            return false;
        }
        m_input.resize(kInputChunk);
    }
    // rewind() places the file at the entry's data and resets all counters. If it fails, close()
    // releases the stream and the file.
    if (!rewind()) {
        close();
        return false;
    }
    // The device opens Unbuffered so that QIODevice does no read-ahead, and the base class
    // position stays equal to m_pos.
    return QIODevice::open(mode | Unbuffered);
}

void EntryDevice::close()
{
    // close() may run twice (explicitly and from the destructor). Resetting the pointer makes the
    // second call skip inflateEnd.
    if (m_stream) {
        inflateEnd(m_stream.get());
        m_stream.reset();
    }
    m_file.close();
    if (isOpen())
        QIODevice::close();
}

// rewind() is used at open and by backward seeks in deflated entries. Each pass decides again
// whether to compute the CRC; an entry already marked verified by the archive's flags skips it.
bool EntryDevice::rewind()
{
    if (!m_file.seek(qint64(m_entry.m_dataOffset))) {
        setErrorString(m_file.errorString());
        return false;
    }
    if (m_stream) {
        // Input left over from the old position is dropped so that inflation restarts from the
        // first stored byte.
        inflateReset(m_stream.get());
        m_stream->avail_in = 0;
        m_stream->next_in = Z_NULL;
    }
    m_streamEnded = false;
    m_storedRead = 0;
    m_pos = 0;
    m_crc = quint32(crc32(0L, Z_NULL, 0));
    m_crcPos = 0;
    m_checkCrc = !(m_verified && m_verified->isVerified(m_entry.m_index));
    // A previous failure is cleared, so a rewind lets a failed device read again.
    m_failed = false;
    return true;
}

bool EntryDevice::seek(qint64 pos)
{
    if (!isOpen() || pos < 0)
        return false;
    const quint64 target = quint64(pos);
    // Stored entries seek directly, and the target may equal the size (end of content).
    // m_storedRead is kept equal to the position.
    if (m_entry.m_method == Entry::Stored) {
        if (target > m_entry.m_size || !m_file.seek(qint64(m_entry.m_dataOffset + target)))
            return false;
        m_pos = target;
        m_storedRead = target;
    } else {
        if (target > m_entry.m_size)
            return false;
        // Deflated entries can only inflate forward. At 1000, seeking to 500 rewinds and inflates
        // 500 bytes, while seeking to 2000 inflates the 1000 bytes in between.
        if (target < m_pos && !rewind())
            return false;
        // Inflate up to the target; the skipped bytes still feed the CRC.
        char scratch[16384];
        while (m_pos < target) {
            const qint64 step = qint64(qMin<quint64>(sizeof(scratch), target - m_pos));
            // The skipped bytes pass through readData, so seeking to the end can fail on a damaged
            // stream or a checksum mismatch.
            if (readData(scratch, step) <= 0)
                return false;
        }
    }
    return QIODevice::seek(pos);
}

qint64 EntryDevice::failWith(const QString& message)
{
    m_failed = true;
    setErrorString(message);
    return -1;
}

qint64 EntryDevice::readData(char* data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    // m_pos never passes the recorded size, because wanted is capped at remaining, so this
    // subtraction cannot wrap.
    const quint64 remaining = m_entry.m_size - m_pos;
    if (remaining == 0 || maxSize <= 0)
        return 0;
    const qint64 wanted = qint64(qMin<quint64>(quint64(maxSize), remaining));
    const qint64 got = m_entry.m_method == Entry::Stored ? readStored(data, wanted)
                                                         : readDeflated(data, wanted);
    // A return of 0 before the recorded size counts as damage, because the entry claims more bytes
    // than are there.
    if (got <= 0)
        return got < 0 ? -1 : failWith(QStringLiteral("unexpected end of archive data"));

    // The CRC only advances while reading stays contiguous from the start. After a forward seek in
    // a stored entry, m_pos jumps past m_crcPos and this pass ends without a check. For example,
    // read 100 bytes, seek to 200, read to the end: no CRC comparison is made.
    if (m_checkCrc && m_crcPos == m_pos) {
        m_crc = zipCrc32(m_crc, data, got);
        m_crcPos += quint64(got);
    }
    m_pos += quint64(got);

    // At the recorded end, a deflated stream must end exactly here, and then a CRC covering the
    // whole content is compared.
    if (m_pos == m_entry.m_size) {
        if (m_entry.m_method == Entry::Deflated && !checkStreamEnds())
            return -1;
        if (m_checkCrc && m_crcPos == m_pos) {
            if (m_crc != m_entry.m_crc)
                return failWith(QStringLiteral("checksum mismatch in entry %1")
                                    .arg(QString::fromUtf8(m_entry.m_name)));
            // A match marks the entry verified, so later devices on it skip the CRC.
            if (m_verified)
                m_verified->setVerified(m_entry.m_index);
        }
    }
    return got;
}

qint64 EntryDevice::readStored(char* data, qint64 maxSize)
{
    // A short read simply returns fewer bytes. A read of 0 at end of file is turned into a failure
    // by readData.
    const qint64 got = m_file.read(data, maxSize);
    if (got < 0)
        return failWith(m_file.errorString());
    m_storedRead += quint64(got);
    return got;
}

qint64 EntryDevice::readDeflated(char* data, qint64 maxSize)
{
    z_stream* zs = m_stream.get();
    qint64 produced = 0;
    while (produced < maxSize) {
        if (m_streamEnded)
            return failWith(QStringLiteral("entry %1 is shorter than recorded")
                                .arg(QString::fromUtf8(m_entry.m_name)));
        // Input is refilled only once zlib has used it all up, and never past storedSize, so bytes
        // of the next entry are never fed to inflate.
        if (zs->avail_in == 0 && m_storedRead < m_entry.m_storedSize) {
            const qint64 chunk = qint64(qMin<quint64>(quint64(m_input.size()), m_entry.m_storedSize - m_storedRead));
            const qint64 got = m_file.read(m_input.data(), chunk);
            if (got <= 0)
                return failWith(got < 0 ? m_file.errorString() : QStringLiteral("unexpected end of archive data"));
            m_storedRead += quint64(got);
            zs->next_in = reinterpret_cast<Bytef*>(m_input.data());
            zs->avail_in = uInt(got);
        }
        // avail_out is a uInt, so room is capped at 2^30 bytes, and larger requests are filled
        // over several passes of the loop.
        const uInt room = uInt(qMin<qint64>(maxSize - produced, 1 << 30));
        zs->next_out = reinterpret_cast<Bytef*>(data + produced);
        zs->avail_out = room;
        const int rc = inflate(zs, Z_NO_FLUSH);
        produced += qint64(room - zs->avail_out);
        if (rc == Z_STREAM_END) {
            // If the stream ends before maxSize bytes are produced, the next pass reports the
            // entry as shorter than recorded.
            m_streamEnded = true;
        } else if (rc == Z_BUF_ERROR) {
            // No progress possible: the stored form is used up mid-stream.
            if (zs->avail_in == 0 && m_storedRead >= m_entry.m_storedSize)
                return failWith(QStringLiteral("entry %1 is truncated").arg(QString::fromUtf8(m_entry.m_name)));
        } else if (rc != Z_OK) {
            return failWith(QStringLiteral("entry %1 is damaged (%2)")
                                .arg(QString::fromUtf8(m_entry.m_name),
                                     QString::fromLatin1(zs->msg ? zs->msg : "inflate error")));
        }
    }
    return produced;
}

// Called when the recorded size has been produced: the stream must end here.
bool EntryDevice::checkStreamEnds()
{
    // inflate writes into a one-byte buffer. Any byte produced there means the content is longer
    // than recorded; otherwise the remaining stored input is fed in until Z_STREAM_END.
    z_stream* zs = m_stream.get();
    while (!m_streamEnded) {
        if (zs->avail_in == 0 && m_storedRead < m_entry.m_storedSize) {
            const qint64 chunk = qint64(qMin<quint64>(quint64(m_input.size()), m_entry.m_storedSize - m_storedRead));
            const qint64 got = m_file.read(m_input.data(), chunk);
            if (got <= 0) {
                failWith(QStringLiteral("unexpected end of archive data"));
                return false;
            }
            m_storedRead += quint64(got);
            zs->next_in = reinterpret_cast<Bytef*>(m_input.data());
            zs->avail_in = uInt(got);
        }
        char extra;
        zs->next_out = reinterpret_cast<Bytef*>(&extra);
        zs->avail_out = 1;
        const int rc = inflate(zs, Z_NO_FLUSH);
        if (zs->avail_out == 0) {
            failWith(QStringLiteral("entry %1 is longer than recorded").arg(QString::fromUtf8(m_entry.m_name)));
            return false;
        }
        if (rc == Z_STREAM_END) {
            m_streamEnded = true;
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && (zs->avail_in > 0 || m_storedRead < m_entry.m_storedSize))) {
            failWith(QStringLiteral("entry %1 is damaged").arg(QString::fromUtf8(m_entry.m_name)));
            return false;
        }
    }
    return true;
}

qint64 EntryDevice::writeData(const char*, qint64)
{
    // Writes always fail, and open() already refuses any mode that includes writing.
    return -1;
}

} // namespace zidozi
