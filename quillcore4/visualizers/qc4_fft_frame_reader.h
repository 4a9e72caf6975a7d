// How the spectrum display takes its frames from the capture ring: the newest N samples while
// running, or a one-shot capture (armed, then waiting for a sample above -60 dB, then held once
// the average count of frames after it has been written).
//
// The reader belongs to one thread (the display's, the message thread); the ring is written on
// the audio thread and read through its own reader calls.
#pragma once

#include <cstdint>

#include "quillcore4/visualizers/qc4_sample_ring.h"

namespace qc4 {

class SpectrumFrameReader {
public:
    /// One-shot capture states.
    enum State : int { kRunning = 0, kArmed = 1, kWaiting = 2, kHeld = 3 };
    /// A sample above this (-60 dB) starts a waiting capture.
    static constexpr float kTriggerLevel = 0.001f;

    /// What one read did.
    struct Result {
        bool analyse = false;        ///< the state is now running or held
        bool frozenRedraw = false;   ///< the capture has just been held: draw the frozen picture once
    };

    /// Takes the next frame of `count` samples into `frame` (oldest first). `loudNow` says whether
    /// the spectrum on show has a level above -60 dB (an armed capture then holds at once). A ring
    /// shorter than the frame gives a silent frame.
    Result Read(const SampleRing<float>& ring, float* frame, int32_t count, int averageCount, bool loudNow);
    /// Running from any state (false), or arm a one-shot capture from running (true when armed).
    bool SetRunning(bool running);

    /// State.
    int GetState() const { return state_; }
    /// True while a capture is held.
    bool Held() const { return state_ == kHeld; }
    /// A waiting capture has seen its trigger.
    bool TriggerSeen() const { return triggerSeen_; }

private:
    int state_ = kRunning;
    bool triggerSeen_ = false;
    int32_t samplesCounted_ = 0;
    int framesCounted_ = 0;
    int32_t lastRead_ = 1;
};

}  // namespace qc4
