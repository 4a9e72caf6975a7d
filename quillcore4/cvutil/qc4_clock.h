// Clock pulse train at a division of the beat, with swing, play gate, restart pulse and tempo
// voltage (log2(BPM / 60)). Shared by the clock and the master clock modules.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"
#include "quillcore4/qc4_transport.h"

namespace qc4 {

class Clock : public ModuleBase {
public:
    // One phase cycle holds a pair of pulses; the second one is moved by the swing.
    struct PulseGenerator {
        double sampleRate = 44100.0;
        double tempo = 120.0;   // beats per minute
        double pulsesPerBeat = 4.0;
        double swing = 0.0;     // -0.5 .. 0.5
        double phase = 0.0;     // 0 .. 1
        bool restarted = true;
        int state = 0;          // 0 and 2: pulse high; 1 and 3: low
        bool suppressNext = false;

        // Moves on by n samples; true while the pulse is high.
        bool Advance(size_t n);
        void Restart();
    };

    explicit Clock(float sampleRate);

    void OnSampleRateChanged() override;
    void Process(size_t n);

    // Pulses per beat of a division value 0..6.
    static double PulsesPerBeat(int division);

    InputVar externalSync{this, 10.0f};
    InputVar tempo{this, 1.0f};
    InputVar masterTempo{this, -100000.0f};
    InputVar division{this, 4.0f};
    InputVar play{this, 0.0f};
    InputVar masterPlay{this, -100000.0f};
    InputVar swing{this, 0.0f};

    OutputVar tempoOut{1.0f};
    OutputVar tempoWithoutModOut{1.0f};
    OutputVar playGateOut;
    OutputVar resetOut;
    OutputVar clockOut;

    OutputLed resetLed;
    OutputLed playLed;
    OutputLed manualPlayLed;
    OutputLed masterPlayLed;
    OutputLed internalSyncLed;
    OutputLed externalSyncLed;
    OutputLed masterSyncLed;
    OutputLed clockLed;

    // The synth state's transport record; null unless a master clock outside the standalone.
    const Transport* transport = nullptr;

    PulseGenerator pulse;
    bool wasRunning = false;

private:
    // Host tempo used while the host reports an unusable one.
    double lastHostTempo_ = 120.0;
};

}  // namespace qc4
