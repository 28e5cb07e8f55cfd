// SPDX-License-Identifier: Apache-2.0
#include "RecorderCommands.h"

#include "AudioInputSources.h"
#include "EventData.h"
#include "NumberArgument.h"
#include "PageEventSink.h"
#include "PageEvents.h"
#include "PathsManager.h"
#include "StatusArguments.h"

#include <QLoggingCategory>
#include <QTimer>

#include <functional>
#include <QUrl>

Q_LOGGING_CATEGORY(lcRecorder, "bridge.recorder")

namespace {

QString errorName(QMediaRecorder::Error error)
{
    return ServiceOperation::errorName(QMediaRecorder::staticMetaObject, error);
}

// Bounds of the encoder numbers the page may set: what the sound server
// takes (it has at most 32 channels and rates up to 384 kHz) and what real
// recordings use. Rates far below 8 kHz reach the server as they are and
// can end its connection, and a count or rate of 0 reaches the muxers,
// some of which divide by it.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannelCount = 32;
constexpr int kMaxBitRate = 100000000;

// A recording whose input delivered nothing for this long is not stopped but
// set aside. A working input reports sound many times a second, and the
// recorder reports its duration about once a second.
constexpr qint64 kQuietInputMs = 3000;
// How long a stop waits for the source of a recording that has not
// delivered to pause. A sound server answers in milliseconds; one that does
// not within this time hangs.
constexpr int kSourcePauseMs = 500;

// An encoder number from the page, or -1 (the back end chooses) for a value
// outside [min, max].
int encoderNumber(const QVariant& value, int min, int max)
{
    const int number = NumberArgument::toInt(value);
    return number >= min && number <= max ? number : -1;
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
    : QObject(parent)
    , m_events(events)
    , m_recording(events, {PageEvent::recordAudioStarted, PageEvent::recordAudioDone,
                           PageEvent::recordAudioError, PageEvent::audioRecordStatusChanged})
{
    // A recording that ends without telling (the back end does not always
    // report the end of a recording it finishes from paused) does not keep
    // the next one waiting for long.
    m_pendingTimer.setSingleShot(true);
    m_pendingTimer.setInterval(3000);
    connect(&m_pendingTimer, &QTimer::timeout, this, &RecorderCommands::startPendingRecording);
}

RecorderCommands::~RecorderCommands()
{
    // The recorder, a child, would stop itself when deleted; it is stopped
    // here instead, the safe way, with nobody left to tell.
    if (m_recorder) {
        m_recorder->disconnect(this);
        stopRecorder(false);
    }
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
        data.insert(QStringLiteral("code"), ShellCode::PluginAlreadyInitialised);
        data.insert(QStringLiteral("errorString"), QStringLiteral("The AudioRecorder plugin is already initialised"));
        m_events.emitEvent(PageEvent::initializePluginFail, data);
        return;
    }
    m_recorder = new QAudioRecorder(this);
    m_recording.setService(m_recorder);
    connectRecorder();
    m_events.emitEvent(PageEvent::initializePluginDone, data);
}

void RecorderCommands::connectRecorder()
{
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
}

void RecorderCommands::replaceBrokenBackend()
{
    if (!m_backendBroken)
        return;
    m_backendBroken = false;
    // Whatever the broken recorder still claims to record has failed: end it
    // the usual way, so the page sees the recording end.
    if (m_recorder->state() != QMediaRecorder::StoppedState) {
        QAudioRecorder* before = m_recorder;
        stopRecorder();
        if (m_recorder != before)
            return; // set aside and replaced already
    }
    QAudioRecorder* broken = m_recorder;
    takeOverFrom(broken);
    broken->deleteLater();
    qCInfo(lcRecorder) << "Audio recorder back end replaced after a failed recording";
}

QAudioRecorder* RecorderCommands::takeOverFrom(QAudioRecorder* model)
{
    model->disconnect(this);
    // A fresh recorder with everything the page set or may read back. Its
    // volume element does not exist yet, so volume and mute only store values.
    QAudioRecorder* fresh = new QAudioRecorder(this);
    fresh->setAudioInput(model->audioInput());
    fresh->setContainerFormat(model->containerFormat());
    fresh->setAudioSettings(model->audioSettings());
    fresh->setVolume(model->volume());
    fresh->setMuted(model->isMuted());
    fresh->setOutputLocation(model->outputLocation());
    m_recording.moveTo(fresh);
    m_recorder = fresh;
    m_source.reset();
    m_sinceSound.invalidate();
    m_soundUpTo = -1;
    connectRecorder();
    return fresh;
}

bool RecorderCommands::inputHasGoneQuiet() const
{
    return m_recorder->state() == QMediaRecorder::RecordingState && m_sinceSound.isValid()
        && m_sinceSound.elapsed() >= kQuietInputMs;
}

void RecorderCommands::setAsideQuietRecorder(qint64 quietMs, const CaptureSource::Pause& pausing)
{
    QAudioRecorder* quiet = m_recorder;
    const QUrl output = quiet->outputLocation();
    takeOverFrom(quiet);
    // Not a child any more: deleting it, here or when the program ends,
    // would wait for its input as stopping does.
    quiet->setParent(nullptr);
    if (!pausing.isDone()) {
        // Its source is pausing; once it has, the stop goes through.
        auto* poll = new QTimer(quiet);
        poll->setInterval(200);
        connect(poll, &QTimer::timeout, quiet, [quiet, poll, pausing] {
            if (!pausing.isDone())
                return;
            poll->stop();
            if (quiet->state() != QMediaRecorder::StoppedState)
                quiet->stop();
            else
                quiet->deleteLater();
        });
        poll->start();
    } else {
        // The back end repeats the last duration while nothing arrives; a
        // longer one means sound arrived and the stop goes through.
        const qint64 heard = quiet->duration();
        connect(quiet, &QMediaRecorder::durationChanged, quiet, [quiet, heard](qint64 duration) {
            if (duration > heard && quiet->state() != QMediaRecorder::StoppedState)
                quiet->stop();
        });
    }
    connect(quiet, &QMediaRecorder::stateChanged, quiet, [quiet](QMediaRecorder::State state) {
        if (state == QMediaRecorder::StoppedState)
            quiet->deleteLater();
    });
    const QString reason = QStringLiteral("The audio input delivered no sound for %1 ms; the recording was abandoned")
                               .arg(quietMs);
    qCWarning(lcRecorder).noquote() << "Audio recorder error" << errorName(QMediaRecorder::ResourceError) << reason
                                    << "uuid:" << m_recording.uuid();
    m_recording.abandon(int(QMediaRecorder::ResourceError), reason, {{QStringLiteral("outputLocation"), output}});
}

QAudioRecorder* RecorderCommands::usableRecorder()
{
    if (m_recorder)
        replaceBrokenBackend();
    return m_recorder;
}

void RecorderCommands::recordAudio(QString uuid, QString url)
{
    if (!usableRecorder()) {
        QVariantMap data = EventData::withUuid(uuid);
        data.insert(QStringLiteral("code"), int(QMediaRecorder::ResourceError));
        data.insert(QStringLiteral("errorString"),
                    QStringLiteral("The audio recorder is not initialised: initialise the AudioRecorder plugin first"));
        data.insert(QStringLiteral("outputLocation"), QUrl());
        m_events.emitEvent(PageEvent::recordAudioError, data);
        return;
    }
    stopRecorder();
    if (m_recorder->status() == QMediaRecorder::FinalizingStatus) {
        // The recording before is still being written out (it was paused);
        // this one starts once that one has ended and been reported.
        if (!m_pendingUuid.isEmpty())
            emitNotStarted(m_pendingUuid, m_pendingUrl);
        m_pendingUuid = uuid;
        m_pendingUrl = url;
        m_pendingTimer.start();
        return;
    }
    startRecording(uuid, url);
}

void RecorderCommands::startPendingRecording()
{
    m_pendingTimer.stop();
    if (m_pendingUuid.isEmpty() || !usableRecorder())
        return;
    const QString uuid = m_pendingUuid;
    const QString url = m_pendingUrl;
    m_pendingUuid.clear();
    m_pendingUrl.clear();
    if (m_recorder->state() != QMediaRecorder::StoppedState)
        stopRecorder();
    startRecording(uuid, url);
}

void RecorderCommands::emitNotStarted(const QString& uuid, const QString& url)
{
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("code"), int(QMediaRecorder::ResourceError));
    data.insert(QStringLiteral("errorString"),
                QStringLiteral("A later recording replaced this one before it started"));
    const QString contents = PathsManager::instance()->get(QStringLiteral("contentsPath"), QString());
    data.insert(QStringLiteral("outputLocation"), QUrl::fromUserInput(url, contents, QUrl::AssumeLocalFile));
    m_events.emitEvent(PageEvent::recordAudioError, data);
}

void RecorderCommands::startRecording(const QString& uuid, const QString& url)
{
    m_recording.begin(uuid);
    const QString contents = PathsManager::instance()->get(QStringLiteral("contentsPath"), QString());
    m_recorder->setOutputLocation(QUrl::fromUserInput(url, contents, QUrl::AssumeLocalFile));
    avoidUnsafeContainer();
    if (!hasUsableInput()) {
        qCWarning(lcRecorder).noquote() << "Audio recorder error" << errorName(QMediaRecorder::ResourceError)
                                        << noInputMessage() << "uuid:" << uuid;
        m_recording.emitError(int(QMediaRecorder::ResourceError), noInputMessage(),
                              {{QStringLiteral("outputLocation"), m_recorder->outputLocation()}});
        return;
    }
    startRecorder(QMediaRecorder::RecordingState);
}

void RecorderCommands::startRecorder(QMediaRecorder::State state)
{
    const auto start = [this, state] {
        if (state == QMediaRecorder::PausedState)
            m_recorder->pause();
        else
            m_recorder->record();
    };
    if (m_recorder->state() != QMediaRecorder::StoppedState) {
        start();
        return;
    }
    m_source.catchWhile(start);
}

bool RecorderCommands::hasDelivered() const
{
    return !m_source.isValid() || m_recorder->duration() > 0;
}

CaptureSource::Pause RecorderCommands::wakeSilentSource()
{
    if (m_recorder->state() == QMediaRecorder::StoppedState || hasDelivered())
        return {};
    return m_source.pause(kSourcePauseMs);
}

void RecorderCommands::stopRecorder(bool mayReplace)
{
    if (inputHasGoneQuiet()) {
        if (mayReplace)
            setAsideQuietRecorder(m_sinceSound.elapsed());
        else
            m_recorder->setParent(nullptr);
        return;
    }
    // The back end ends a recording by sending end-of-stream through the
    // pipeline before it sets it playing again. A paused live source holds
    // the lock that event needs until sound flows, which can take a minute
    // or never happen: the interface thread would wait that long. Resuming
    // first lets the event through; the page is not told of the moment of
    // recording in between. One that has not delivered yet would only start
    // waiting for its first sound again; its source is woken instead.
    if (m_recorder->state() == QMediaRecorder::PausedState && hasDelivered()) {
        m_resumingToStop = true;
        m_recorder->record();
        m_resumingToStop = false;
    }
    const CaptureSource::Pause woken = wakeSilentSource();
    if (!woken.isDone()) {
        if (mayReplace)
            setAsideQuietRecorder(m_sinceSound.isValid() ? m_sinceSound.elapsed() : 0, woken);
        else
            m_recorder->setParent(nullptr);
        return;
    }
    m_recorder->stop();
}

bool RecorderCommands::isUnsafeContainer(const QString& container)
{
    // The AIFF muxer divides by the channel count it has not yet been told
    // when a recording ends before the input delivered any sound (an input
    // that fails to open): the whole program dies of it.
    return container.startsWith(QLatin1String("audio/x-aiff"));
}

void RecorderCommands::avoidUnsafeContainer()
{
    // Without a container the back end takes the first one that fits the
    // codec, which for raw sound is AIFF, and it keeps that choice as the
    // container from then on; WAV holds the same sound.
    const QString container = m_recorder->containerFormat();
    if (isUnsafeContainer(container)
        || (container.isEmpty() && m_recorder->audioSettings().codec() == QLatin1String("audio/x-raw")))
        m_recorder->setContainerFormat(QStringLiteral("audio/x-wav"));
}

bool RecorderCommands::hasUsableInput() const
{
    const QString input = m_recorder->audioInput();
    return !input.isEmpty() && m_recorder->audioInputs().contains(input) && AudioInputSources::canCapture(input);
}

QString RecorderCommands::noInputMessage() const
{
    const QString input = m_recorder->audioInput();
    if (input.isEmpty())
        return QStringLiteral("No audio input is available");
    if (m_recorder->audioInputs().contains(input)) {
        const QString problem = AudioInputSources::captureProblem(input);
        if (!problem.isEmpty())
            return QStringLiteral("The audio input %1 cannot be recorded: %2").arg(input, problem);
    }
    return QStringLiteral("The audio input is not available: ") + input;
}

void RecorderCommands::audioRecordSettings(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    if (!usableRecorder()) {
        data.insert(QStringLiteral("defaultAudioInput"), QString());
        data.insert(QStringLiteral("audioInput"), QString());
        data.insert(QStringLiteral("codec"), QString());
        data.insert(QStringLiteral("container"), QString());
        data.insert(QStringLiteral("isAvailable"), false);
        for (const char* list : {"codecs", "codecDescriptions", "containers", "containerDescriptions",
                                 "audioInputs", "audioInputsDescriptions"})
            data.insert(QLatin1String(list), QStringList());
        m_events.emitEvent(PageEvent::audioRecordSettingsDone, data);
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
    m_events.emitEvent(PageEvent::audioRecordSettingsDone, data);
}

bool RecorderCommands::applySettings(const QVariantMap& settings, QString* refusedKey)
{
    const StatusArguments arguments(settings, refusedKey);

    if (arguments.has("container")) {
        const QString container = arguments.value("container").toString();
        if (isUnsafeContainer(container))
            return false;
        m_recorder->setContainerFormat(container);
        // The backend keeps any name it is given; one it cannot write is
        // refused here rather than failing the next recording.
        const QStringList supported = m_recorder->supportedContainers();
        if (m_recorder->containerFormat() != container
            || (!supported.isEmpty() && !container.isEmpty() && !supported.contains(container)))
            return arguments.refuse("container");
    }
    if (arguments.has("audioInput")) {
        // Only a listed input is selected: the back end records an input it
        // cannot open from a stand-in source of random data, which crashes
        // some muxers.
        const QString input = arguments.value("audioInput").toString();
        if (!m_recorder->audioInputs().contains(input))
            return arguments.refuse("audioInput");
        m_recorder->setAudioInput(input);
        if (m_recorder->audioInput() != input)
            return arguments.refuse("audioInput");
    }
    // Encoder settings are handed back even when none of them changes.
    QAudioEncoderSettings encoder = m_recorder->audioSettings();
    if (arguments.has("codec"))
        encoder.setCodec(arguments.value("codec").toString());
    if (arguments.has("quality"))
        encoder.setQuality(qualityFromName(arguments.value("quality").toString()));
    if (arguments.has("bitRate"))
        encoder.setBitRate(encoderNumber(arguments.value("bitRate"), 1, kMaxBitRate));
    if (arguments.has("channelCount"))
        encoder.setChannelCount(encoderNumber(arguments.value("channelCount"), 1, kMaxChannelCount));
    if (arguments.has("sampleRate"))
        encoder.setSampleRate(encoderNumber(arguments.value("sampleRate"), kMinSampleRate, kMaxSampleRate));
    m_recorder->setAudioSettings(encoder);
    return true;
}

void RecorderCommands::setAudioRecordSettings(QString uuid, QVariantMap settings)
{
    QString refused;
    const bool usable = usableRecorder();
    if (usable && applySettings(settings, &refused)) {
        m_events.emitEvent(PageEvent::setAudioRecordSettingsDone, EventData::withUuid(uuid));
        return;
    }
    m_events.emitEvent(PageEvent::setAudioRecordSettingsError, refusal(uuid, usable, refused, settings));
}

void RecorderCommands::audioRecordStatus(QString uuid)
{
    usableRecorder();
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("duration"), m_recorder ? qint64(m_recorder->duration()) : qint64(0));
    data.insert(QStringLiteral("state"), m_recorder ? int(m_recorder->state()) : int(QMediaRecorder::StoppedState));
    data.insert(QStringLiteral("status"),
                m_recorder ? int(m_recorder->status()) : int(QMediaRecorder::UnavailableStatus));
    data.insert(QStringLiteral("volume"), m_recorder ? double(m_recorder->volume()) : 0.0);
    data.insert(QStringLiteral("isMuted"), m_recorder ? m_recorder->isMuted() : false);
    data.insert(QStringLiteral("outputLocation"), m_recorder ? m_recorder->outputLocation() : QUrl());
    m_events.emitEvent(PageEvent::audioRecordStatusDone, data);
}

bool RecorderCommands::applyStatus(const QVariantMap& status, QString* refusedKey)
{
    const StatusArguments arguments(status, refusedKey);

    if (arguments.has("state")) {
        const int state = NumberArgument::toInt(arguments.value("state"));
        // Recording or pausing from stopped builds a capture pipeline; without
        // an input it cannot open, the state stays stopped and the read-back
        // below fails.
        const bool starts = m_recorder->state() == QMediaRecorder::StoppedState;
        if (starts && (state == QMediaRecorder::RecordingState || state == QMediaRecorder::PausedState))
            avoidUnsafeContainer();
        switch (state) {
        case QMediaRecorder::StoppedState: stopRecorder(); break;
        case QMediaRecorder::RecordingState:
            if (!starts || hasUsableInput())
                startRecorder(QMediaRecorder::RecordingState);
            break;
        case QMediaRecorder::PausedState:
            if (!starts || hasUsableInput())
                startRecorder(QMediaRecorder::PausedState);
            break;
        default: break;
        }
        if (int(m_recorder->state()) != state)
            return arguments.refuse("state");
    }
    // A step above may have broken the back end; the next ones go to a
    // working one.
    usableRecorder();
    if (arguments.has("volume")) {
        const int volume = NumberArgument::toInt(arguments.value("volume"));
        m_recorder->setVolume(volume);
        if (!qFuzzyCompare(m_recorder->volume(), qreal(volume)))
            return arguments.refuse("volume");
    }
    usableRecorder();
    if (arguments.has("muted")) {
        const bool muted = arguments.value("muted").toBool();
        m_recorder->setMuted(muted);
        if (m_recorder->isMuted() != muted)
            return arguments.refuse("muted");
    }
    return true;
}

void RecorderCommands::setAudioRecordStatus(QString uuid, QVariantMap status)
{
    QString refused;
    const bool usable = usableRecorder();
    if (usable && applyStatus(status, &refused)) {
        m_events.emitEvent(PageEvent::setAudioRecordStatusDone, EventData::withUuid(uuid));
        return;
    }
    m_events.emitEvent(PageEvent::setAudioRecordStatusError, refusal(uuid, usable, refused, status));
}

QVariantMap RecorderCommands::refusal(const QString& uuid, bool usable, const QString& refusedKey,
                                      const QVariantMap& values) const
{
    QVariantMap data = EventData::withUuid(uuid);
    QString reason;
    if (!usable)
        reason = QStringLiteral("The audio recorder is not initialised: send initializePlugin(\"AudioRecorder\") first");
    else
        reason = QStringLiteral("The recorder did not take %1 = %2; later keys were not applied")
                     .arg(refusedKey, values.value(refusedKey).toString().left(200));
    data.insert(QStringLiteral("errorString"), reason);
    return data;
}

void RecorderCommands::emitSettingsChanged(const QString& field, const QVariant& value)
{
    QVariantMap data;
    data.insert(field, value);
    m_events.emitEvent(PageEvent::audioRecordSettingsChanged, data);
}

void RecorderCommands::_audioRecorderDurationChanged(qlonglong duration)
{
    // The back end repeats the last duration while nothing arrives.
    if (duration > m_soundUpTo) {
        m_soundUpTo = duration;
        m_sinceSound.start();
    }
    m_recording.emitChanged(QStringLiteral("duration"), qint64(duration));
}

void RecorderCommands::_audioRecorderVolumeChanged(double volume)
{
    m_recording.emitChanged(QStringLiteral("volume"), volume);
}

void RecorderCommands::_audioRecorderMutedChanged(bool muted)
{
    m_recording.emitChanged(QStringLiteral("muted"), muted);
}

void RecorderCommands::_audioRecorderStateChanged(QMediaRecorder::State state)
{
    // A recording (or a resumed one) gets time to deliver its first sound.
    m_soundUpTo = -1;
    if (state == QMediaRecorder::RecordingState)
        m_sinceSound.start();
    else
        m_sinceSound.invalidate();
    if (m_resumingToStop)
        return;
    m_recording.stateChanged(int(state), [this](QVariantMap& data, bool) {
        data.insert(QStringLiteral("outputLocation"), m_recorder->outputLocation());
    });
    // A recording asked for while the previous one was being finished.
    if (state == QMediaRecorder::StoppedState && !m_pendingUuid.isEmpty())
        QTimer::singleShot(0, this, &RecorderCommands::startPendingRecording);
}

void RecorderCommands::_audioRecorderStatusChanged(QMediaRecorder::Status status)
{
    if (m_resumingToStop)
        return;
    m_recording.emitChanged(QStringLiteral("status"), int(status));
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
    // The back end can keep a pointer into a pipeline it failed to build and
    // crash on the next volume or mute change; it is replaced before any
    // further use (see replaceBrokenBackend).
    m_backendBroken = true;
    m_recording.adoptEndedOperation();
    qCWarning(lcRecorder).noquote() << "Audio recorder error" << errorName(error) << m_recorder->errorString()
                                    << "uuid:" << m_recording.uuid();
    m_recording.emitError(int(error), m_recorder->errorString(),
                          {{QStringLiteral("outputLocation"), m_recorder->outputLocation()}});
}
