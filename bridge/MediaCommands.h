// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMediaContent>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "ServiceOperation.h"

class PageEventSink;

// Media playback for the page: one native player, alive as long as this
// family, playing one file or network resource at a time. The commands and
// the player's notifications run on the interface thread.
//
// The playback context lives on the player as dynamic properties: "uuid"
// (the playMedia whose playback is current; cleared when it ends or fails)
// and "lastState" (the state seen at the previous state change).
class MediaCommands : public QObject
{
    Q_OBJECT
public:
    MediaCommands(PageEventSink& events, QObject* parent);

    void playMedia(QString uuid, QString url);
    void setMediaStatus(QString uuid, QVariantMap status);
    void mediaStatus(QString uuid);
    // Kept for older pages' native code paths; answers and does nothing else.
    void openVideo(QString uuid, QString url);

    // The player, made on first use.
    QMediaPlayer* player();

private slots:
    void _mediaPlayerPositionChanged(qlonglong position);
    void _mediaPlayerDurationChanged(qlonglong duration);
    void _mediaPlayerIsSeekableChanged(bool isSeekable);
    void _mediaPlayerBufferStatusChanged(int bufferStatus);
    void _mediaPlayerVolumeChanged(double volume);
    void _mediaPlayerMutedChanged(bool muted);
    void _mediaPlayerStateChanged(QMediaPlayer::State state);
    void _mediaPlayerStatusChanged(QMediaPlayer::MediaStatus status);
    void _mediaPlayerCurrentMediaChanged(QMediaContent currentMedia);
    void _mediaPlayerPlaybackRateChanged(double playbackRate);
    void _mediaPlayerNotifyIntervalChanged(int notifyInterval);
    void _mediaPlayerError(QMediaPlayer::Error error);

private:
    // Applies the keys of setMediaStatus in their fixed order; false at the
    // first value the player does not take over.
    bool applyStatus(const QVariantMap& status, QString* refusedKey = nullptr);
    void emitPlaybackError(int code, const QString& errorString);

    PageEventSink& m_events;
    // The current playback ("uuid" and "lastState" on the player).
    ServiceOperation m_playback;
    QMediaPlayer* m_player = nullptr;
    // Whether the player plays through PlaybackAudioSink.
    bool m_ownAudioOutput = false;
};
