// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Whether the media back end can make the capture element for an audio
// input name as the recorder lists it ("alsa:<device>", "oss:<device>",
// "pulseaudio:", anything else through the automatic source). The recorder
// lists the inputs the sound system reports, whether or not the element
// that reads them is installed (ALSA inputs without GStreamer's ALSA
// plug-in); when it cannot make the element it records from a stand-in
// source of random data, which crashes some muxers.
namespace AudioInputSources {

// The GStreamer element name the back end uses for the input.
QString elementFor(const QString& input);

// Why the input cannot be recorded (its element is not installed, or it
// is read through a PulseAudio server and none answers), or an empty
// string when it can. Initialises GStreamer when needed.
QString captureProblem(const QString& input);

// Whether captureProblem() finds nothing.
bool canCapture(const QString& input);

} // namespace AudioInputSources
