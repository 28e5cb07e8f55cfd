// SPDX-License-Identifier: Apache-2.0
#include "ValueCipher.h"

#include "ContentLog.h"
#include "DeflateFloor.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <zlib.h>

namespace {

constexpr int kChecksumSize = 2;
constexpr int kSha1Size = 20;
constexpr int kCompressionLevel = 9;
// zlib's deflate never shrinks data by more than about 1032:1, so a stored
// length beyond this bound cannot belong to the stream that follows it.
constexpr qint64 kMaxInflateRatio = 1032;

// qUncompress trusts the 4-byte length in front of the stream and allocates
// that much at once; a damaged or forged value could claim almost 2 GB.
// Reject claims that no real stream of this size can fulfil. Every value
// written by encryptBytes passes, since qCompress stores the true length.
bool plausibleCompressed(const QByteArray& data)
{
    if (data.size() < 4)
        return true; // qUncompress itself rejects it without allocating
    const qint64 claimed = qFromBigEndian<quint32>(data.constData());
    return claimed <= (qint64(data.size()) - 4) * kMaxInflateRatio + 64;
}

// qCompress's output is its 4-byte length and a zlib stream: 2 bytes of
// header, at least one byte of deflate data and a 4-byte Adler-32. A value
// of at most this many bytes can never come out shorter.
constexpr int kSmallestCompressed = 4 + 2 + 1 + 4;

// The compression qCompress(plain, 9) does, with one deflate stream per
// thread set up once (qCompress sets one up and frees it for every call,
// which costs more than compressing a short value). The stream has
// qCompress's parameters (level 9 and zlib's default window, memory level
// and strategy) and is reset for every value, so the bytes are the same.
class ThreadDeflater
{
public:
    ThreadDeflater() { m_ready = deflateInit(&m_stream, kCompressionLevel) == Z_OK; }
    ~ThreadDeflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    ThreadDeflater(const ThreadDeflater&) = delete;
    ThreadDeflater& operator=(const ThreadDeflater&) = delete;

    // qCompress(plain, 9) into *compressed when that is shorter than plain;
    // false when it would not be. The output space is only what a shorter
    // result needs, so an incompressible value is given up as soon as it
    // overflows it instead of being compressed to the end.
    bool compressShorter(const QByteArray& plain, QByteArray* compressed)
    {
        const int size = plain.size();
        if (size <= kSmallestCompressed)
            return false;
        // Shorter needs 4 + 2 + deflate data + 4 < size: at most size - 11
        // bytes of deflate data. Most short values are known not to get
        // there without compressing them.
        const long long floorBits =
            DeflateFloor::bits(reinterpret_cast<const unsigned char*>(plain.constData()), size);
        if (floorBits > 8LL * (size - kSmallestCompressed))
            return false;
        if (!m_ready || deflateReset(&m_stream) != Z_OK) {
            *compressed = qCompress(plain, kCompressionLevel);
            return compressed->size() < size;
        }
        // 4 + stream < size, so the stream may take size - 5 bytes at most.
        const int room = size - 5;
        compressed->resize(4 + room);
        qToBigEndian<quint32>(quint32(size), compressed->data());
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
        m_stream.avail_in = uInt(size);
        m_stream.next_out = reinterpret_cast<Bytef*>(compressed->data() + 4);
        m_stream.avail_out = uInt(room);
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
            return false;
        compressed->resize(4 + int(m_stream.total_out));
        return true;
    }

private:
    z_stream m_stream = {};
    bool m_ready = false;
};

ThreadDeflater& threadDeflater()
{
    static thread_local ThreadDeflater deflater;
    return deflater;
}

} // namespace

ValueCipher::ValueCipher(quint64 key)
    : m_key(key)
{
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = quint8(key >> (8 * i));
}

quint64 ValueCipher::storeKey()
{
    // Fixed for all releases of the program.
    return Q_UINT64_C(0x5A17C3E94D2B86F1);
}

void ValueCipher::scramble(char* data, int size) const
{
    quint8 feedback = 0;
    for (int i = 0; i < size; ++i) {
        const quint8 out = quint8(data[i]) ^ m_keyBytes[i % 8] ^ feedback;
        data[i] = char(out);
        feedback = out;
    }
}

void ValueCipher::unscramble(const char* from, char* to, int size) const
{
    quint8 feedback = 0;
    for (int i = 0; i < size; ++i) {
        const quint8 received = quint8(from[i]);
        to[i] = char(received ^ feedback ^ m_keyBytes[i % 8]);
        feedback = received;
    }
}

QByteArray ValueCipher::encryptBytes(const QByteArray& plain) const
{
    quint8 flags = 0;
    QByteArray payload = plain;
    QByteArray compressed;
    if (threadDeflater().compressShorter(plain, &compressed)) {
        payload = compressed;
        flags |= Compressed;
    }

    flags |= Checksum16;
    const quint16 checksum = qChecksum(payload.constData(), uint(payload.size()));

    QByteArray result;
    result.reserve(2 + 1 + kChecksumSize + payload.size());
    result.append(char(Version));
    result.append(char(flags));
    result.append(char(BodyPrefix));
    result.append(char(checksum >> 8));
    result.append(char(checksum & 0xff));
    result.append(payload);
    scramble(result.data() + 2, result.size() - 2);
    return result;
}

QByteArray ValueCipher::decryptBytes(const QByteArray& cipher) const
{
    if (cipher.size() < 3)
        return QByteArray();
    if (quint8(cipher.at(0)) != Version) {
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }

    const quint8 flags = quint8(cipher.at(1));
    QByteArray body(cipher.size() - 2, Qt::Uninitialized);
    unscramble(cipher.constData() + 2, body.data(), body.size());
    body.remove(0, 1); // the prefix byte carries no information

    if (flags & Checksum16) {
        if (body.size() < kChecksumSize)
            return QByteArray();
        const quint16 stored = qFromBigEndian<quint16>(body.constData());
        body.remove(0, kChecksumSize);
        if (qChecksum(body.constData(), uint(body.size())) != stored)
            return QByteArray();
    } else if (flags & Sha1Hash) {
        if (body.size() < kSha1Size)
            return QByteArray();
        const QByteArray stored = body.left(kSha1Size);
        body.remove(0, kSha1Size);
        if (QCryptographicHash::hash(body, QCryptographicHash::Sha1) != stored)
            return QByteArray();
    }

    if (flags & Compressed) {
        if (!plausibleCompressed(body))
            return QByteArray();
        return qUncompress(body);
    }
    return body;
}

QString ValueCipher::encryptText(const QString& text) const
{
    return QString::fromLatin1(encryptBytes(text.toUtf8()).toBase64());
}

QString ValueCipher::decryptText(const QString& text) const
{
    return QString::fromUtf8(decryptBytes(QByteArray::fromBase64(text.toLatin1())));
}
