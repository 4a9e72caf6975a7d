// Things the DSP library meets on the audio thread that must be said, but not from there: the
// DSP code raises a notice (one atomic bit, no print, no allocation) and the engine takes the
// raised notices after each block and has them printed on the message thread.
//
// The bits are shared by every engine of this library in the process, so with two instances
// running, a notice may be reported by the other instance than the one that raised it.
#pragma once

#include <cstdint>

namespace qc4 {

enum class AudioNotice : uint32_t {
    kMidiEventDropped = 0,   // an event met a MIDI buffer that already held kMaxMidi events
    kNoticeCount
};

// Audio thread: records that the notice happened. Lock-free; never allocates or prints.
void RaiseAudioNotice(AudioNotice notice) noexcept;
// Engine, after a block: the notices raised since the last take, bit (1 << notice) each.
uint32_t TakeAudioNotices() noexcept;
// The line the notice is reported with, newline included.
const char* AudioNoticeText(AudioNotice notice) noexcept;

}  // namespace qc4
