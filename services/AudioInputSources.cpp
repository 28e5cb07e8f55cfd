// SPDX-License-Identifier: Apache-2.0
#include "AudioInputSources.h"

#include "SoundServer.h"

#include <gst/gst.h>

namespace AudioInputSources {

// Matches on the prefix only, with letter case counting: "alsa:hw:0" gives alsasrc, while
// "ALSA:hw:0", an empty name or any unknown prefix falls through to autoaudiosrc.
QString elementFor(const QString& input)
{
    if (input.startsWith(QLatin1String("alsa:")))
        return QStringLiteral("alsasrc");
    if (input.startsWith(QLatin1String("oss:")))
        return QStringLiteral("osssrc");
    if (input.startsWith(QLatin1String("pulseaudio:")))
        return QStringLiteral("pulsesrc");
    return QStringLiteral("autoaudiosrc");
}

QString captureProblem(const QString& input)
{
    // The server is asked for every input, before any other check, but its answer is used only
    // when the element is pulsesrc.
    const bool serverAnswers = SoundServer::rankPulseAudioElements();
    const QString element = elementFor(input);
    if (!gst_is_initialized())
        return QStringLiteral("the media back end cannot start");
    // The factory is looked up only to learn whether the element is installed; the reference it
    // returns is released at once.
    GstElementFactory* factory = gst_element_factory_find(element.toLatin1().constData());
    if (!factory)
        return QStringLiteral("the media element %1 is not installed").arg(element);
    gst_object_unref(factory);
    if (element == QLatin1String("pulsesrc") && !serverAnswers)
        return QStringLiteral("no PulseAudio server answers");
    return QString();
}

bool canCapture(const QString& input)
{
    return captureProblem(input).isEmpty();
}

} // namespace AudioInputSources
