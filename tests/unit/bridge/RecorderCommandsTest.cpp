// SPDX-License-Identifier: Apache-2.0
// The recorder family's quality names and its answers around
// initialisation; recording itself is tested end to end with PulseAudio.
#include "AudioInputSources.h"
#include "PageEventSink.h"
#include "RecorderCommands.h"

#include <QtTest>

namespace {

// Keeps every event the commands emit as a (name, data) pair in emission order, so a test can read
// the answers a command gave during its call.
struct Recorded : PageEventSink {
    // Tests clear this list before each step they check, so at(0) and constLast() refer to the
    // answers of the command just sent.
    QList<QPair<QString, QVariantMap>> events;
    void emitEvent(const QString& name, QVariantMap data) override { events.append({name, data}); }
};

} // namespace

class RecorderCommandsTest : public QObject
{
    Q_OBJECT
private slots:
    // Letter case is ignored for the five known names, since "verylow", "Low", "NORMAL" and
    // "VeryHigh" all map without a warning. Any other name falls back to HighQuality and warns;
    // that includes a near miss with a space, an unknown word and a null string.
    void qualityNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("warns");
        QTest::newRow("verylow") << QStringLiteral("verylow") << int(QMultimedia::VeryLowQuality) << false;
        QTest::newRow("Low") << QStringLiteral("Low") << int(QMultimedia::LowQuality) << false;
        QTest::newRow("NORMAL") << QStringLiteral("NORMAL") << int(QMultimedia::NormalQuality) << false;
        QTest::newRow("high") << QStringLiteral("high") << int(QMultimedia::HighQuality) << false;
        QTest::newRow("VeryHigh") << QStringLiteral("VeryHigh") << int(QMultimedia::VeryHighQuality) << false;
        QTest::newRow("best") << QStringLiteral("best") << int(QMultimedia::HighQuality) << true;
        QTest::newRow("empty") << QString() << int(QMultimedia::HighQuality) << true;
        QTest::newRow("very high with a space") << QStringLiteral("very high") << int(QMultimedia::HighQuality) << true;
    }

    void qualityNames()
    {
        // A warns row expects exactly the message "Unhandled encoding quality: " followed by the
        // name. ignoreMessage makes QtTest fail the row if that message never appears, and hides
        // it if it does.
        QFETCH(QString, name);
        QFETCH(int, quality);
        QFETCH(bool, warns);
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unhandled encoding quality: ") + name));
        QCOMPARE(int(RecorderCommands::qualityFromName(name)), quality);
    }

    // Before initialisation nothing touches a recorder and each command
    // answers exactly once; initialisation works once, then answers 608.
    void beforeAndAfterInitialisation()
    {
        Recorded sink;
        RecorderCommands commands(sink, nullptr);
        // The two getters answer "Done" even without a recorder: settings report isAvailable false
        // and status reports UnavailableStatus. recordAudio and the two setters answer "Error".
        commands.recordAudio(QStringLiteral("a"), QStringLiteral("x.wav"));
        commands.audioRecordSettings(QStringLiteral("b"));
        commands.setAudioRecordSettings(QStringLiteral("c"), {});
        commands.audioRecordStatus(QStringLiteral("d"));
        commands.setAudioRecordStatus(QStringLiteral("e"), {});
        QStringList names;
        // Joining each event's name and uuid into "name:uuid" lets one comparison check three
        // things at once: the order of the answers, exactly one answer per command, and that each
        // answer carries its own command's uuid.
        for (const auto& e : sink.events)
            names << e.first + QLatin1Char(':') + e.second.value(QStringLiteral("uuid")).toString();
        QCOMPARE(names, (QStringList{QStringLiteral("recordAudioError:a"), QStringLiteral("audioRecordSettingsDone:b"),
                                     QStringLiteral("setAudioRecordSettingsError:c"),
                                     QStringLiteral("audioRecordStatusDone:d"),
                                     QStringLiteral("setAudioRecordStatusError:e")}));
        QVERIFY(sink.events.at(0).second.value(QStringLiteral("errorString")).toString().contains(
            QLatin1String("not initialised")));
        QCOMPARE(sink.events.at(1).second.value(QStringLiteral("isAvailable")).toBool(), false);
        QCOMPARE(sink.events.at(3).second.value(QStringLiteral("status")).toInt(), int(QMediaRecorder::UnavailableStatus));
        QVERIFY(!commands.recorder());

        sink.events.clear();
        // Only the first initializePlugin creates the recorder. The second answers
        // initializePluginFail with code 608, and exactly two events in total show that neither
        // call emitted anything extra.
        commands.initializePlugin(QStringLiteral("i1"));
        QVERIFY(commands.recorder());
        commands.initializePlugin(QStringLiteral("i2"));
        QCOMPARE(sink.events.size(), 2);
        QCOMPARE(sink.events.at(0).first, QStringLiteral("initializePluginDone"));
        QCOMPARE(sink.events.at(1).first, QStringLiteral("initializePluginFail"));
        QCOMPARE(sink.events.at(1).second.value(QStringLiteral("code")).toInt(), 608);
    }

    // Settings the back end cannot build a pipeline for (a codec without an
    // encoder) fail the recording; volume and mute changes afterwards must
    // not reach what was left of that pipeline, and the recorder keeps
    // working and reports what the page set.
    void volumeAndMuteAfterAFailedPipeline()
    {
        QTemporaryDir dir;
        Recorded sink;
        RecorderCommands commands(sink, nullptr);
        commands.initializePlugin(QStringLiteral("init"));
        QAudioRecorder* first = commands.recorder();
        // A WAV container with the codec "zz" is accepted as settings. The failure comes only when
        // recordAudio tries to build the pipeline, and it arrives asynchronously.
        commands.setAudioRecordSettings(QStringLiteral("s"), {{QStringLiteral("container"), QStringLiteral("audio/x-wav")},
                                                              {QStringLiteral("codec"), QStringLiteral("zz")}});
        for (int round = 0; round < 3; ++round) {
            sink.events.clear();
            commands.recordAudio(QStringLiteral("r%1").arg(round), dir.filePath(QStringLiteral("a.wav")));
            // QTRY_VERIFY spins the event loop until the asynchronous recordAudioError arrives, or
            // times out.
            QTRY_VERIFY(std::any_of(sink.events.cbegin(), sink.events.cend(), [](const auto& e) {
                return e.first == QLatin1String("recordAudioError");
            }));
            for (const QVariantMap& status : {QVariantMap{{QStringLiteral("volume"), 2}},
                                              QVariantMap{{QStringLiteral("muted"), true}},
                                              QVariantMap{{QStringLiteral("volume"), 3}, {QStringLiteral("muted"), false}},
                                              QVariantMap{{QStringLiteral("state"), 1}, {QStringLiteral("volume"), 5}}}) {
                sink.events.clear();
                commands.setAudioRecordStatus(QStringLiteral("v"), status);
                QVERIFY(!sink.events.isEmpty());
            }
            sink.events.clear();
            commands.audioRecordStatus(QStringLiteral("q"));
            // Only the last event is read, so this relies on audioRecordStatus answering during
            // the call.
            const QVariantMap answer = sink.events.constLast().second;
            QCOMPARE(sink.events.constLast().first, QStringLiteral("audioRecordStatusDone"));
            QCOMPARE(answer.value(QStringLiteral("volume")).toDouble(), 3.0);
            QCOMPARE(answer.value(QStringLiteral("isMuted")).toBool(), false);
            // The output location still reports the file given to recordAudio, even though nothing
            // was recorded.
            QCOMPARE(answer.value(QStringLiteral("outputLocation")).toUrl(),
                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.wav"))));
            sink.events.clear();
            commands.audioRecordSettings(QStringLiteral("q"));
            QCOMPARE(sink.events.constLast().second.value(QStringLiteral("container")).toString(),
                     QStringLiteral("audio/x-wav"));
        }
        QVERIFY(commands.recorder() != first);
        // Usable settings record again on the replaced back end.
        commands.setAudioRecordSettings(QStringLiteral("s2"), {{QStringLiteral("codec"), QStringLiteral("audio/x-raw")}});
        QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordSettingsDone"));
    }

    // An input the recorder lists but cannot read (ALSA inputs without the
    // back end's ALSA element) is never recorded from: the back end would
    // feed the encoder from a stand-in source of random data.
    void inputWithoutCaptureElementIsRefused()
    {
        QTemporaryDir dir;
        Recorded sink;
        RecorderCommands commands(sink, nullptr);
        commands.initializePlugin(QStringLiteral("init"));
        QString unreadable;
        // Keeps the last listed input that AudioInputSources::canCapture rejects. The test is
        // skipped on machines where no such input exists.
        for (const QString& input : commands.recorder()->audioInputs()) {
            if (!AudioInputSources::canCapture(input))
                unreadable = input;
        }
        if (unreadable.isEmpty())
            QSKIP("every listed audio input has its capture element on this machine");
        // Selecting such an input still answers Done, so the refusal is expected later, at
        // recordAudio.
        commands.setAudioRecordSettings(QStringLiteral("s"), {{QStringLiteral("audioInput"), unreadable}});
        QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordSettingsDone"));
        sink.events.clear();
        // The refusal is a single synchronous recordAudioError that carries the uuid "r" and has
        // the input's name in its errorString.
        commands.recordAudio(QStringLiteral("r"), dir.filePath(QStringLiteral("a.wav")));
        QCOMPARE(sink.events.size(), 1);
        QCOMPARE(sink.events.at(0).first, QStringLiteral("recordAudioError"));
        QCOMPARE(sink.events.at(0).second.value(QStringLiteral("uuid")).toString(), QStringLiteral("r"));
        QVERIFY(sink.events.at(0).second.value(QStringLiteral("errorString")).toString().contains(unreadable));
        sink.events.clear();
        // The state change is refused, the recorder stays in StoppedState and no output file is
        // created.
        commands.setAudioRecordStatus(QStringLiteral("p"), {{QStringLiteral("state"), 2}});
        QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordStatusError"));
        QCOMPARE(commands.recorder()->state(), QMediaRecorder::StoppedState);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.wav"))));
    }

    // Encoder numbers the back end cannot use are left to it (-1): a channel
    // count or sample rate of 0 reaches the muxers, and some divide by it; a
    // rate of 1 Hz ends the sound server's connection.
    void encoderNumbers_data()
    {
        // The same given value goes into all three settings. Channel count keeps 2 but turns 33
        // and 8000 into -1. Sample rate keeps 8000 and 44100 but turns 2 and 384001 into -1. Bit
        // rate keeps any positive value that fits, and 1.9 becomes 1.
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::newRow("two") << QVariant(2) << 2 << -1 << 2;
        QTest::newRow("fraction") << QVariant(1.9) << 1 << -1 << 1;
        QTest::newRow("lowest rate") << QVariant(8000) << -1 << 8000 << 8000;
        QTest::newRow("usual rate") << QVariant(44100) << -1 << 44100 << 44100;
        QTest::newRow("above the rate bound") << QVariant(384001) << -1 << -1 << 384001;
        QTest::newRow("above the channel bound") << QVariant(33) << -1 << -1 << 33;
        QTest::newRow("zero") << QVariant(0) << -1 << -1 << -1;
        QTest::newRow("negative") << QVariant(-5) << -1 << -1 << -1;
        // A null variant and a list are not numbers, so every setting is left at -1.
        QTest::newRow("null") << QVariant() << -1 << -1 << -1;
        QTest::newRow("list") << QVariant(QVariantList{1}) << -1 << -1 << -1;
        // 4294967297 is 2^32 + 1. Truncated to 32 bits it would become 1, a valid channel count,
        // but the row expects -1, so the value is rejected, not wrapped.
        QTest::newRow("huge") << QVariant(4294967297.0) << -1 << -1 << -1;
    }

    void encoderNumbers()
    {
        QFETCH(QVariant, given);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        Recorded sink;
        RecorderCommands commands(sink, nullptr);
        commands.initializePlugin(QStringLiteral("init"));
        commands.setAudioRecordSettings(QStringLiteral("s"), {{QStringLiteral("channelCount"), given},
                                                              {QStringLiteral("sampleRate"), given},
                                                              {QStringLiteral("bitRate"), given}});
        // The settings answer Done even when numbers are dropped; the rejection shows only as -1
        // in the encoder settings.
        QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordSettingsDone"));
        const QAudioEncoderSettings encoder = commands.recorder()->audioSettings();
        QCOMPARE(encoder.channelCount(), channels);
        QCOMPARE(encoder.sampleRate(), rate);
        QCOMPARE(encoder.bitRate(), bits);
    }

    // A recording into AIFF that ends before any sound arrived (an input that
    // fails to open, as the automatic input does here without a sound
    // server) kills the program in the muxer. The page cannot select AIFF,
    // and raw sound without a container goes to WAV instead.
    void noAiffRecordings()
    {
        QTemporaryDir dir;
        Recorded sink;
        RecorderCommands commands(sink, nullptr);
        commands.initializePlugin(QStringLiteral("init"));
        // An AIFF container is refused with an Error, and the recorder's container format is not
        // switched to it.
        commands.setAudioRecordSettings(QStringLiteral("s"), {{QStringLiteral("container"), QStringLiteral("audio/x-aiff")}});
        QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordSettingsError"));
        QVERIFY(!commands.recorder()->containerFormat().startsWith(QLatin1String("audio/x-aiff")));
        // A null container with a raw codec is accepted; the loop below checks that the recording
        // ends up in a WAV container.
        commands.setAudioRecordSettings(QStringLiteral("s"), {{QStringLiteral("container"), QString()},
                                                              {QStringLiteral("codec"), QStringLiteral("audio/x-raw")}});
        QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordSettingsDone"));
        // Each round records for about 300 ms, stops with state 0, then waits 500 ms for the
        // pipeline to finish. The second round checks that the WAV container still holds after a
        // recording has already ended.
        for (int round = 0; round < 2; ++round) {
            sink.events.clear();
            commands.recordAudio(QStringLiteral("r"), dir.filePath(QStringLiteral("a.wav")));
            QTest::qWait(300);
            commands.setAudioRecordStatus(QStringLiteral("stop"), {{QStringLiteral("state"), 0}});
            QTest::qWait(500);
            QCOMPARE(commands.recorder()->containerFormat(), QStringLiteral("audio/x-wav"));
        }
    }

    // Inputs the recorder does not list are refused and not selected.
    void unlistedInputIsNotSelected()
    {
        Recorded sink;
        RecorderCommands commands(sink, nullptr);
        commands.initializePlugin(QStringLiteral("init"));
        // The input before the attempts is the reference that each refused name must leave
        // unchanged.
        const QString before = commands.recorder()->audioInput();
        // The three names cover an unknown word, a device-style name and a null string. Each must
        // answer Error and leave the selected input as it was.
        for (const QString& input : {QStringLiteral("nothing"), QStringLiteral("alsa:hw:99,99"), QString()}) {
            commands.setAudioRecordSettings(QStringLiteral("s"), {{QStringLiteral("audioInput"), input}});
            QCOMPARE(sink.events.constLast().first, QStringLiteral("setAudioRecordSettingsError"));
            QCOMPARE(commands.recorder()->audioInput(), before);
        }
    }
};

QTEST_GUILESS_MAIN(RecorderCommandsTest)
#include "RecorderCommandsTest.moc"
