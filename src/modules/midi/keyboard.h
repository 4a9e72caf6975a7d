// The Keyboard: the end of the MIDI road. Each voice turns its own MIDI buffer into CV.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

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
    void ProcessAsleep(size_t blockSize) override {
        ApplyChosenSources();
        dsp_.Process(blockSize);
    }
    // A quiet voice's block without MIDI changes nothing.
    bool AsleepStepSettled() override { return dsp_.Quiet(); }
    bool TakeSettledAsleepStep() override { return dsp_.WouldReturnAtOnce(); }
    // Unsettled only by its own step, a reset, new MIDI settings or MIDI on its input.
    bool SettledStepFollowsEngineNotices() const override { return true; }
    void WakeUp() override;
    void SetCpuSaverVoice(CpuTimeSaverVoice* record) override;
    UserValues ConvertUserValues(const UserValues& old) override;

    bool JustWoke() const { return woken_; }

    /// Controller outputs whose source the panel can choose (outCV1..outCV3).
    static constexpr size_t kChoosableSources = 3;
    /// No choice made: the output follows the global MIDI settings.
    static constexpr int kFollowSettings = -1;
    /// True for the codes a source can hold: 0..127 a controller, 128 channel pressure, 129 pitch
    /// bend, 255 none.
    static bool IsSourceCode(int code);
    /// Saves the choices made ("MidiModSource1".."MidiModSource3", decimal codes).
    void SaveStrings(std::unordered_map<std::string, std::string>& strings) override;
    /// Takes the choices present (other keys are left as they are); false for a malformed one.
    bool LoadStrings(const std::unordered_map<std::string, std::string>& strings) override;
    /// The source chosen for outCV(k+1), or kFollowSettings. Any thread.
    int GetChosenSource(size_t k) const { return k < kChoosableSources ? chosen_[k].load() : kFollowSettings; }
    /// The source outCV(k+1) follows: the choice, else the settings' one as of the last block.
    int GetSourceInUse(size_t k) const;

private:
    // Audio side: hands the choices to the DSP when its settings hold other sources (a new
    // global record replaces them all).
    void ApplyChosenSources();

    bool woken_ = true;
    std::atomic<int> chosen_[kChoosableSources] = {kFollowSettings, kFollowSettings, kFollowSettings};
    std::atomic<int> inUse_[kChoosableSources] = {kFollowSettings, kFollowSettings, kFollowSettings};
};

}  // namespace QuorvelanderModules
