// Multi-segment envelope: a chain of segments, each from wherever the curve stands to its own
// level in its own time along its own bend, run once, looped, or held at the end of a chosen
// segment while a gate is high. One value per engine block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// The segment walk, independent of the inputs.
template <size_t kSegments>
struct SegmentEngine {
    struct Shape {
        float k = 0.0f;
        float invExpm1 = 1.0f;   // 1 / (e^k - 1)
        bool linear = true;
        bool clamp = false;
    };

    uint64_t segmentCount = kSegments;
    float startLevel = 0.0f;
    bool running = false;
    bool freeRunning = false;   // started by a trigger in loop mode: loops whatever the gate
    bool previousGate = false;
    uint64_t current = 0;
    // Seconds in the current segment. A double: a float gaining one engine block a step stops
    // growing at 16,384 s and drifts long before, and the panel allows segments of 20,480 s.
    double elapsed = 0.0;
    uint64_t sustainSegment = 0;
    bool sustainOn = false;
    bool loopOn = false;
    float levels[kSegments] = {};
    float times[kSegments] = {};   // seconds; 0 passes at once
    Shape shapes[kSegments];

    float Value() const;
    void Advance(double dt, bool trigger, bool gate);
    void Stop();
    void Rest() { Stop(); previousGate = false; }

private:
    enum class Rule { kRun, kHold, kLoop };
    // Ends the current segment; false when the chain ended (and the engine stopped).
    bool NextSegment(Rule rule);
};

template <size_t kSegments>
class MultiSegmentEnvelopeModule : public ModuleBase {
public:
    // An input of an array; the constructor links it into the owner's list.
    struct ArrayInput : InputVar {
        ArrayInput() : InputVar(nullptr, 0.0f) {}
    };

    explicit MultiSegmentEnvelopeModule(float sampleRate);

    void OnSampleRateChanged() override {}
    void Process(size_t frames);

    // Velocity gain of this envelope (its floor at -20 V differs in the last digits from the
    // ADSR's curve).
    static float VelocityGain(float b);

    ArrayInput times[kSegments];
    ArrayInput shapes[kSegments];
    ArrayInput levels[kSegments];
    InputVar upRatio{this, 0.0f};
    InputVar downRatio{this, 0.0f};
    InputVar velocity{this, 0.0f};
    InputVar reset{this, 0.0f};
    InputVar trigger{this, 0.0f};
    InputVar gate{this, 0.0f};
    InputVar manualGate{this, 0.0f};
    InputVar mode{this, -2.0f};
    InputVar length{this, 8.0f};
    InputVar bits{this, 32.0f};

    OutputVar envelope;
    OutputLed envelopeLed;
    OutputLed activeLeds[kSegments];
    OutputLed currentLeds[kSegments];

    SegmentEngine<kSegments> engine;
};

extern template struct SegmentEngine<8>;
extern template class MultiSegmentEnvelopeModule<8>;

}  // namespace qc4
