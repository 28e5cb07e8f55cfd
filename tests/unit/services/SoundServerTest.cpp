// SPDX-License-Identifier: Apache-2.0
#include "AudioInputSources.h"
#include "SoundServer.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

namespace {

// The element's rank in the registry, or -1 when it is not installed.
int rankOf(const char* name)
{
    GstPluginFeature* feature = gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_ELEMENT_FACTORY);
    if (!feature)
        return -1;
    const int rank = int(gst_plugin_feature_get_rank(feature));
    gst_object_unref(feature);
    return rank;
}

} // namespace

// Whether a PulseAudio server answers decides what the media back end may
// try: a wrong "reachable" brings back the threads every failed try leaves
// behind, a wrong "unreachable" loses sound and recording on a desktop.
class SoundServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        qunsetenv("PULSE_SERVER");
    }

    void socketPathFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("runtime");
        QTest::addColumn<QString>("path");
        QTest::newRow("runtime directory") << QByteArray() << QByteArray("/run/user/7") << "/run/user/7/pulse/native";
        QTest::newRow("unix address") << QByteArray("unix:/tmp/p/native") << QByteArray("/x") << "/tmp/p/native";
        QTest::newRow("plain path") << QByteArray("/tmp/p/native") << QByteArray("/x") << "/tmp/p/native";
        QTest::newRow("first of a list") << QByteArray("unix:/a tcp:host") << QByteArray("/x") << "/a";
        QTest::newRow("network server") << QByteArray("tcp:sound.example:4713") << QByteArray("/x") << QString();
    }
    void socketPathFromTheEnvironment()
    {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, runtime);
        QFETCH(QString, path);
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        if (!server.isEmpty())
            qputenv("PULSE_SERVER", server);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(SoundServer::pulseAudioSocketPath(), path);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    // Reachable only while something accepts on the socket; a socket file
    // left by a server that is gone does not count.
    void reachableOnlyWhenTheSocketAccepts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("native"));
        qputenv("PULSE_SERVER", "unix:" + path.toLocal8Bit());
        QVERIFY(!SoundServer::pulseAudioReachable());
        QLocalServer server;
        QVERIFY(server.listen(path));
        QVERIFY(SoundServer::pulseAudioReachable());
        server.close();
        QVERIFY(!SoundServer::pulseAudioReachable());
        qputenv("PULSE_SERVER", "tcp:sound.example:4713");
        QVERIFY(SoundServer::pulseAudioReachable()); // not checked
    }

    // Without a server the PulseAudio sink and source leave the automatic
    // choice and inputs read through the server are not recorded from;
    // with one, both are as they were.
    void elementsFollowTheServer()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("native"));
        QLocalServer server;
        QVERIFY(server.listen(path));
        qputenv("PULSE_SERVER", "unix:" + path.toLocal8Bit());
        QVERIFY(SoundServer::rankPulseAudioElements());
        const int sinkRank = rankOf("pulsesink");
        const int sourceRank = rankOf("pulsesrc");
        if (sinkRank < 0 || sourceRank < 0)
            QSKIP("GStreamer's PulseAudio elements are not installed here");
        QVERIFY(sinkRank > GST_RANK_NONE);
        QVERIFY(AudioInputSources::canCapture(QStringLiteral("pulseaudio:")));

        server.close();
        QVERIFY(!SoundServer::rankPulseAudioElements());
        QCOMPARE(rankOf("pulsesink"), int(GST_RANK_NONE));
        QCOMPARE(rankOf("pulsesrc"), int(GST_RANK_NONE));
        QCOMPARE(AudioInputSources::captureProblem(QStringLiteral("pulseaudio:")),
                 QStringLiteral("no PulseAudio server answers"));
        // Other inputs are not the server's business.
        QVERIFY(AudioInputSources::captureProblem(QStringLiteral("alsa:default")) != QStringLiteral("no PulseAudio server answers"));

        QVERIFY(server.listen(path));
        QVERIFY(SoundServer::rankPulseAudioElements());
        QCOMPARE(rankOf("pulsesink"), sinkRank);
        QCOMPARE(rankOf("pulsesrc"), sourceRank);
    }
};

QTEST_GUILESS_MAIN(SoundServerTest)
#include "SoundServerTest.moc"
