#include "MediaCommands.h"

#include "EventData.h"
#include "NumberArgument.h"
#include "PageEventSink.h"
#include "PathsManager.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QUrl>

Q_LOGGING_CATEGORY(lcMedia, "bridge.media")

namespace {

const char kUuidProperty[] = "uuid";
const char kLastStateProperty[] = "lastState";

QUrl mediaUrl(const QMediaContent& media)
{
    return media.request().url();
}

// "QMediaPlayer::" and the enumerator's name, for the log.
QString errorName(QMediaPlayer::Error error)
{
    const QMetaObject& meta = QMediaPlayer::staticMetaObject;
    const QMetaEnum errors = meta.enumerator(meta.indexOfEnumerator("Error"));
    const char* key = errors.valueToKey(error);
    return QStringLiteral("QMediaPlayer::") + QString::fromLatin1(key ? key : "UnknownError");
}

} // namespace

MediaCommands::MediaCommands(PageEventSink& events, QObject* parent)
    : QObject(parent), m_events(events)
{
}

QMediaPlayer* MediaCommands::player()
{
    // Made on first use: setting up the player and its GStreamer back end
    // costs the start about 20 ms, and a fresh player answers exactly as one
    // made at start that was never used.
    if (m_player)
        return m_player;
    m_player = new QMediaPlayer(this);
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
    m_endedUuid.clear();
    m_player->setProperty(kUuidProperty, uuid);
    const QString contents = PathsManager::instance()->get(QStringLiteral("contentsPath"), QString());
    const QUrl resolved = QUrl::fromUserInput(url, contents, QUrl::AssumeLocalFile);
    if (!resolved.isValid() || resolved.isEmpty()) {
        // The player silently ignores play() without media: tell the page
        // instead of leaving its playMedia unanswered.
        qCWarning(lcMedia).noquote() << "playMedia: not a media address:" << url.left(200)
                                     << "uuid:" << uuid;
        emitPlaybackError(QMediaPlayer::ResourceError, QStringLiteral("Not a media address"));
        return;
    }
    m_player->setMedia(resolved);
    m_player->play();
}

bool MediaCommands::applyStatus(const QVariantMap& status, QString* refusedKey)
{
    player();
    const auto refuse = [refusedKey](const char* key) {
        if (refusedKey)
            *refusedKey = QLatin1String(key);
        return false;
    };
    const auto has = [&status](const char* key) { return status.contains(QLatin1String(key)); };
    const auto value = [&status](const char* key) { return status.value(QLatin1String(key)); };

    if (has("state")) {
        const int state = NumberArgument::toInt(value("state"));
        switch (state) {
        case QMediaPlayer::StoppedState: m_player->stop(); break;
        case QMediaPlayer::PlayingState: m_player->play(); break;
        case QMediaPlayer::PausedState: m_player->pause(); break;
        default: break;
        }
        if (int(m_player->state()) != state)
            return refuse("state");
    }
    if (has("playbackRate")) {
        const int rate = NumberArgument::toInt(value("playbackRate"));
        m_player->setPlaybackRate(rate);
        if (!qFuzzyCompare(m_player->playbackRate(), double(rate)))
            return refuse("playbackRate");
    }
    if (has("volume")) {
        const int volume = NumberArgument::toInt(value("volume"));
        m_player->setVolume(volume);
        if (m_player->volume() != volume)
            return refuse("volume");
    }
    if (has("muted")) {
        const bool muted = value("muted").toBool();
        m_player->setMuted(muted);
        if (m_player->isMuted() != muted)
            return refuse("muted");
    }
    if (has("position")) {
        const qint64 position = NumberArgument::toInt64(value("position"));
        m_player->setPosition(position);
        if (m_player->position() != position)
            return refuse("position");
    }
    if (has("notifyInterval")) {
        const int interval = NumberArgument::toInt(value("notifyInterval"));
        m_player->setNotifyInterval(interval);
        if (m_player->notifyInterval() != interval)
            return refuse("notifyInterval");
    }
    return true;
}

void MediaCommands::setMediaStatus(QString uuid, QVariantMap status)
{
    QString refused;
    QVariantMap data = EventData::withUuid(uuid);
    if (applyStatus(status, &refused)) {
        m_events.emitEvent(QStringLiteral("setMediaStatusDone"), data);
        return;
    }
    data.insert(QStringLiteral("errorString"),
                QStringLiteral("The player did not take %1 = %2; later keys were not applied")
                    .arg(refused, status.value(refused).toString().left(100)));
    m_events.emitEvent(QStringLiteral("setMediaStatusError"), data);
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
    m_events.emitEvent(QStringLiteral("mediaStatusDone"), data);
}

void MediaCommands::openVideo(QString uuid, QString url)
{
    Q_UNUSED(url)
    m_events.emitEvent(QStringLiteral("openVideoFinish"), EventData::withUuid(uuid));
}

QVariantMap MediaCommands::playbackData() const
{
    return EventData::withUuid(m_player->property(kUuidProperty).toString());
}

void MediaCommands::emitChanged(const QString& field, const QVariant& value)
{
    QVariantMap data = playbackData();
    data.insert(field, value);
    m_events.emitEvent(QStringLiteral("mediaStatusChanged"), data);
}

void MediaCommands::_mediaPlayerPositionChanged(qlonglong position)
{
    emitChanged(QStringLiteral("position"), qint64(position));
}

void MediaCommands::_mediaPlayerDurationChanged(qlonglong duration)
{
    emitChanged(QStringLiteral("duration"), qint64(duration));
}

void MediaCommands::_mediaPlayerIsSeekableChanged(bool isSeekable)
{
    emitChanged(QStringLiteral("isSeekable"), isSeekable);
}

void MediaCommands::_mediaPlayerBufferStatusChanged(int bufferStatus)
{
    emitChanged(QStringLiteral("bufferStatus"), bufferStatus);
}

void MediaCommands::_mediaPlayerVolumeChanged(double volume)
{
    emitChanged(QStringLiteral("volume"), volume);
}

void MediaCommands::_mediaPlayerMutedChanged(bool muted)
{
    emitChanged(QStringLiteral("muted"), muted);
}

void MediaCommands::_mediaPlayerStateChanged(QMediaPlayer::State state)
{
    const int lastState = m_player->property(kLastStateProperty).toInt();
    if (state == QMediaPlayer::PlayingState && lastState == QMediaPlayer::StoppedState) {
        QVariantMap data = playbackData();
        data.insert(QStringLiteral("currentMedia"), mediaUrl(m_player->currentMedia()));
        m_events.emitEvent(QStringLiteral("playMediaStarted"), data);
    }
    emitChanged(QStringLiteral("state"), int(state));
    if (lastState != QMediaPlayer::StoppedState && state == QMediaPlayer::StoppedState) {
        QVariantMap data = playbackData();
        data.insert(QStringLiteral("currentMedia"), mediaUrl(m_player->currentMedia()));
        data.insert(QStringLiteral("media"), mediaUrl(m_player->media()));
        m_events.emitEvent(QStringLiteral("playMediaDone"), data);
        m_endedUuid = data.value(QStringLiteral("uuid")).toString();
        m_player->setProperty(kUuidProperty, QVariant());
    }
    m_player->setProperty(kLastStateProperty, int(state));
}

void MediaCommands::_mediaPlayerStatusChanged(QMediaPlayer::MediaStatus status)
{
    emitChanged(QStringLiteral("status"), int(status));
}

void MediaCommands::_mediaPlayerCurrentMediaChanged(QMediaContent currentMedia)
{
    emitChanged(QStringLiteral("currentMedia"), mediaUrl(currentMedia));
}

void MediaCommands::_mediaPlayerPlaybackRateChanged(double playbackRate)
{
    emitChanged(QStringLiteral("playbackRate"), playbackRate);
}

void MediaCommands::_mediaPlayerNotifyIntervalChanged(int notifyInterval)
{
    emitChanged(QStringLiteral("notifyInterval"), notifyInterval);
}

void MediaCommands::_mediaPlayerError(QMediaPlayer::Error error)
{
    if (m_player->property(kUuidProperty).toString().isEmpty() && !m_endedUuid.isEmpty())
        m_player->setProperty(kUuidProperty, m_endedUuid);
    qCWarning(lcMedia).noquote() << "Media player error" << errorName(error) << m_player->errorString()
                                 << "uuid:" << m_player->property(kUuidProperty).toString();
    emitPlaybackError(int(error), m_player->errorString());
}

void MediaCommands::emitPlaybackError(int code, const QString& errorString)
{
    QVariantMap data = playbackData();
    data.insert(QStringLiteral("code"), code);
    data.insert(QStringLiteral("errorString"), errorString);
    data.insert(QStringLiteral("currentMedia"), mediaUrl(m_player->currentMedia()));
    data.insert(QStringLiteral("media"), mediaUrl(m_player->media()));
    m_events.emitEvent(QStringLiteral("playMediaError"), data);
    m_endedUuid.clear();
    m_player->setProperty(kUuidProperty, QVariant());
}
