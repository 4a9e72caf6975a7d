#include "quillcore4/midi/qc4_master_tuner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qc4 {

float MidiNoteTuner::TuningOffset(uint8_t referenceNote, float referencePitch) {
    const float note = float(referenceNote);
    return ((note * -0.083333336f) + 5.0f) + std::log2(referencePitch * 0.003822256f);
}

void MidiNoteTuner::SetMidiSettings(const MidiSettings& settings) {
    // A pitch without a logarithm would make every note's pitch NaN or infinite: keep the
    // previous tuning instead.
    if (!(settings.referencePitch > 0.0f) || !std::isfinite(settings.referencePitch)) return;
    referenceNote_ = settings.referenceNote;
    referencePitch_ = settings.referencePitch;
}

void MidiNoteTuner::Process(size_t) {
    ClearChanged();
    out.Clear();
    const float offset = TuningOffset(referenceNote_, referencePitch_);
    const OutputMidi& events = in.Events();
    const size_t count = size_t(std::min<uint64_t>(events.count, kMaxMidi));
    for (size_t i = 0; i < count; ++i) {
        MidiEvent e = events.events[i];
        // Other events keep their second word bit for bit: it need not hold a float.
        if ((e.Status() & 0xf0) == 0x90 && e.Data2() != 0) {
            float value;
            std::memcpy(&value, &e.extra, sizeof value);
            value = value + offset;
            std::memcpy(&e.extra, &value, sizeof value);
        }
        out.Append(e);
    }
}

}  // namespace qc4
