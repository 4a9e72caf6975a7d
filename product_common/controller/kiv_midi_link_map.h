// MIDI links: controller changes, channel pressure and pitch bend that drive engine parameters
// on the audio thread through a 128-entry table per link.
//
// Scripts edit the lists (one at a time, under the Lua lock) while the audio thread walks them
// without a lock: a link is complete before it is published, removal only sets a flag, and a
// compacted link is freed only once the audio thread can no longer hold it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/midi_event_list.h"
#include "product_common/controller/kiv_audio_retire.h"

namespace kiv {

class MidiLinkMap {
public:
    static constexpr int kChannelPressure = 128;
    static constexpr int kPitchBend = 129;
    static constexpr int kControlIds = 130;
    static constexpr int kAnyChannel = 16;
    static constexpr int kValues = 128;

    struct Link {
        int controlId = 0;
        int channel = kAnyChannel;   // 0..15, or kAnyChannel
        int64_t parameter = 0;       // 1-based, as the script gave it
        std::atomic<float> values[kValues];
        std::atomic<bool> removed{false};
        std::atomic<bool> populated{false};
        std::atomic<Link*> next{nullptr};
    };

    // The retire list frees compacted links; it must outlive the map.
    explicit MidiLinkMap(AudioRetireList& retire);
    ~MidiLinkMap();   // frees every link; the audio thread must be done with the map
    MidiLinkMap(const MidiLinkMap&) = delete;
    MidiLinkMap& operator=(const MidiLinkMap&) = delete;

    // Script side. values holds kValues entries. False when no link could be made.
    bool Add(int controlId, int channel, int64_t parameter, const float* values);
    void RemoveAll();
    void Remove(int controlId, int channel, int64_t parameter);
    void RemoveByParameter(int64_t parameter);
    void Compact();

    bool IsEnabled() const { return enabled_.load(); }
    void SetEnabled(bool enabled) { enabled_.store(enabled); }

    // Audio thread: calls apply(parameter, value) for every live link the event drives, newest
    // link first. Links to parameters outside 1..parameterCount are skipped.
    template <class Apply>
    void Run(const MidiEvent& e, size_t parameterCount, Apply&& apply) const {
        if (!IsEnabled()) return;
        int id;
        uint8_t value;
        switch (e.status & 0xF0) {
            case 0xB0: id = e.data1 & 0x7F; value = e.data2; break;
            case 0xD0: id = kChannelPressure; value = e.data1; break;
            case 0xE0: id = kPitchBend; value = e.data2; break;
            default: return;
        }
        const int channel = e.status & 0x0F;
        for (const Link* l = heads_[id].load(); l; l = l->next.load()) {
            if (l->parameter < 1 || uint64_t(l->parameter) > parameterCount) continue;
            if (l->removed.load(std::memory_order_relaxed) || !l->populated.load()) continue;
            if (l->channel != kAnyChannel && l->channel != channel) continue;
            apply(l->parameter, l->values[value & 0x7F].load(std::memory_order_relaxed));
        }
    }

    size_t LinkCount(int controlId) const;   // links in the list, removed ones included

private:
    std::atomic<Link*> heads_[kControlIds];
    std::atomic<bool> enabled_{true};
    AudioRetireList& retire_;
};

}  // namespace kiv
