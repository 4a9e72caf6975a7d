#include "quillcore4/qc4_audio_notices.h"

#include <atomic>

namespace qc4 {

namespace {
std::atomic<uint32_t> gRaised{0};
static_assert(uint32_t(AudioNotice::kNoticeCount) <= 32, "one bit per notice");
}  // namespace

void RaiseAudioNotice(AudioNotice notice) noexcept {
    gRaised.fetch_or(uint32_t(1) << uint32_t(notice), std::memory_order_relaxed);
}

uint32_t TakeAudioNotices() noexcept {
    // Most blocks raise nothing: a plain load spares them the read-modify-write.
    if (gRaised.load(std::memory_order_relaxed) == 0) return 0;
    return gRaised.exchange(0, std::memory_order_relaxed);
}

const char* AudioNoticeText(AudioNotice notice) noexcept {
    switch (notice) {
        case AudioNotice::kMidiEventDropped:
            return "Failed to append MIDI event, you might want to increase kMaxMidi\n";
        case AudioNotice::kNoticeCount:
            break;
    }
    return "";
}

}  // namespace qc4
