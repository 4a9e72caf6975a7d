// The Keyboard: the end of the MIDI road. Each voice turns its own MIDI buffer into CV.
#pragma once

#include "core/module.h"
#include "modules/midi/polyphonic_portamento_initial_pitch_source.h"
#include "quillcore4/midi/qc4_mpe_midi_to_cv.h"

namespace QuorvelanderModules {

class MpeMasterMidiToCV : public Quorvelander::ModuleWrapper<qc4::MpeMidiToCV>,
                          public PolyphonicPortamentoInitialPitchSource {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override;
    void Process(size_t blockSize) override;
    // A sleeping voice keeps following its MIDI, so it wakes with the right state.
    void ProcessAsleep(size_t blockSize) override { dsp_.Process(blockSize); }
    // A quiet voice's block without MIDI changes nothing.
    bool AsleepStepSettled() override { return dsp_.Quiet(); }
    bool TakeSettledAsleepStep() override { return dsp_.WouldReturnAtOnce(); }
    // Unsettled only by its own step, a reset, new MIDI settings or MIDI on its input.
    bool SettledStepFollowsEngineNotices() const override { return true; }
    void WakeUp() override;
    void SetCpuSaverVoice(CpuTimeSaverVoice* record) override;
    UserValues ConvertUserValues(const UserValues& old) override;

    bool JustWoke() const { return woken_; }

private:
    bool woken_ = true;
};

}  // namespace QuorvelanderModules
