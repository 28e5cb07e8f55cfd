// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>

// The element a recording's capture pipeline reads its sound from, caught
// while the multimedia back end builds the pipeline (the back end does not
// expose it).
//
// It is needed to end a recording whose input has not delivered: the back
// end ends a recording with an end-of-stream event that waits for the lock
// the source holds while it waits for sound, and a sound server stream that
// never delivers (a suspended device) would hold that stop, and the
// interface thread, for good. Pausing the source first wakes it and lets the
// event through.
class CaptureSource
{
public:
    CaptureSource();
    ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // Runs `build` (a call into the back end that may build a capture
    // pipeline, on this thread) and keeps the sound source it added, if any;
    // a source caught before is forgotten.
    void catchWhile(const std::function<void()>& build);
    // Whether a source was caught.
    bool isValid() const;
    // Forgets the source.
    void reset();

    // How a pause went.
    class Pause
    {
    public:
        // Whether the source has paused (or failed to, and will not wait).
        bool isDone() const;

    private:
        friend class CaptureSource;
        struct State;
        std::shared_ptr<State> m_state;
    };

    // Pauses the source and wakes its reader for good (the recording is to
    // end), waiting for that at most `timeoutMs`. The pause
    // runs on a thread of its own: a source of a sound server that hangs
    // pauses only once the server answers again, and then the pause
    // completes in the background (ask the result).
    Pause pause(int timeoutMs);

private:
    struct Element;
    std::shared_ptr<Element> m_element;
};
