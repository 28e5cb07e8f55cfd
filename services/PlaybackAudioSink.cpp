// SPDX-License-Identifier: Apache-2.0
#include "PlaybackAudioSink.h"

#include "SoundServer.h"

#include <gst/gst.h>

#include <QLoggingCategory>

#include <atomic>

Q_LOGGING_CATEGORY(lcAudioOutput, "services.audiooutput")

namespace {

constexpr char kPulseSink[] = "pulsesink";
constexpr char kAlsaSink[] = "alsasink";
constexpr char kClockedDrop[] = "fakesink";

// Set once the ALSA sink has failed to open: without a sound card it fails
// every time, and each try costs the sound library's configuration parse.
std::atomic<bool> alsaFailed{false};

struct DaveriAudioSink
{
    GstBin parent;
    // Always there, so the player can link to it before the output exists;
    // its target is the output's sink pad.
    GstPad* sinkPad;
    // The output the bin plays to (the bin holds the reference); null until
    // the first start.
    GstElement* output;
};

struct DaveriAudioSinkClass
{
    GstBinClass parentClass;
};

GType daveri_audio_sink_get_type();
G_DEFINE_TYPE(DaveriAudioSink, daveri_audio_sink, GST_TYPE_BIN)

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

const gchar* factoryNameOf(GstElement* element)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
}

// Makes an output and opens it (to READY). It is in no pipeline yet, so a
// failed try posts its error nowhere: the player does not see it. Returns
// the opened element (a full reference), or null.
GstElement* openOutput(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, "output");
    if (!element)
        return nullptr;
    gst_object_ref_sink(element);
    if (g_strcmp0(factory, kClockedDrop) == 0) {
        // Dropped at the pace of the clock: media keep their length, their
        // position moves and they end as they would when heard.
        g_object_set(element, "sync", TRUE, nullptr);
    }
    if (gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
        return nullptr;
    }
    return element;
}

// Puts the output that should play now in place, keeping the current one
// when it is still the one to use. Runs on the thread that starts the
// pipeline, while the bin is stopped. False when no output opens.
bool chooseOutput(DaveriAudioSink* self)
{
    const char* order[3];
    int count = 0;
    // A plain socket connection leaves nothing behind, unlike a failed try
    // of the PulseAudio sink.
    if (SoundServer::pulseAudioReachable())
        order[count++] = kPulseSink;
    if (!alsaFailed.load())
        order[count++] = kAlsaSink;
    order[count++] = kClockedDrop;

    const gchar* current = factoryNameOf(self->output);
    GstElement* chosen = nullptr;
    for (int i = 0; i < count && !chosen; ++i) {
        // Every output before this one is unusable now, so the current one
        // stays when it is this one; the bin opens it as it starts.
        if (g_strcmp0(current, order[i]) == 0)
            return true;
        if (!gst_registry_check_feature_version(gst_registry_get(), order[i], 1, 0, 0))
            continue; // not installed
        chosen = openOutput(order[i]);
        if (!chosen && order[i] == kAlsaSink) {
            alsaFailed = true;
            qCInfo(lcAudioOutput) << "The ALSA output did not open; media play without it from now on";
        }
    }
    if (!chosen)
        return false;

    if (self->output) {
        gst_ghost_pad_set_target(GST_GHOST_PAD(self->sinkPad), nullptr);
        gst_element_set_state(self->output, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(self), self->output);
        self->output = nullptr;
    }
    gst_bin_add(GST_BIN(self), chosen);
    GstPad* pad = gst_element_get_static_pad(chosen, "sink");
    const bool linked = pad && gst_ghost_pad_set_target(GST_GHOST_PAD(self->sinkPad), pad);
    if (pad)
        gst_object_unref(pad);
    self->output = chosen;
    gst_object_unref(chosen); // the bin holds it
    qCInfo(lcAudioOutput) << "Media play to" << factoryNameOf(chosen);
    return linked;
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    // A player starts again from a stopped pipeline for every new medium:
    // the one moment the output may change.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY
        && !chooseOutput(reinterpret_cast<DaveriAudioSink*>(element))) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_WRITE, ("No audio output opens"), (nullptr));
        return GST_STATE_CHANGE_FAILURE;
    }
    return GST_ELEMENT_CLASS(daveri_audio_sink_parent_class)->change_state(element, transition);
}

void daveri_audio_sink_class_init(DaveriAudioSinkClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Daveri audio output", "Sink/Audio/Bin",
                                          "Plays to the sound server when one answers, else to ALSA, "
                                          "else drops the sound at the pace of the clock",
                                          "Daveri");
    elementClass->change_state = changeState;
}

void daveri_audio_sink_init(DaveriAudioSink* self)
{
    GstPadTemplate* padTemplate = gst_static_pad_template_get(&sinkTemplate);
    self->sinkPad = gst_ghost_pad_new_no_target_from_template("sink", padTemplate);
    gst_object_unref(padTemplate);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkPad);
    self->output = nullptr;
    // A sink from the start, before it holds its output.
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SINK);
}

} // namespace

namespace PlaybackAudioSink {

bool registerElement()
{
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        return false;
    // Registered for this process only, with no rank: the back end's
    // automatic choice never picks it.
    static const bool registered =
        gst_element_register(nullptr, kFactoryName, GST_RANK_NONE, daveri_audio_sink_get_type());
    return registered;
}

QByteArray useForPlayers()
{
    const QByteArray chosen = qgetenv(kPlayerSinkVariable);
    // A program this one started inherits the variable it set: the element
    // is registered in this process too.
    if (!chosen.isEmpty() && chosen != kFactoryName)
        return chosen;
    if (!registerElement()) {
        qCWarning(lcAudioOutput) << "The media back end cannot start; the player chooses its own audio output";
        return QByteArray();
    }
    qputenv(kPlayerSinkVariable, kFactoryName);
    return QByteArray(kFactoryName);
}

} // namespace PlaybackAudioSink
