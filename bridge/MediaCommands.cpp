// SPDX-License-Identifier: Apache-2.0
#include "MediaCommands.h"

#include "EventData.h"
#include "NumberArgument.h"
#include "PageEventSink.h"
#include "PageEvents.h"
#include "PathsManager.h"
#include "PlaybackAudioSink.h"
#include "SoundServer.h"
#include "StatusArguments.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcMedia, "bridge.media")

namespace {

QUrl mediaUrl(const QMediaContent& media)
{
    return media.request().url();
}

} // namespace

MediaCommands::MediaCommands(PageEventSink& events, QObject* parent)
    : QObject(parent)
    , m_events(events)
    , m_playback(events, {PageEvent::playMediaStarted, PageEvent::playMediaDone,
                          PageEvent::playMediaError, PageEvent::mediaStatusChanged})
{
}

QMediaPlayer* MediaCommands::player()
{
    // Made on first use: setting up the player and its GStreamer back end
    // costs the start about 20 ms, and a fresh player answers exactly as one
    // made at start that was never used.
    if (m_player)
        return m_player;
    // The player's audio output is the program's own element, which tries
    // the sound server's sink only when the server answers.
    m_ownAudioOutput = PlaybackAudioSink::useForPlayers() == PlaybackAudioSink::kFactoryName;
    m_player = new QMediaPlayer(this);
    m_playback.setService(m_player);
    connect(m_player, &QMediaPlayer::positionChanged, this, &MediaCommands::_mediaPlayerPositionChanged);
    connect(m_player, &QMediaPlayer::durationChanged, this, &MediaCommands::_mediaPlayerDurationChanged);
    connect(m_player, &QMediaPlayer::seekableChanged, this, &MediaCommands::_mediaPlayerIsSeekableChanged);
    connect(m_player, &QMediaPlayer::bufferStatusChanged, this, &MediaCommands::_mediaPlayerBufferStatusChanged);
    connect(m_player, &QMediaPlayer::volumeChanged, this, &MediaCommands::_mediaPlayerVolumeChanged);
    connect(m_player, &QMediaPlayer::mutedChanged, this, &MediaCommands::_mediaPlayerMutedChanged);
    connect(m_player, &QMediaPlayer::stateChanged, this, &MediaCommands::_mediaPlayerStateChanged);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &MediaCommands::_mediaPlayerStatusChanged);
    connect(m_player, &QMediaPlayer::currentMediaChanged, this, &MediaCommands::_mediaPlayerCurrentMediaChanged);
    connect(m_player, &QMediaPlayer::playbackRateChanged, this, &MediaCommands::_mediaPlayerPlaybackRateChanged);
    connect(m_player, &QMediaPlayer::notifyIntervalChanged, this, &MediaCommands::_mediaPlayerNotifyIntervalChanged);
    connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            &MediaCommands::_mediaPlayerError);
    return m_player;
}

void MediaCommands::playMedia(QString uuid, QString url)
{
    player()->stop();
    m_playback.begin(uuid);
    const QString contents = PathsManager::instance()->get(QStringLiteral("contentsPath"), QString());
    const QUrl resolved = QUrl::fromUserInput(url, contents, QUrl::AssumeLocalFile);
    // A "gst-pipeline:" address is a pipeline description the back end
    // builds as written: a page could write, read or send any file the
    // learner may. Media are files and network resources, never that.
    const bool pipeline = resolved.scheme().compare(QLatin1String("gst-pipeline"), Qt::CaseInsensitive) == 0;
    if (!resolved.isValid() || resolved.isEmpty() || pipeline) {
        // The player silently ignores play() without media: tell the page
        // instead of leaving its playMedia unanswered.
        qCWarning(lcMedia).noquote() << "playMedia: not a media address:" << url.left(200)
                                     << "uuid:" << uuid;
        emitPlaybackError(QMediaPlayer::ResourceError, QStringLiteral("Not a media address"));
        return;
    }
    // When the back end chooses the output itself (the environment named
    // another sink), it must not try the PulseAudio sink without a server.
    if (!m_ownAudioOutput)
        SoundServer::rankPulseAudioElements();
    m_player->setMedia(resolved);
    m_player->play();
}

bool MediaCommands::applyStatus(const QVariantMap& status, QString* refusedKey)
{
    player();
    const StatusArguments arguments(status, refusedKey);

    if (arguments.has("state")) {
        const int state = NumberArgument::toInt(arguments.value("state"));
        switch (state) {
        case QMediaPlayer::StoppedState: m_player->stop(); break;
        case QMediaPlayer::PlayingState: m_player->play(); break;
        case QMediaPlayer::PausedState: m_player->pause(); break;
        default: break;
        }
        if (int(m_player->state()) != state)
            return arguments.refuse("state");
    }
    if (arguments.has("playbackRate")) {
        const int rate = NumberArgument::toInt(arguments.value("playbackRate"));
        // Reverse playback sends the audio sink gap events without a time
        // stamp, which GStreamer's audio sink dereferences and crashes on.
        // A negative rate is refused before it reaches the back end.
        if (rate < 0) {
            qCWarning(lcMedia) << "setMediaStatus: reverse playback is not supported, rate" << rate;
            return arguments.refuse("playbackRate");
        }
        m_player->setPlaybackRate(rate);
        if (!qFuzzyCompare(m_player->playbackRate(), double(rate)))
            return arguments.refuse("playbackRate");
    }
    if (arguments.has("volume")) {
        const int volume = NumberArgument::toInt(arguments.value("volume"));
        m_player->setVolume(volume);
        if (m_player->volume() != volume)
            return arguments.refuse("volume");
    }
    if (arguments.has("muted")) {
        const bool muted = arguments.value("muted").toBool();
        m_player->setMuted(muted);
        if (m_player->isMuted() != muted)
            return arguments.refuse("muted");
    }
    if (arguments.has("position")) {
        const qint64 position = NumberArgument::toInt64(arguments.value("position"));
        m_player->setPosition(position);
        if (m_player->position() != position)
            return arguments.refuse("position");
    }
    if (arguments.has("notifyInterval")) {
        const int interval = NumberArgument::toInt(arguments.value("notifyInterval"));
        m_player->setNotifyInterval(interval);
        if (m_player->notifyInterval() != interval)
            return arguments.refuse("notifyInterval");
    }
    return true;
}

void MediaCommands::setMediaStatus(QString uuid, QVariantMap status)
{
    QString refused;
    QVariantMap data = EventData::withUuid(uuid);
    if (applyStatus(status, &refused)) {
        m_events.emitEvent(PageEvent::setMediaStatusDone, data);
        return;
    }
    data.insert(QStringLiteral("errorString"),
                QStringLiteral("The player did not take %1 = %2; later keys were not applied")
                    .arg(refused, status.value(refused).toString().left(100)));
    m_events.emitEvent(PageEvent::setMediaStatusError, data);
}

void MediaCommands::mediaStatus(QString uuid)
{
    player();
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("position"), qint64(m_player->position()));
    data.insert(QStringLiteral("duration"), qint64(m_player->duration()));
    data.insert(QStringLiteral("bufferStatus"), m_player->bufferStatus());
    data.insert(QStringLiteral("state"), int(m_player->state()));
    data.insert(QStringLiteral("mediaStatus"), int(m_player->mediaStatus()));
    data.insert(QStringLiteral("volume"), m_player->volume());
    data.insert(QStringLiteral("isMuted"), m_player->isMuted());
    data.insert(QStringLiteral("currentMedia"), mediaUrl(m_player->currentMedia()));
    data.insert(QStringLiteral("media"), mediaUrl(m_player->media()));
    data.insert(QStringLiteral("playbackRate"), m_player->playbackRate());
    data.insert(QStringLiteral("isSeekable"), m_player->isSeekable());
    data.insert(QStringLiteral("notifyInterval"), m_player->notifyInterval());
    m_events.emitEvent(PageEvent::mediaStatusDone, data);
}

void MediaCommands::openVideo(QString uuid, QString url)
{
    Q_UNUSED(url)
    m_events.emitEvent(PageEvent::openVideoFinish, EventData::withUuid(uuid));
}

void MediaCommands::_mediaPlayerPositionChanged(qlonglong position)
{
    m_playback.emitChanged(QStringLiteral("position"), qint64(position));
}

void MediaCommands::_mediaPlayerDurationChanged(qlonglong duration)
{
    m_playback.emitChanged(QStringLiteral("duration"), qint64(duration));
}

void MediaCommands::_mediaPlayerIsSeekableChanged(bool isSeekable)
{
    m_playback.emitChanged(QStringLiteral("isSeekable"), isSeekable);
}

void MediaCommands::_mediaPlayerBufferStatusChanged(int bufferStatus)
{
    m_playback.emitChanged(QStringLiteral("bufferStatus"), bufferStatus);
}

void MediaCommands::_mediaPlayerVolumeChanged(double volume)
{
    m_playback.emitChanged(QStringLiteral("volume"), volume);
}

void MediaCommands::_mediaPlayerMutedChanged(bool muted)
{
    m_playback.emitChanged(QStringLiteral("muted"), muted);
}

void MediaCommands::_mediaPlayerStateChanged(QMediaPlayer::State state)
{
    m_playback.stateChanged(int(state), [this](QVariantMap& data, bool done) {
        data.insert(QStringLiteral("currentMedia"), mediaUrl(m_player->currentMedia()));
        if (done)
            data.insert(QStringLiteral("media"), mediaUrl(m_player->media()));
    });
}

void MediaCommands::_mediaPlayerStatusChanged(QMediaPlayer::MediaStatus status)
{
    m_playback.emitChanged(QStringLiteral("status"), int(status));
}

void MediaCommands::_mediaPlayerCurrentMediaChanged(QMediaContent currentMedia)
{
    m_playback.emitChanged(QStringLiteral("currentMedia"), mediaUrl(currentMedia));
}

void MediaCommands::_mediaPlayerPlaybackRateChanged(double playbackRate)
{
    m_playback.emitChanged(QStringLiteral("playbackRate"), playbackRate);
}

void MediaCommands::_mediaPlayerNotifyIntervalChanged(int notifyInterval)
{
    m_playback.emitChanged(QStringLiteral("notifyInterval"), notifyInterval);
}

void MediaCommands::_mediaPlayerError(QMediaPlayer::Error error)
{
    m_playback.adoptEndedOperation();
    qCWarning(lcMedia).noquote() << "Media player error"
                                 << ServiceOperation::errorName(QMediaPlayer::staticMetaObject, error)
                                 << m_player->errorString()
                                 << "uuid:" << m_playback.uuid();
    emitPlaybackError(int(error), m_player->errorString());
}

void MediaCommands::emitPlaybackError(int code, const QString& errorString)
{
    m_playback.emitError(code, errorString,
                         {{QStringLiteral("currentMedia"), mediaUrl(m_player->currentMedia())},
                          {QStringLiteral("media"), mediaUrl(m_player->media())}});
}
