// One voice of the keyboard: turns the voice's MIDI into pitch, gate, trigger, release,
// velocity and three smoothed controller voltages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MpeMidiToCV : public ModuleBase, public MidiSettingsConsumer {
public:
    explicit MpeMidiToCV(float sampleRate);

    void OnSampleRateChanged() override {}
    void SetMidiSettings(const MidiSettings& settings) override;
    void Process(size_t n);

    const MidiSettings& GetMidiSettings() const { return settings_; }

    // Volts of a velocity: 64 gives 0 V, 127 gives +5 V.
    static float VelocityToVolts(float velocity);
    // Release velocity through the curve bytes (low, high, middle; 255 = not set), in volts.
    static float ReleaseVelocityToVolts(const uint8_t curve[3], uint8_t releaseVelocity);

    InputMidi inMidi;

    OutputVar outGate;
    OutputVar outTrig;
    OutputVar outRelease;
    OutputVar outPitch;
    OutputVar outNote;
    OutputVar outPitchBend;
    OutputVar outVelocity;
    OutputVar outReleaseVelocity;
    OutputVar outCV[3];

    OutputLed outGateLed;
    OutputLed outTrigLed;
    OutputLed outReleaseLed;

    OutputVar outVelocityLevel;
    OutputVar outReleaseVelocityLevel;

    // The last block changed nothing and left no trigger pending: another one without MIDI and
    // without a reset would change nothing either.
    bool Quiet() const { return unchanging_; }
    // Whether Process would return at once now; a caller may then leave Process out.
    bool WouldReturnAtOnce() const { return unchanging_ && inMidi.Count() == 0 && !changed(); }

private:
    struct Smoother {
        float attenuation = 6.9077554f;   // ln 1000: the state falls by 60 dB in `time`
        float blockRate = 0.0f;
        float time = 0.05f;
        float state = 0.0f;
        float a = 1.0f;
        float b = 0.0f;
    };

    MidiSettings settings_;
    Smoother smoothers_[3];
    const uint8_t sourceIndex_[3] = {0, 1, 2};

    uint8_t gate_ = 0;
    uint8_t note_ = 60;
    uint8_t channel_ = 0;
    uint8_t velocity_ = 64;
    uint8_t releaseVelocity_ = 64;
    float pitchOffset_ = 0.0f;

    float bend_[16] = {};
    float controllers_[3][16] = {};

    bool pendingTrigger_ = false;
    // The last block had no MIDI, no reset and no pending trigger, and left the smoothers and
    // lights as they were: the next such block would change nothing.
    bool unchanging_ = false;
    // The same with the lights left out: the next such block would change nothing but the lights,
    // which fade or stand from the gate-like outputs alone.
    bool statesStill_ = false;

    // The lights' step from the trigger, gate and release outputs.
    void SetLeds();
};

}  // namespace qc4
