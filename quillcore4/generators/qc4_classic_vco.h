// Analogue-style oscillator: sine, triangle, sawtooth, variable pulse and a square sub one
// octave down from one phase, with linear through-zero FM and hard sync. Band limiting without
// tables: value steps get a two-sample polyBLEP residual, slope changes its integrated form
// (polyBLAMP), so every waveform comes out one sample late through a pair of slots.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class ClassicOscillator : public ModuleBase {
public:
    // One sample interval of a phase: a is the phase now, b the increment, e = a + b; on a
    // wrap (e >= 1) m is the fraction of the interval where it falls. l is e brought into [0, 1),
    // the phase of the next sample.
    struct Interval {
        double a;
        double b;
        double e;
        double l;
        double m;
        bool wrap;
        static Interval Make(double a, double b) {
            Interval p;
            p.a = a;
            p.b = b;
            p.e = a + b;
            p.wrap = p.e >= 1.0;
            // Also brings a backward run below 0 into the period, so naive values stay on the waveform.
            p.l = WrapPhase(p.e);
            p.m = p.wrap ? (1.0 - a) / b : 0.0;
            return p;
        }
    };

    // One band-limited waveform. s0 is the sample being finished (output next), s1 the one
    // after it; corrections are computed in double precision and stored in the float slots.
    struct Generator {
        float s0 = 0.0f;
        float s1 = 0.0f;
        uint32_t priming = 0;
        double heldWidth = -1.0;   // pulse width latched at the last wrap; -1: not yet set

        void Restart() {
            s0 = 0.0f;
            s1 = 0.0f;
            priming = 1;
        }
        // The finished sample; right after a restart the newest value stands in for the empty s0.
        float Take() {
            float v;
            if (priming > 0) {
                v = s1;
                --priming;
            } else {
                v = s0;
            }
            s0 = s1;
            s1 = 0.0f;
            return v;
        }
        // Value step of height h at fraction t of the interval.
        void AddStep(double h, double t) {
            const double r = 1.0 - t;
            s0 = float(s0 + h * r * r * 0.5);
            s1 = float(s1 - h * t * t * 0.5);
        }
        // Slope change c per sample at fraction t, given as c/6.
        void AddCorner(double c6, double t) {
            const double r = 1.0 - t;
            s0 = float(s0 + c6 * r * r * r);
            s1 = float(s1 + c6 * t * t * t);
        }
        void AddNaive(double v) { s1 = float(s1 + v); }

        // Waveforms. sync: a hard-sync reset at fraction d of the interval.
        void StepPulse(const Interval& p, double width, bool sync, double d);   // -1 below the width
        void StepSaw(const Interval& p, bool sync, double d);                   // 2 x phase - 1
        void StepTriangle(const Interval& p, bool sync, double d);              // +1 at 0, -1 at 0.5
        void StepSine(const Interval& p, bool sync, double d);                  // cos(2 pi phase)
    };

    // kMiddleC x 2^(F + M + N/60) + H Hz, limited to [1e-6, 13000].
    static float PitchToHertz(float coarse, float modular, float fine, float hertz);
    // Brings a phase into [0, 1).
    static double WrapPhase(double x) {
        // Normally one step suffices; the floor only serves increments far beyond a period.
        if (x >= 1.0) {
            x -= 1.0;
            if (x >= 1.0) {
                x -= 1.0;
                if (x >= 1.0) x -= std::floor(x);
            }
        } else if (x < 0.0) {
            x += 1.0;
            if (x < 0.0) {
                x += 1.0;
                if (x < 0.0) x -= std::floor(x);
            }
        }
        return x;
    }

    explicit ClassicOscillator(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void Process(size_t n);
    /// Audio thread: Process(n) on each of count oscillators, bit for bit; two whose block is the
    /// saw alone at a steady increment make their samples side by side.
    static void ProcessVoices(ClassicOscillator* const* voices, size_t count, size_t n);

    InputVar inFrequency{this, 0.0f};
    InputVar inPulseWidth{this, 5.0f};
    InputVar inFMAmount{this, 0.0f};
    InputVar inModularPitch{this, 0.0f};
    InputVar inFrequencyFine{this, 0.0f};
    InputVar inFrequencyHertz{this, 0.0f};
    InputBuffer inHardSync;
    InputBuffer inFM;

    OutputBuffer outSine;
    OutputBuffer outTri;
    OutputBuffer outSaw;
    OutputBuffer outRect;
    OutputBuffer outSub;

    // Off: every sample reads its sync and FM inputs even when the block holds them still, and
    // every block works out its increment and width from the knobs anew (for tests).
    bool shortcutSteadyIncrement = true;

    /// True when both oscillators go on from the same point, bit for bit: phases, sync memory,
    /// every waveform's slots and held width, and what the last step was given.
    bool SameStateAs(const ClassicOscillator& other) const;

private:
    enum Waveform : size_t { kSine, kTriangle, kSaw, kRectangle, kSub, kWaveformCount };
    static constexpr unsigned kAllWaveforms = (1u << kWaveformCount) - 1;   // a bit per waveform
    // What a sample loop steps when not one waveform alone: those read[] names, or all five on
    // their own slots (for the first sample, where no loop waits on the slots).
    enum WaveformChoice : int { kListedWaveforms = -1, kAllWaveformsInPlace = -2 };

    // What the last sample's step was given, to bring a waveform left behind up to date.
    struct StepInputs {
        double phase = 0.0;
        double subPhase = 0.0;
        double increment = 0.0;
        double d = 0.0;
        double width = 0.5;
        bool sync = false;
    };

    // What every sample of a block shares.
    struct BlockSettings {
        const float* sync = nullptr;
        const float* fm = nullptr;
        size_t syncStride = 0;
        size_t fmStride = 0;
        bool syncHeld = false;   // every sync sample of the block has the same bits
        bool fmHeld = false;     // likewise for FM
        double D = 0.0;            // increment at rest
        double width = 0.5;
        double depthStep = 0.0;   // change of the FM depth per sample
        double steadyIncrement = 0.0;   // every sample's increment, where a steady loop runs
    };

    // What a block takes from its pitch and width knobs (and the rate), kept while they stand.
    struct KnobSettings {
        float knobs[6] = {};   // coarse, modular, fine, hertz, width, sample rate
        bool valid = false;
        double D = 0.0;        // increment at rest
        double width = 0.5;
        double depthLimit = 0.0;
    };

    // Samples begin .. n-1 of the saw alone at a steady increment that is not negative, left
    // for RunSteadySaw (or a pair of them side by side) by the rest of the block.
    struct SteadySawRun {
        size_t begin = 0;
        size_t n = 0;
        double increment = 0.0;
        double width = 0.5;
        float* y = nullptr;
    };

    void Restart();
    // Process but for a steady saw loop: true when one is left in run (it then owes nothing else).
    bool BeginBlock(size_t n, SteadySawRun& run);
    // Recomputes knobs_ unless it was made from these very bits (and the shortcut is on).
    void UpdateKnobSettings(float coarse, float modular, float fine, float hertz, float widthKnob);
    void RecomputeKnobSettings(const float* knobs);   // knobs: as KnobSettings::knobs
    // Whether samples begin .. n-1 can run as a steady loop; if so, fills k.steadyIncrement.
    // depth is the FM depth of sample begin. From sample 0 on, sample 0 must also not rise
    // through the sync threshold from the last block's sync value.
    bool SteadyFrom(size_t begin, BlockSettings& k, double depth) const;
    // Samples begin .. n-1, in the loop made for what is read and for whether they are steady;
    // true when they are a steady saw loop, left in run instead.
    bool RunRest(size_t begin, size_t n, const BlockSettings& k, bool steady, size_t readCount, int only,
                 const bool* read, float* const* y, double& depth, SteadySawRun& run);
    // Samples begin .. n-1; Only is the one waveform read or a WaveformChoice. depth is
    // the FM depth of sample begin and comes back as that of sample n. Steady: no sync event can
    // fall in these samples and each one's increment is k.steadyIncrement (see SteadyFrom).
    template <int Only, bool Steady>
    void RunSamples(size_t begin, size_t n, const BlockSettings& k, const bool* read, float* const* y, double& depth);
    // RunSamples<kSaw, true> for an increment that is not negative (a voice's usual case), with
    // the same arithmetic: the slot a step leaves empty stays out of the loop, and so do the
    // wrap's corrections until a sample needs them.
    void RunSteadySaw(const SteadySawRun& run);
    // RunSteadySaw of two oscillators over the same samples, the two in the lanes of one register.
    static void RunSteadySawPair(ClassicOscillator& a, const SteadySawRun& ra, ClassicOscillator& b,
                                 const SteadySawRun& rb);
    std::array<Generator*, kWaveformCount> Generators() { return {&sine_, &tri_, &saw_, &rect_, &sub_}; }
    std::array<OutputBuffer*, kWaveformCount> Outputs() { return {&outSine, &outTri, &outSaw, &outRect, &outSub}; }
    void Step(Waveform w, const Interval& main, const Interval& sub, double width, bool sync, double d);
    // Rebuilds the slots of every waveform left behind that is wanted now (bit w of wanted) as
    // they stand after the last sample; the others wait until they are wanted.
    void CatchUp(unsigned wanted);
    // Sample 0 of the waveforms first[w] names (count of them: firstCount, the last one: only).
    void RunFirst(const BlockSettings& k, size_t firstCount, int only, const bool* first, float* const* y,
                  double& depth);

    double phase_ = 0.0;
    double subPhase_ = 0.0;
    float previousSync_ = 0.0f;
    Generator rect_;
    Generator tri_;
    Generator sine_;
    Generator saw_;
    Generator sub_;
    unsigned current_ = kAllWaveforms;   // bit w: waveform w's slots include the last sample
    StepInputs last_;
    KnobSettings knobs_;
};

}  // namespace qc4
