// The recorder family's quality names and its answers around
// initialisation; recording itself is tested end to end with PulseAudio.
#include "PageEventSink.h"
#include "RecorderCommands.h"

#include <QtTest>

namespace {

struct Recorded : PageEventSink {
    QList<QPair<QString, QVariantMap>> events;
    void emitEvent(const QString& name, QVariantMap data) override { events.append({name, data}); }
};

} // namespace

class RecorderCommandsTest : public QObject
{
    Q_OBJECT
private slots:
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
        commands.recordAudio(QStringLiteral("a"), QStringLiteral("x.wav"));
        commands.audioRecordSettings(QStringLiteral("b"));
        commands.setAudioRecordSettings(QStringLiteral("c"), {});
        commands.audioRecordStatus(QStringLiteral("d"));
        commands.setAudioRecordStatus(QStringLiteral("e"), {});
        QStringList names;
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
        commands.initializePlugin(QStringLiteral("i1"));
        QVERIFY(commands.recorder());
        commands.initializePlugin(QStringLiteral("i2"));
        QCOMPARE(sink.events.size(), 2);
        QCOMPARE(sink.events.at(0).first, QStringLiteral("initializePluginDone"));
        QCOMPARE(sink.events.at(1).first, QStringLiteral("initializePluginFail"));
        QCOMPARE(sink.events.at(1).second.value(QStringLiteral("code")).toInt(), 608);
    }
};

QTEST_GUILESS_MAIN(RecorderCommandsTest)
#include "RecorderCommandsTest.moc"
