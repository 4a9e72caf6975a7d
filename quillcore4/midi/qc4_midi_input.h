// Merges several MIDI streams into one, input 1's events first.
#pragma once

#include <algorithm>
#include <cstddef>

#include "quillcore4/midi/qc4_midi_carry.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t N>
class MidiMerge : public ModuleBase {
public:
    explicit MidiMerge(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// Events the merged output can owe beyond its kMaxMidi a block: the inputs together bring
    /// up to N x kMaxMidi, and a host burst (kMaxMidi a block for as long as the engine's 4096
    /// events last) leaves no room for the on-screen keyboard meanwhile.
    static constexpr size_t kCarriedEvents = 4096;

    void Process(size_t) {
        ClearChanged();
        out.Clear();
        carry_.Deliver([this](size_t) -> OutputMidi& { return out; });
        for (size_t i = 0; i < N; ++i) {
            const OutputMidi& events = inputs[i].Events();
            // A producer never holds more than kMaxMidi; never read past the array if one claims to.
            const size_t count = size_t(std::min<uint64_t>(events.count, kMaxMidi));
            for (size_t k = 0; k < count; ++k) carry_.Put(0, out, events.events[k]);
        }
    }

    // True when Process now would change nothing: no events in, none out or waiting, no reset
    // to clear.
    bool StepChangesNothing() const {
        if (changed() || out.count != 0 || out.link != &out || !carry_.Empty()) return false;
        for (const InputMidi& in : inputs)
            if (in.Count() != 0) return false;
        return true;
    }

    InputMidi inputs[N];
    OutputMidi out;

private:
    MidiCarry<kCarriedEvents> carry_;
};

extern template class MidiMerge<2>;

}  // namespace qc4
