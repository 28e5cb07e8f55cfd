// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The PulseAudio server the media back end plays and records through, and
// what the back end is allowed to try when none answers.
//
// Without a server, each player or recorder pipeline that tries GStreamer's
// PulseAudio sink or source fails to connect and leaves a thread and two
// descriptors behind inside the sound library: a page that plays or records
// again and again would grow the program without bound. So while no server
// answers, those elements are kept out of the back end's automatic choice
// (it takes the next output or input, as it does after a failed try), and
// an input that can only be read through the server is not recorded from.
namespace SoundServer {

// The socket a PulseAudio client connects to: the unix: address (or path)
// first in PULSE_SERVER, or the server's socket in the runtime directory.
// Empty when PULSE_SERVER names a server that is not a local socket.
QString pulseAudioSocketPath();

// Whether a PulseAudio server (or one speaking its protocol, such as
// PipeWire's) accepts a connection now. A PULSE_SERVER that is not a local
// socket counts as reachable: it is not checked.
bool pulseAudioReachable();

// Ranks the PulseAudio sink and source out of the automatic choice while
// no server answers, and gives them back their own ranks once one does.
// Call before a pipeline is built; initialises GStreamer when needed.
// Returns whether a server answers.
bool rankPulseAudioElements();

} // namespace SoundServer
