#include "quillcore4/qc4_audio_notices.h"

#include <atomic>
#include <cstdio>

namespace qc4 {

namespace {
constexpr size_t kNotices = size_t(AudioNotice::kNoticeCount);
static_assert(kNotices <= 32, "one bit per notice");

// A raiser claims the notice before it writes the numbers and raises the bit after, so the
// taker never reads numbers another raiser is writing; the taker gives the claim back last.
std::atomic<uint32_t> gRaised{0};
std::atomic<uint32_t> gClaimed{0};
std::atomic<int64_t> gFirst[kNotices];
std::atomic<int64_t> gSecond[kNotices];

uint32_t BitOf(AudioNotice notice) { return uint32_t(1) << uint32_t(notice); }
}  // namespace

void RaiseAudioNotice(AudioNotice notice, int64_t first, int64_t second) noexcept {
    if (uint32_t(notice) >= kNotices) return;
    const uint32_t bit = BitOf(notice);
    // A fault that recurs every block finds its notice still pending: a plain load spares it
    // the read-modify-write.
    if (gClaimed.load(std::memory_order_relaxed) & bit) return;
    if (gClaimed.fetch_or(bit, std::memory_order_acquire) & bit) return;
    gFirst[uint32_t(notice)].store(first, std::memory_order_relaxed);
    gSecond[uint32_t(notice)].store(second, std::memory_order_relaxed);
    gRaised.fetch_or(bit, std::memory_order_release);
}

uint32_t TakeAudioNotices(AudioNoticeArgs* args) noexcept {
    // Most blocks raise nothing: a plain load spares them the read-modify-write.
    if (gRaised.load(std::memory_order_relaxed) == 0) return 0;
    const uint32_t taken = gRaised.exchange(0, std::memory_order_acquire);
    if (args)
        for (size_t i = 0; i < kNotices; ++i)
            if (taken & (uint32_t(1) << i))
                args[i] = AudioNoticeArgs{gFirst[i].load(std::memory_order_relaxed),
                                          gSecond[i].load(std::memory_order_relaxed)};
    gClaimed.fetch_and(~taken, std::memory_order_release);
    return taken;
}

int FormatAudioNotice(AudioNotice notice, const AudioNoticeArgs& args, char* text, size_t size) noexcept {
    // Fixed texts, odd spellings, paths and line numbers included: scripts and users match them.
    switch (notice) {
        case AudioNotice::kMidiEventDropped:
            return std::snprintf(text, size, "%s", "Failed to append MIDI event, you might want to increase kMaxMidi\n");
        case AudioNotice::kMixWrongSize:
            return std::snprintf(text, size, "Error in OutputBuffer:MixWith: called with wrong size (got %d, expected %d)\n",
                                 int(args.first), int(args.second));
        case AudioNotice::kSustainBeyondSegments:
            return std::snprintf(text, size, "Oops, setting sustain to %zu\n", size_t(args.first));
        case AudioNotice::kMidiLinkBroken:
            return std::snprintf(text, size, "Assert failed %s:%d\n", "../quillcore4/quillcore4", 1731);
        case AudioNotice::kKeyboardMidiLinkBroken:
            return std::snprintf(text, size, "Assert failed %s:%d\n", "../../../src/quillcore4/quillcore4", 1731);
        case AudioNotice::kVarSourceNotHybrid:
            return std::snprintf(text, size, "%s",
                                 "Calling InputBuffer::SetVarSource is only allowed on a HybridInputBuffer\n");
        case AudioNotice::kInvalidMidiMode:
            return std::snprintf(text, size, "qc4::MidiSettings::GetMidiMode: invalid midiMode %d\n", int(args.first));
        case AudioNotice::kNoticeCount:
            break;
    }
    return std::snprintf(text, size, "%s", "");
}

AudioNoticeStream AudioNoticeStreamOf(AudioNotice notice) noexcept {
    return notice == AudioNotice::kSustainBeyondSegments ? AudioNoticeStream::kStandardOutput
                                                         : AudioNoticeStream::kStandardError;
}

}  // namespace qc4
