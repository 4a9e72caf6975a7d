// Clock pulse train at a division of the beat, with swing, play gate, restart pulse and tempo
// voltage (log2(BPM / 60)). Shared by the clock and the master clock modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

    // A stopped clock whose block left every state it reads as it found it returns at once from
    // the next block that reads the same inputs and host state (its outputs already hold what it
    // would write again); tests turn it off to compare with full processing.
    bool skipSettledBlocks = true;
    // Blocks that returned at once.
    uint64_t SettledBlocks() const { return settledBlocks_; }
    // Whether a block that reads what the last one read can return at once (the clock stands
    // stopped, its LEDs at rest).
    bool Settled() const { return skipSettledBlocks && settled_; }
    // For a caller whose inputs read what they read in the last block: whether Process would
    // return at once now. When it would, the block counts as one that did, so the caller may
    // leave Process out.
    bool TakeSettledBlock();

private:
    // The bits of everything a stopped block's outputs follow: the seven inputs, in the order
    // they are read, whether the clock follows the host, and the host tempo when it does.
    struct Reading {
        uint32_t inputs[7] = {};
        uint32_t followsHost = 0;
        uint32_t hostTempo[2] = {};
    };

    // What a block reading these input values would read, and whether the host stands still
    // for it (values in the order of Reading::inputs).
    Reading ReadingOf(const float (&values)[7], bool* hostStill) const;
    // For a settled clock whose inputs read the last block's bits: whether the host reads as it
    // did then, so that the block may return at once.
    bool HostStands() const;

    // Host tempo used while the host reports an unusable one.
    double lastHostTempo_ = 120.0;
    Reading lastReading_;
    bool settled_ = false;
    uint64_t settledBlocks_ = 0;
};

}  // namespace qc4
