#include "RecorderCommands.h"

#include "EventData.h"
#include "NumberArgument.h"
#include "PageEventSink.h"
#include "PathsManager.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <functional>
#include <QUrl>

Q_LOGGING_CATEGORY(lcRecorder, "bridge.recorder")

namespace {

const char kUuidProperty[] = "uuid";
const char kLastStateProperty[] = "lastState";

// "QMediaRecorder::" and the enumerator's name, for the log.
QString errorName(QMediaRecorder::Error error)
{
    const QMetaObject& meta = QMediaRecorder::staticMetaObject;
    const QMetaEnum errors = meta.enumerator(meta.indexOfEnumerator("Error"));
    const char* key = errors.valueToKey(error);
    return QStringLiteral("QMediaRecorder::") + QString::fromLatin1(key ? key : "UnknownError");
}

QStringList descriptions(const QStringList& names, const std::function<QString(const QString&)>& describe)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString& name : names)
        out.append(describe(name));
    return out;
}

} // namespace

RecorderCommands::RecorderCommands(PageEventSink& events, QObject* parent)
    : QObject(parent), m_events(events)
{
}

QMultimedia::EncodingQuality RecorderCommands::qualityFromName(const QString& name)
{
    const QString key = name.toLower();
    if (key == QLatin1String("verylow"))
        return QMultimedia::VeryLowQuality;
    if (key == QLatin1String("low"))
        return QMultimedia::LowQuality;
    if (key == QLatin1String("normal"))
        return QMultimedia::NormalQuality;
    if (key == QLatin1String("high"))
        return QMultimedia::HighQuality;
    if (key == QLatin1String("veryhigh"))
        return QMultimedia::VeryHighQuality;
    qCWarning(lcRecorder).noquote() << "Unhandled encoding quality:" << name.left(200);
    return QMultimedia::HighQuality;
}

void RecorderCommands::initializePlugin(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    if (m_recorder) {
        data.insert(QStringLiteral("code"), 608);
        m_events.emitEvent(QStringLiteral("initializePluginFail"), data);
        return;
    }
    m_recorder = new QAudioRecorder(this);
    connect(m_recorder, &QMediaRecorder::durationChanged, this, &RecorderCommands::_audioRecorderDurationChanged);
    connect(m_recorder, &QMediaRecorder::volumeChanged, this, &RecorderCommands::_audioRecorderVolumeChanged);
    connect(m_recorder, &QMediaRecorder::mutedChanged, this, &RecorderCommands::_audioRecorderMutedChanged);
    connect(m_recorder, &QMediaRecorder::stateChanged, this, &RecorderCommands::_audioRecorderStateChanged);
    connect(m_recorder, &QMediaRecorder::statusChanged, this, &RecorderCommands::_audioRecorderStatusChanged);
    connect(m_recorder, &QAudioRecorder::audioInputChanged, this,
            &RecorderCommands::_audioRecorderAudioInputChanged);
    connect(m_recorder, &QAudioRecorder::availableAudioInputsChanged, this,
            &RecorderCommands::_audioRecorderAvailableAudioInputsChanged);
    connect(m_recorder, QOverload<bool>::of(&QMediaRecorder::availabilityChanged), this,
            &RecorderCommands::_audioRecorderAvailabilityChanged);
    connect(m_recorder, QOverload<QMediaRecorder::Error>::of(&QMediaRecorder::error), this,
            &RecorderCommands::_audioRecorderError);
    m_events.emitEvent(QStringLiteral("initializePluginDone"), data);
}

void RecorderCommands::recordAudio(QString uuid, QString url)
{
    if (!m_recorder) {
        QVariantMap data = EventData::withUuid(uuid);
        data.insert(QStringLiteral("code"), int(QMediaRecorder::ResourceError));
        data.insert(QStringLiteral("errorString"),
                    QStringLiteral("The audio recorder is not initialised: initialise the AudioRecorder plugin first"));
        data.insert(QStringLiteral("outputLocation"), QUrl());
        m_events.emitEvent(QStringLiteral("recordAudioError"), data);
        return;
    }
    m_recorder->stop();
    m_endedUuid.clear();
    m_recorder->setProperty(kUuidProperty, uuid);
    const QString contents = PathsManager::instance()->get(QStringLiteral("contentsPath"), QString());
    m_recorder->setOutputLocation(QUrl::fromUserInput(url, contents, QUrl::AssumeLocalFile));
    m_recorder->record();
}

void RecorderCommands::audioRecordSettings(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    if (!m_recorder) {
        data.insert(QStringLiteral("defaultAudioInput"), QString());
        data.insert(QStringLiteral("audioInput"), QString());
        data.insert(QStringLiteral("codec"), QString());
        data.insert(QStringLiteral("container"), QString());
        data.insert(QStringLiteral("isAvailable"), false);
        for (const char* list : {"codecs", "codecDescriptions", "containers", "containerDescriptions",
                                 "audioInputs", "audioInputsDescriptions"})
            data.insert(QLatin1String(list), QStringList());
        m_events.emitEvent(QStringLiteral("audioRecordSettingsDone"), data);
        return;
    }
    QAudioRecorder* recorder = m_recorder;
    const QStringList codecs = recorder->supportedAudioCodecs();
    const QStringList containers = recorder->supportedContainers();
    const QStringList inputs = recorder->audioInputs();
    data.insert(QStringLiteral("defaultAudioInput"), recorder->defaultAudioInput());
    data.insert(QStringLiteral("audioInput"), recorder->audioInput());
    data.insert(QStringLiteral("codec"), recorder->audioSettings().codec());
    data.insert(QStringLiteral("container"), recorder->containerFormat());
    data.insert(QStringLiteral("isAvailable"), recorder->isAvailable());
    data.insert(QStringLiteral("codecs"), codecs);
    data.insert(QStringLiteral("codecDescriptions"),
                descriptions(codecs, [recorder](const QString& c) { return recorder->audioCodecDescription(c); }));
    data.insert(QStringLiteral("containers"), containers);
    data.insert(QStringLiteral("containerDescriptions"),
                descriptions(containers, [recorder](const QString& c) { return recorder->containerDescription(c); }));
    data.insert(QStringLiteral("audioInputs"), inputs);
    data.insert(QStringLiteral("audioInputsDescriptions"),
                descriptions(inputs, [recorder](const QString& i) { return recorder->audioInputDescription(i); }));
    m_events.emitEvent(QStringLiteral("audioRecordSettingsDone"), data);
}

bool RecorderCommands::applySettings(const QVariantMap& settings)
{
    const auto has = [&settings](const char* key) { return settings.contains(QLatin1String(key)); };
    const auto value = [&settings](const char* key) { return settings.value(QLatin1String(key)); };

    if (has("container")) {
        const QString container = value("container").toString();
        m_recorder->setContainerFormat(container);
        // The backend keeps any name it is given; one it cannot write is
        // refused here rather than failing the next recording.
        const QStringList supported = m_recorder->supportedContainers();
        if (m_recorder->containerFormat() != container
            || (!supported.isEmpty() && !container.isEmpty() && !supported.contains(container)))
            return false;
    }
    if (has("audioInput")) {
        const QString input = value("audioInput").toString();
        m_recorder->setAudioInput(input);
        const QStringList inputs = m_recorder->audioInputs();
        if (m_recorder->audioInput() != input || (!input.isEmpty() && !inputs.contains(input)))
            return false;
    }
    // Encoder settings are handed back even when none of them changes.
    QAudioEncoderSettings encoder = m_recorder->audioSettings();
    if (has("codec"))
        encoder.setCodec(value("codec").toString());
    if (has("quality"))
        encoder.setQuality(qualityFromName(value("quality").toString()));
    if (has("bitRate"))
        encoder.setBitRate(NumberArgument::toInt(value("bitRate")));
    if (has("channelCount"))
        encoder.setChannelCount(NumberArgument::toInt(value("channelCount")));
    if (has("sampleRate"))
        encoder.setSampleRate(NumberArgument::toInt(value("sampleRate")));
    m_recorder->setAudioSettings(encoder);
    return true;
}

void RecorderCommands::setAudioRecordSettings(QString uuid, QVariantMap settings)
{
    const bool applied = m_recorder && applySettings(settings);
    m_events.emitEvent(applied ? QStringLiteral("setAudioRecordSettingsDone")
                               : QStringLiteral("setAudioRecordSettingsError"),
                       EventData::withUuid(uuid));
}

void RecorderCommands::audioRecordStatus(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("duration"), m_recorder ? qint64(m_recorder->duration()) : qint64(0));
    data.insert(QStringLiteral("state"), m_recorder ? int(m_recorder->state()) : int(QMediaRecorder::StoppedState));
    data.insert(QStringLiteral("status"),
                m_recorder ? int(m_recorder->status()) : int(QMediaRecorder::UnavailableStatus));
    data.insert(QStringLiteral("volume"), m_recorder ? double(m_recorder->volume()) : 0.0);
    data.insert(QStringLiteral("isMuted"), m_recorder ? m_recorder->isMuted() : false);
    data.insert(QStringLiteral("outputLocation"), m_recorder ? m_recorder->outputLocation() : QUrl());
    m_events.emitEvent(QStringLiteral("audioRecordStatusDone"), data);
}

bool RecorderCommands::applyStatus(const QVariantMap& status)
{
    const auto has = [&status](const char* key) { return status.contains(QLatin1String(key)); };
    const auto value = [&status](const char* key) { return status.value(QLatin1String(key)); };

    if (has("state")) {
        const int state = NumberArgument::toInt(value("state"));
        switch (state) {
        case QMediaRecorder::StoppedState: m_recorder->stop(); break;
        case QMediaRecorder::RecordingState: m_recorder->record(); break;
        case QMediaRecorder::PausedState: m_recorder->pause(); break;
        default: break;
        }
        if (int(m_recorder->state()) != state)
            return false;
    }
    if (has("volume")) {
        const int volume = NumberArgument::toInt(value("volume"));
        m_recorder->setVolume(volume);
        if (!qFuzzyCompare(m_recorder->volume(), qreal(volume)))
            return false;
    }
    if (has("muted")) {
        const bool muted = value("muted").toBool();
        m_recorder->setMuted(muted);
        if (m_recorder->isMuted() != muted)
            return false;
    }
    return true;
}

void RecorderCommands::setAudioRecordStatus(QString uuid, QVariantMap status)
{
    const bool applied = m_recorder && applyStatus(status);
    m_events.emitEvent(applied ? QStringLiteral("setAudioRecordStatusDone")
                               : QStringLiteral("setAudioRecordStatusError"),
                       EventData::withUuid(uuid));
}

QVariantMap RecorderCommands::recordingData() const
{
    return EventData::withUuid(m_recorder->property(kUuidProperty).toString());
}

void RecorderCommands::emitStatusChanged(const QString& field, const QVariant& value)
{
    QVariantMap data = recordingData();
    data.insert(field, value);
    m_events.emitEvent(QStringLiteral("audioRecordStatusChanged"), data);
}

void RecorderCommands::emitSettingsChanged(const QString& field, const QVariant& value)
{
    QVariantMap data;
    data.insert(field, value);
    m_events.emitEvent(QStringLiteral("audioRecordSettingsChanged"), data);
}

void RecorderCommands::_audioRecorderDurationChanged(qlonglong duration)
{
    emitStatusChanged(QStringLiteral("duration"), qint64(duration));
}

void RecorderCommands::_audioRecorderVolumeChanged(double volume)
{
    emitStatusChanged(QStringLiteral("volume"), volume);
}

void RecorderCommands::_audioRecorderMutedChanged(bool muted)
{
    emitStatusChanged(QStringLiteral("muted"), muted);
}

void RecorderCommands::_audioRecorderStateChanged(QMediaRecorder::State state)
{
    const int lastState = m_recorder->property(kLastStateProperty).toInt();
    if (state == QMediaRecorder::RecordingState && lastState == QMediaRecorder::StoppedState) {
        QVariantMap data = recordingData();
        data.insert(QStringLiteral("outputLocation"), m_recorder->outputLocation());
        m_events.emitEvent(QStringLiteral("recordAudioStarted"), data);
    }
    emitStatusChanged(QStringLiteral("state"), int(state));
    if (lastState != QMediaRecorder::StoppedState && state == QMediaRecorder::StoppedState) {
        QVariantMap data = recordingData();
        data.insert(QStringLiteral("outputLocation"), m_recorder->outputLocation());
        m_events.emitEvent(QStringLiteral("recordAudioDone"), data);
        m_endedUuid = data.value(QStringLiteral("uuid")).toString();
        m_recorder->setProperty(kUuidProperty, QVariant());
    }
    m_recorder->setProperty(kLastStateProperty, int(state));
}

void RecorderCommands::_audioRecorderStatusChanged(QMediaRecorder::Status status)
{
    emitStatusChanged(QStringLiteral("status"), int(status));
}

void RecorderCommands::_audioRecorderAudioInputChanged(QString input)
{
    emitSettingsChanged(QStringLiteral("audioInput"), input);
}

void RecorderCommands::_audioRecorderAvailableAudioInputsChanged()
{
    emitSettingsChanged(QStringLiteral("audioInputs"), m_recorder->audioInputs());
}

void RecorderCommands::_audioRecorderAvailabilityChanged(bool available)
{
    emitSettingsChanged(QStringLiteral("isAvailable"), available);
}

void RecorderCommands::_audioRecorderError(QMediaRecorder::Error error)
{
    if (m_recorder->property(kUuidProperty).toString().isEmpty() && !m_endedUuid.isEmpty())
        m_recorder->setProperty(kUuidProperty, m_endedUuid);
    qCWarning(lcRecorder).noquote() << "Audio recorder error" << errorName(error) << m_recorder->errorString()
                                    << "uuid:" << m_recorder->property(kUuidProperty).toString();
    QVariantMap data = recordingData();
    data.insert(QStringLiteral("code"), int(error));
    data.insert(QStringLiteral("errorString"), m_recorder->errorString());
    data.insert(QStringLiteral("outputLocation"), m_recorder->outputLocation());
    m_events.emitEvent(QStringLiteral("recordAudioError"), data);
    m_endedUuid.clear();
    m_recorder->setProperty(kUuidProperty, QVariant());
}
