// Display modules that show the synth's final output when nothing is cabled into them: voice 0
// finds the internal output module once and, in every block in which its two signal inputs carry
// no cable, points them at the two buffers that feed that module for the length of its own
// processing. The tap is no patch connection: nothing is drawn, saved or undone, the evaluation
// order stays as it is, and the inputs' gains are bypassed (the wires are read at unity).
//
// Audio thread, inside the module's own processing, except IsConnectedToOutput, which a panel
// reads on the message thread between blocks.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "modules/io/host_audio_io.h"

namespace Quorvelander {

/// The type name of the module whose inputs the tap follows.
inline constexpr const char* kInternalStereoAudioOutType = "InternalStereoAudioOut";

/// True when a DSP input reads something other than its own silence: a cable (at any gain, or a
/// CV output's value), whatever the redirections on the way.
inline bool InputHasSource(const qc4::InputBuffer* input) {
    for (const qc4::InputBuffer* b = input; b; b = b->forward)
        if (b->variableInput || b->variableSource || b->direct) return true;
    const qc4::InputBuffer* last = input->Last();
    return last->currentSource != nullptr && last->currentSource != last->defaultSource;
}

template <class T>
class AutoConnectToOutputModule : public ModuleWrapper<T> {
public:
    /// The concrete module's constructor sets the two tapped inputs and the extra inputs.
    explicit AutoConnectToOutputModule(SynthState* state) : ModuleWrapper<T>(state) {}
    ~AutoConnectToOutputModule() override = default;

    /// Voice 0 reads the output module's wires, which no wire of its own names.
    bool StepsReachBeyondWires() const override { return true; }

    /// Taps (when uncabled), processes T, releases the tap.
    void Process(size_t blockSize) override {
        const bool tapped = ConnectToOutput();
        this->dsp_.Process(blockSize);
        if (tapped) DisconnectFromOutput();
    }
    /// A display that taps keeps running while its voice sleeps; one that does not does nothing.
    /// Voices other than 0 never tap, so their asleep step is idle for good.
    void ProcessAsleep(size_t blockSize) override {
        if (this->GetVoiceIndex() != 0) return this->MarkAsleepStepIdle();
        if (!ConnectToOutput()) return;
        this->dsp_.Process(blockSize);
        DisconnectFromOutput();
    }

    /// Decides and makes this block's tap; true when both inputs now read the output's wires.
    bool ConnectToOutput() {
        if (this->GetVoiceIndex() != 0) {
            connected_.store(false, std::memory_order_relaxed);
            return false;
        }
        FindOutputWires();
        if (!leftInput || !rightInput || !leftWire_ || !rightWire_) return false;
        bool cabled = InputHasSource(leftInput) || InputHasSource(rightInput);
        // With one voice the extra inputs (a scope's trigger) may be cabled while it still taps.
        if (!cabled && this->GetVoiceCount() >= 2)
            for (const qc4::InputBuffer* extra : extraInputs)
                if (extra && InputHasSource(extra)) cabled = true;
        if (cabled) {
            connected_.store(false, std::memory_order_relaxed);
            return false;
        }
        leftInput->ReadFrom(leftWire_);
        rightInput->ReadFrom(rightWire_);
        connected_.store(true, std::memory_order_relaxed);
        return true;
    }
    /// Gives both tapped inputs their silence back (and drops their reader counts on the wires).
    /// The tap flag keeps saying that this block tapped, for the panel's checker between blocks.
    void DisconnectFromOutput() {
        leftInput->ReadDefault();
        rightInput->ReadDefault();
    }
    /// Looks the output module's two wires up, once per module object.
    void FindOutputWires() {
        if (outputSearched_) return;
        outputSearched_ = true;
        SynthState* state = this->GetSynthState();
        if (!state) return;
        Module* found = nullptr;
        for (Module* m : state->AudioOutputModulesOnAudioSide())
            if (m && std::strcmp(m->GetTypeName().c_str(), kInternalStereoAudioOutType) == 0) {
                found = m;
                break;
            }
        if (!found) {
            state->Diagnostics().PostFromAudioThread("InternalStereoAudioOut not found\n");
            return;
        }
        auto* accessor = dynamic_cast<InternalStereoAudioOutWireAccessor*>(found);
        if (!accessor) {
            state->Diagnostics().PostFromAudioThread(
                "InternalStereoAudioOut doesn't implement InternalStereoAudioOutWireAccessor\n");
            return;
        }
        accessor->GetWiredOutputs(&leftWire_, &rightWire_);
    }

    /// Whether the last block tapped the output (set by each block's decision); the panel's checker
    /// reads it (any thread).
    bool IsConnectedToOutput() const { return connected_.load(std::memory_order_relaxed); }
    /// Whether the one search for the output module has run.
    bool IsOutputSearched() const { return outputSearched_; }
    /// The buffers feeding the output module's left and right inputs, as the search found them.
    qc4::OutputBuffer* GetLeftWire() const { return leftWire_; }
    /// See GetLeftWire.
    qc4::OutputBuffer* GetRightWire() const { return rightWire_; }

protected:
    /// The DSP inputs the tap feeds (set by the concrete module's constructor).
    qc4::InputBuffer* leftInput = nullptr;
    /// See leftInput.
    qc4::InputBuffer* rightInput = nullptr;
    /// Inputs whose cables also stop the tap when the module has two or more voices.
    std::vector<qc4::InputBuffer*> extraInputs;

private:
    std::atomic<bool> connected_{false};
    bool outputSearched_ = false;
    qc4::OutputBuffer* leftWire_ = nullptr;
    qc4::OutputBuffer* rightWire_ = nullptr;
};

}  // namespace Quorvelander
