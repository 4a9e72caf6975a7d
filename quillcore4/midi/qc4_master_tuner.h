// Passes MIDI on and adds the global tuning, in octaves, to the second word of every sounding
// note-on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MidiNoteTuner : public ModuleBase, public MidiSettingsConsumer {
public:
    explicit MidiNoteTuner(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void SetMidiSettings(const MidiSettings& settings) override;

    void Process(size_t n);
    // True when Process now would change nothing: no events in, none out, no reset to clear.
    bool StepChangesNothing() const {
        return !changed() && out.count == 0 && out.link == &out && in.Count() == 0;
    }

    // Offset in octaves that puts the reference note at the reference pitch.
    static float TuningOffset(uint8_t referenceNote, float referencePitch);

    uint8_t GetReferenceNote() const { return referenceNote_; }
    float GetReferencePitch() const { return referencePitch_; }

    InputMidi in;
    OutputMidi out;

private:
    uint8_t referenceNote_ = 69;
    float referencePitch_ = 440.0f;
};

}  // namespace qc4
