// SPDX-License-Identifier: Apache-2.0
#include "CaptureSource.h"

#include <gst/audio/gstaudiobasesrc.h>
#include <gst/gst.h>

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcCaptureSource, "services.capturesource")

namespace {

// The name the back end gives the sound source of a capture pipeline.
constexpr char kSourceName[] = "audio_src";

struct Catch
{
    GThread* thread = nullptr;
    GstElement* element = nullptr;
};

gboolean elementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
{
    auto* caught = static_cast<Catch*>(data);
    // Other pipelines (players) add elements on their own threads meanwhile.
    if (caught->element || count < 2 || g_thread_self() != caught->thread)
        return TRUE;
    GObject* element = static_cast<GObject*>(g_value_get_object(&values[1]));
    if (element && GST_IS_ELEMENT(element) && g_strcmp0(GST_OBJECT_NAME(element), kSourceName) == 0)
        caught->element = GST_ELEMENT(gst_object_ref(element));
    return TRUE;
}

// The audio source that reads the sound: the element itself, or the one
// inside it when it is a bin that chooses its source (the default input).
GstAudioBaseSrc* audioSourceIn(GstElement* element)
{
    if (GST_IS_AUDIO_BASE_SRC(element))
        return GST_AUDIO_BASE_SRC(element);
    if (!GST_IS_BIN(element))
        return nullptr;
    GstAudioBaseSrc* found = nullptr;
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more && !found) {
        switch (gst_iterator_next(children, &item)) {
        case GST_ITERATOR_OK: {
            GstElement* child = GST_ELEMENT(g_value_get_object(&item));
            if (GST_IS_AUDIO_BASE_SRC(child))
                found = GST_AUDIO_BASE_SRC(child); // the bin keeps it
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC: gst_iterator_resync(children); break;
        default: more = false; break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return found;
}

// Pauses the source and wakes its reader for good. Pausing alone wakes a
// reader that waits for sound only if the sound buffer had started; one
// that starts it just then goes on waiting. A buffer set to flushing lets
// no reader wait; the buffer is not used again, since the recording ends.
void pauseAndWake(GstElement* element)
{
    if (gst_element_set_state(element, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        qCWarning(lcCaptureSource) << "The recording's sound source did not pause";
    GstAudioBaseSrc* source = audioSourceIn(element);
    if (!source)
        return;
    GST_OBJECT_LOCK(source);
    GstAudioRingBuffer* buffer =
        source->ringbuffer ? GST_AUDIO_RING_BUFFER(gst_object_ref(source->ringbuffer)) : nullptr;
    GST_OBJECT_UNLOCK(source);
    if (buffer) {
        gst_audio_ring_buffer_set_flushing(buffer, TRUE);
        gst_object_unref(buffer);
    }
}

} // namespace

struct CaptureSource::Element
{
    explicit Element(GstElement* e) : element(e) {}
    ~Element() { gst_object_unref(element); }
    GstElement* element;
};

struct CaptureSource::Pause::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> done{false};
};

CaptureSource::CaptureSource() = default;
CaptureSource::~CaptureSource() = default;

void CaptureSource::catchWhile(const std::function<void()>& build)
{
    m_element.reset();
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) {
        build();
        return;
    }
    const guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
    Catch caught;
    caught.thread = g_thread_self();
    const gulong hook = signal ? g_signal_add_emission_hook(signal, 0, elementAdded, &caught, nullptr) : 0;
    build();
    if (hook)
        g_signal_remove_emission_hook(signal, hook);
    if (caught.element)
        m_element = std::make_shared<Element>(caught.element);
}

bool CaptureSource::isValid() const
{
    return bool(m_element);
}

void CaptureSource::reset()
{
    m_element.reset();
}

bool CaptureSource::Pause::isDone() const
{
    return !m_state || m_state->done.load();
}

CaptureSource::Pause CaptureSource::pause(int timeoutMs)
{
    Pause pause;
    if (!m_element)
        return pause;
    pause.m_state = std::make_shared<Pause::State>();
    // The thread keeps the element and the state alive until the pause
    // returns, however long the caller has stopped caring.
    std::thread([element = m_element, state = pause.m_state] {
        pauseAndWake(element->element);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pause.m_state->mutex);
    pause.m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&pause] { return pause.m_state->done.load(); });
    return pause;
}
