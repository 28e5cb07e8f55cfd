// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>

// The audio output of the media player: a GStreamer sink element of the
// program's own that picks the real output each time the player's pipeline
// starts from scratch (every new medium), and keeps it while the choice
// stands:
//
//   1. the PulseAudio sink, when a server (or one speaking its protocol)
//      accepts a connection now;
//   2. the ALSA sink, unless it has failed to open once in this process;
//   3. a sink that drops the sound at the pace of the clock, so media still
//      play in real time, report their position and end.
//
// The back end's automatic choice tries every installed sink anew for each
// medium; without a sound server, each failed try of the PulseAudio sink
// leaves its main-loop thread and descriptors behind, so a page that plays
// media again and again grew the program without bound. Here the PulseAudio
// sink is only made when its server answers a plain socket connection.
namespace PlaybackAudioSink {

// The name the element is registered under.
constexpr char kFactoryName[] = "daveriaudiosink";
// The environment variable through which the player back end takes the
// factory name of its audio sink.
constexpr char kPlayerSinkVariable[] = "QT_GSTREAMER_PLAYBIN_AUDIOSINK";

// Registers the element (once per process; initialises GStreamer when
// needed). Returns false when GStreamer cannot start.
bool registerElement();

// Registers the element and has players made from now on use it, unless
// the environment already names the player's audio sink (the user's choice
// stands). Call before the player is created. Returns the factory name the
// player will use; empty when the back end's own choice stays.
QByteArray useForPlayers();

} // namespace PlaybackAudioSink
