// Module template of the glide and the slew limiter: when one of its voices wakes, it asks the
// pitch source feeding its followed input for the pitch of the voice played before, so the new
// note glides in from the previous one.
#pragma once

#include <string>

#include "core/input_desc.h"
#include "core/module.h"
#include "modules/midi/polyphonic_portamento_initial_pitch_source.h"
#include "quillcore4/cvutil/qc4_polyphonic_portamento_helper.h"

namespace QuorvelanderModules {

/// The pitch-source part behind voice 0's input `input` when a source's "outPitch" feeds it, else
/// null. Audio thread: reads only the wiring the audio thread's own graph edits keep (the input
/// descriptors), never the message thread's tables, and allocates nothing.
PolyphonicPortamentoInitialPitchSource* FollowedPitchSource(Quorvelander::Module* voice0, const std::string& input);

template <class T>
class PolyphonicPortamentoModule : public Quorvelander::ModuleWrapper<T> {
public:
    /// followedInput: the input whose producer may publish an initial pitch.
    PolyphonicPortamentoModule(Quorvelander::SynthState* state, const char* followedInput)
        : Quorvelander::ModuleWrapper<T>(state), followedInput_(followedInput) {}

    /// A waking voice reads the pitch another voice of its source published, which no wire names.
    bool StepsReachBeyondWires() const override { return true; }

    /// Audio thread, before the first block of a voice that wakes: takes the initial pitch and
    /// resets the DSP.
    void WakeUp() override {
        if (firstWake_) {
            voice0_ = this->FirstVoice();
            firstWake_ = false;
        }
        float pitch = qc4::PolyphonicPortamentoHelper::kNoInitialPitch;
        if (this->GetVoiceCount() > 1) {
            const PolyphonicPortamentoInitialPitchSource* source = FollowedPitchSource(voice0_, followedInput_);
            if (source && source->hasPitch) pitch = source->initialPitch;
        }
        this->dsp_.initialPitch = pitch;
        this->dsp_.Reset();
    }

private:
    bool firstWake_ = true;
    Quorvelander::Module* voice0_ = nullptr;
    const std::string followedInput_;
};

}  // namespace QuorvelanderModules
