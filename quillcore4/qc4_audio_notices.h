// Things the DSP library meets on the audio thread that must be said, but not from there: the
// DSP code raises a notice (atomic bits and up to two numbers, no print, no allocation) and the
// engine takes the raised notices after each block and has them printed on the message thread.
//
// The bits are shared by every engine of this library in the process, so with two instances
// running, a notice may be reported by the other instance than the one that raised it. A notice
// raised again before the engine took it keeps the numbers of its first raise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qc4 {

enum class AudioNotice : uint32_t {
    kMidiEventDropped = 0,         // an event met a MIDI buffer that already held kMaxMidi events
    kMixWrongSize = 1,             // OutputBuffer::MixWith got a count other than the frames (count, frames)
    kSustainBeyondSegments = 2,    // the eight-segment envelope sustains past its last segment (mode)
    kMidiLinkBroken = 3,           // a MIDI buffer written through a link that is not itself
    kKeyboardMidiLinkBroken = 4,   // the on-screen keyboard's MIDI buffer, the same check
    kVarSourceNotHybrid = 5,       // InputBuffer::SetVarSource on an input that is not hybrid
    kInvalidMidiMode = 6,          // MIDI settings read with a mode that is no channel, all or MPE (mode)
    kNoticeCount
};

// The standard stream a notice's line goes to.
enum class AudioNoticeStream : uint8_t { kStandardError = 0, kStandardOutput = 1 };

// The numbers a notice's line shows (unused ones stay 0).
struct AudioNoticeArgs {
    int64_t first = 0;    // the first number of the line
    int64_t second = 0;   // the second number of the line
};

// Audio thread: records that the notice happened, with the numbers its line shows. Lock-free;
// never allocates or prints.
void RaiseAudioNotice(AudioNotice notice, int64_t first = 0, int64_t second = 0) noexcept;
// Engine, after a block: the notices raised since the last take, bit (1 << notice) each; when
// args is given (kNoticeCount entries), the numbers of each taken notice are stored at its index.
uint32_t TakeAudioNotices(AudioNoticeArgs* args = nullptr) noexcept;
// Writes the line the notice is reported with, newline included, as snprintf does (never past
// size, always terminated). Returns the length of the full line. Never allocates.
int FormatAudioNotice(AudioNotice notice, const AudioNoticeArgs& args, char* text, size_t size) noexcept;
// The stream the notice's line goes to.
AudioNoticeStream AudioNoticeStreamOf(AudioNotice notice) noexcept;

}  // namespace qc4
