// SPDX-License-Identifier: Apache-2.0
// The decoder of a later instance's message, fed the way a socket delivers
// bytes: all at once, in pieces, one byte at a time.

#include "InstanceMessage.h"

#include <QtEndian>
#include <QtTest>

namespace {

QByteArray frame(qint32 length, const QByteArray& body)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(length, bytes.data());
    return bytes + body;
}

// A whole message of `body`.
QByteArray whole(const QByteArray& body)
{
    return frame(body.size(), body);
}

using Status = InstanceMessageDecoder::Status;

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once) and returns the
// status after the last piece.
Status feedInChunks(InstanceMessageDecoder& decoder, const QByteArray& bytes, int chunk)
{
    if (chunk <= 0)
        return decoder.feed(bytes);
    Status status = decoder.status();
    for (int at = 0; at < bytes.size(); at += chunk)
        status = decoder.feed(bytes.mid(at, chunk));
    return status;
}

} // namespace

Q_DECLARE_METATYPE(InstanceMessageDecoder::Status)

class InstanceMessageTest : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QStringList>("arguments");

        const QStringList plain{QStringLiteral("/usr/bin/daveri"), QStringLiteral("--disable-web-security"),
                                QStringLiteral("--open-uri=daveri://lesson/3?x=1")};
        QTest::newRow("arguments") << InstanceMessageDecoder::encode(plain) << Status::Complete << plain;
        QTest::newRow("empty message: one empty argument") << frame(0, {}) << Status::Complete << QStringList{QString()};
        QTest::newRow("empty parts kept") << frame(4, "a\n\nb") << Status::Complete
                                          << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
        QTest::newRow("non-ASCII text") << InstanceMessageDecoder::encode({QStringLiteral("κόσμε"), QStringLiteral("日本")})
                                        << Status::Complete
                                        << QStringList{QStringLiteral("κόσμε"), QStringLiteral("日本")};
        QTest::newRow("invalid UTF-8 replaced") << frame(5, "a\xff\n\xc3z") << Status::Complete
                                                << QStringList{QStringLiteral("a\ufffd"), QStringLiteral("\ufffdz")};
        QTest::newRow("bytes after the message ignored") << frame(1, "xyz") << Status::Complete
                                                         << QStringList{QStringLiteral("x")};
        QTest::newRow("largest accepted length")
            << frame(InstanceMessageDecoder::kMaxSize, QByteArray(InstanceMessageDecoder::kMaxSize, 'a'))
            << Status::Complete << QStringList{QString(InstanceMessageDecoder::kMaxSize, QLatin1Char('a'))};

        // An argument holds anything a command line can: a line feed or a
        // backslash arrives as it was sent, in one argument.
        const QStringList awkward{QStringLiteral("/usr/bin/daveri"),
                                  QStringLiteral("--open-uri=daveri://lesson/3\ndaveri://evil/1"),
                                  QStringLiteral("C:\\dir\\new\\n"), QStringLiteral("\\"), QStringLiteral("\n"),
                                  QString(), QStringLiteral("end\\")};
        QTest::newRow("line feeds and backslashes in arguments")
            << InstanceMessageDecoder::encode(awkward) << Status::Complete << awkward;
        QTest::newRow("no arguments") << InstanceMessageDecoder::encode({}) << Status::Complete << QStringList{};
        QTest::newRow("escaped form as bytes") << whole("\x01v2\nprog\nx\\ny") << Status::Complete
                                               << QStringList{QStringLiteral("prog"), QStringLiteral("x\ny")};
        QTest::newRow("unknown escape and trailing backslash kept")
            << whole("\x01v2\na\\tb\\") << Status::Complete << QStringList{QStringLiteral("a\\tb\\")};
        // What an earlier version sends still parses as it did.
        QTest::newRow("plain form splits at line feeds")
            << whole("prog\n--open-uri=a\\nb") << Status::Complete
            << QStringList{QStringLiteral("prog"), QStringLiteral("--open-uri=a\\nb")};
        QTest::newRow("plain form: a marker that is not the first line is an argument")
            << whole("prog\n\x01v2\n") << Status::Complete
            << QStringList{QStringLiteral("prog"), QStringLiteral("\x01v2"), QString()};

        QTest::newRow("header cut short") << QByteArray("\x05\x00", 2) << Status::NeedMore << QStringList{};
        QTest::newRow("body cut short") << frame(1000, "only this") << Status::NeedMore << QStringList{};
        QTest::newRow("negative length") << frame(-1, "abc") << Status::Invalid << QStringList{};
        QTest::newRow("most negative length") << frame(std::numeric_limits<qint32>::min(), {}) << Status::Invalid
                                              << QStringList{};
        QTest::newRow("one above the largest length") << frame(InstanceMessageDecoder::kMaxSize + 1, "abc")
                                                      << Status::Invalid << QStringList{};
        QTest::newRow("length 2^31-1") << frame(std::numeric_limits<qint32>::max(), "abc") << Status::Invalid
                                       << QStringList{};
    }

    // The same outcome whatever the pieces the bytes arrive in.
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(QStringList, arguments);
        // One byte at a time is slow for the largest message; 4096 still
        // splits it across many reads.
        const bool large = bytes.size() > 100000;
        for (int chunk : {0, large ? 4096 : 1, 3, 7}) {
            InstanceMessageDecoder decoder;
            QCOMPARE(feedInChunks(decoder, bytes, chunk), status);
            QCOMPARE(decoder.arguments(), arguments);
        }
    }

    // An earlier master splits the text at line feeds: it finds the marker
    // as one more argument, and every argument without a backslash or a
    // line feed as it was sent.
    void escapedFormReadByAnEarlierMaster()
    {
        const QStringList arguments{QStringLiteral("/usr/bin/daveri"), QStringLiteral("--disable-web-security"),
                                    QStringLiteral("--open-uri=daveri://lesson/3?token=a%20b")};
        const QByteArray bytes = InstanceMessageDecoder::encode(arguments);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData()), bytes.size() - 4);
        const QStringList split = QString::fromUtf8(bytes.mid(4)).split(QLatin1Char('\n'));
        QCOMPARE(split, QStringList{QLatin1String(InstanceMessageDecoder::kEscapedMarker)} + arguments);
    }

    // A decision is final: nothing fed afterwards changes it.
    void decisionIsFinal()
    {
        InstanceMessageDecoder complete;
        QCOMPARE(complete.feed(frame(1, "a")), Status::Complete);
        QCOMPARE(complete.feed(frame(1, "b")), Status::Complete);
        QCOMPARE(complete.arguments(), QStringList{QStringLiteral("a")});

        InstanceMessageDecoder invalid;
        QCOMPARE(invalid.feed(frame(-5, {})), Status::Invalid);
        QCOMPARE(invalid.feed(frame(1, "a")), Status::Invalid);
        QVERIFY(invalid.arguments().isEmpty());
    }

    // The announced length is known once its four bytes are in; before
    // that it is -1, and nothing is reserved for a refused length.
    void expectedSize()
    {
        InstanceMessageDecoder decoder;
        const QByteArray bytes = frame(6, "abcdef");
        decoder.feed(bytes.left(3));
        QCOMPARE(decoder.expectedSize(), -1);
        decoder.feed(bytes.mid(3, 1));
        QCOMPARE(decoder.expectedSize(), 6);
        QCOMPARE(decoder.status(), Status::NeedMore);
        QCOMPARE(decoder.feed(bytes.mid(4)), Status::Complete);
    }
};

QTEST_APPLESS_MAIN(InstanceMessageTest)
#include "InstanceMessageTest.moc"
