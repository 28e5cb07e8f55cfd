// SPDX-License-Identifier: Apache-2.0
#include "AudioInputSources.h"

#include <gst/gst.h>

namespace AudioInputSources {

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

bool canCapture(const QString& input)
{
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        return false;
    GstElementFactory* factory = gst_element_factory_find(elementFor(input).toLatin1().constData());
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

} // namespace AudioInputSources
