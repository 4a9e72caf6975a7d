/*
 * Picks which samples of the capture ring become the display's next frame. SetRunning switches
 * between free running and an armed one-shot; Read advances that state, scans for the trigger
 * while waiting, copies the frame and remembers where it ended so that the next scan resumes
 * there. Once held, Read returns before touching the frame, so the caller keeps analysing the
 * captured samples.
 */
#include "quillcore4/visualizers/qc4_fft_frame_reader.h"

#include <algorithm>

namespace qc4 {

bool SpectrumFrameReader::SetRunning(bool running) {
    if (running) {
        state_ = kRunning;
        return false;
    }
    if (state_ != kRunning) return false;
    state_ = kArmed;
    return true;
}

SpectrumFrameReader::Result SpectrumFrameReader::Read(const SampleRing<float>& ring, float* frame, int32_t count,
                                                      int averageCount, bool loudNow) {
    Result result;
    if (state_ == kHeld) {
        result.analyse = true;
        return result;
    }
    if (state_ == kArmed) {
        if (!triggerSeen_ && loudNow) {
            state_ = kHeld;
            result.analyse = true;
            result.frozenRedraw = true;
            return result;
        }
        state_ = kWaiting;
    }
    int32_t end;
    if (state_ == kWaiting) {
        // Only what was written since the last read is scanned; the counters carry over.
        end = ring.ReadSince(lastRead_, [&](float x) {
            if (!triggerSeen_ && x > kTriggerLevel) {
                triggerSeen_ = true;
                samplesCounted_ = 0;
                framesCounted_ = 0;
            }
            if (!triggerSeen_) return true;
            // The triggering sample is itself counted: with a count of 1024 and an averageCount of
            // 4 the capture holds on the 4096th sample from the trigger, and the frame copied is
            // the last 1024 of them.
            if (++samplesCounted_ >= count) {
                samplesCounted_ = 0;
                if (++framesCounted_ >= averageCount) {
                    triggerSeen_ = false;
                    state_ = kHeld;
                    result.frozenRedraw = true;
                    return false;
                }
            }
            return true;
        });
    } else {
        end = ring.WriteIndex();
    }
    // The frame ends where the scan stopped: a completed capture holds the samples it counted.
    if (!ring.CopyEnding(frame, count, end)) std::fill(frame, frame + std::max<int32_t>(count, 0), 0.0f);
    lastRead_ = end;
    result.analyse = state_ == kRunning || state_ == kHeld;
    return result;
}

}  // namespace qc4
