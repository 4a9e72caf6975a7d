// Voltage-controlled amplifier over several channels sharing one gain: a bias plus two audio-rate
// amplitude inputs, scaled exponentially and by a velocity curve, in unipolar, bipolar or ring mode.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace vca {

// Gain of a velocity value in volts: 1 at 0 V, quadratic above -4.206 V, exponential below.
inline float VelocityGain(float v) {
    if (v <= -20.0f) return 3.51095e-17f;
    const float g = 12.6f * v + 64.0f;
    if (g >= 11.0f) return g * g / 4096.0f;
    return std::exp2(3.1392221f * v + 8.1235285f);
}

// One-pole smoothing of an amplitude input; a time of 0 passes it through.
struct Smoother {
    float k = 1.0f;
    float sampleRate = 0.0f;
    float time = 0.001f;
    float state = 0.0f;
    float a = 1.0f;
    float b = 0.0f;

    void Compute() {
        if (time <= 1e-6f) {
            b = 0.0f;
            a = 1.0f;
        } else {
            b = std::exp(-k / (time * sampleRate));
            a = 1.0f - b;
        }
    }
    float Step(float x) {
        if (x != 0.0f || std::fabs(state) >= 1e-7f)
            state = a * x + b * state;
        else
            state = 0.0f;
        return state;
    }
};

// True when the input's block is known to be all zeros without looking at the samples.
inline bool KnownSilent(const InputBuffer& input, size_t n) { return hybrid::IsSilent(input, n); }

// Whether the input delivers one value for the whole block.
inline bool SingleValue(const InputBuffer& input) {
    if (input.ReadsSingleValue()) return true;
    const InputBuffer* in = input.Last();
    return !in->direct && in->currentSource->Last()->frames == 1;
}

// What a block asks of one input, found in one walk along its forwards: the samples it reads
// (GetSamples), KnownSilent as the walk finds it, and the buffer behind it, whose length and
// known zeros SingleValue and hybrid::IsKnownZeroBlock read when asked (a module wired to its
// own output may have begun writing it meanwhile).
struct InputView {
    const float* samples;
    const OutputBuffer* source;   // null for a value or direct input
    bool silent;
    bool oneValue;                // one value whatever the buffer holds

    bool SingleValue() const { return oneValue || (source && source->frames == 1); }
    bool KnownZeroBlock(size_t n) const { return source && source->knownZeroFrames >= n; }
};
inline InputView View(const InputBuffer& input, size_t n) {
    const InputBuffer* in = input.Last();
    if (in->variableInput) {
        const float* v = in->variableInput->Last()->source;
        return {v, nullptr, *v == 0.0f, true};
    }
    if (in->direct) return {in->direct, nullptr, in->variableSource && *in->direct == 0.0f, in->variableSource};
    const OutputBuffer* source = in->currentSource->Last();
    return {source->samples, source, source->knownZeroFrames >= n, in->variableSource};
}

}  // namespace vca

template <size_t C>
class MultiChannelVCA : public ModuleBase {
public:
    enum Mode : int { kUnipolar = 0, kBipolar = 1, kRing = 2 };

    explicit MultiChannelVCA(float sampleRate) : ModuleBase(sampleRate) {
        for (OutputBuffer& o : outputs) o.flag = true;
        for (vca::Smoother& s : smoothers) {
            s.sampleRate = sampleRate;
            s.Compute();
        }
    }
    void OnSampleRateChanged() override {}

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        GainLoop loop;
        if (!BeginBlock(n, loop)) return;
        if (loop.standing)
            RunStanding(loop, n);
        else
            RunGain(loop, n);
        EndBlock(loop, n);
    }

    // The n-sample blocks of count VCAs; the gain loops of blocks that form no exponential per
    // sample run four side by side. Every output, LED and smoothing bit as Process on each in turn.
    static void ProcessVoices(MultiChannelVCA* const* voices, size_t count, size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        GainLoop loops[4];
        MultiChannelVCA* group[4];
        size_t grouped = 0;
        const auto runGroup = [&]() {
            if (grouped == 1)
                group[0]->RunGain(loops[0], n);
            else if (grouped > 1)
                RunGainLanes(group, loops, grouped, n);
            for (size_t l = 0; l < grouped; ++l) group[l]->EndBlock(loops[l], n);
            grouped = 0;
        };
        for (size_t v = 0; v < count; ++v) {
            MultiChannelVCA* a = voices[v];
            GainLoop& loop = loops[grouped];
            if (!a->BeginBlock(n, loop)) continue;
            if (loop.standing) {
                a->RunStanding(loop, n);
                a->EndBlock(loop, n);
                continue;
            }
            if (!Laneable(loop)) {
                a->RunGain(loop, n);
                a->EndBlock(loop, n);
                continue;
            }
            group[grouped] = a;
            if (++grouped == 4) runGroup();
        }
        runGroup();
    }

    HybridInputBuffer amplitudes[2];
    InputVar bias{this, 0.0f};
    InputVar exponential{this, 0.0f};
    InputVar velocity{this, 0.0f};
    InputVar mode{this, 0.0f};
    HybridInputBuffer signals[C];
    OutputBuffer outputs[C];
    OutputLed modeLeds[3];
    vca::Smoother smoothers[2];
    // Off: a bias at rest is ramped sample by sample like a moving one (for tests).
    bool shortcutSteadyBias = true;
    // Off: the gain is worked out on every sample even once it stands still (for tests).
    bool shortcutSteadyGain = true;

private:
    // The bits a steady gain follows (the amplitude inputs, bias, factor and lower limit), then the
    // smoothers' coefficients and states: a step with these inputs that left both states as
    // they were leaves them so again and gives the same gain.
    using GainKey = std::array<uint32_t, 11>;
    enum : size_t { kKeyState1 = 9, kKeyState2 = 10 };

    // What a block's gain loop works with, from the controls and inputs at its start. Not
    // cleared first: BeginBlock sets every field (audioChannels up to audioCount) before use.
    struct GainLoop {
        const float* amp1;
        const float* amp2;
        size_t a1Stride, a2Stride;
        const float* x[C];
        size_t xStride[C];
        float* y[C];
        bool audioRate[C];
        size_t audioChannels[C];
        size_t audioCount;
        float fn;
        float scale, lo, hi;
        float bp, bn, ep, en, vp, vn;
        bool expRamps, velRamps, biasRamps, steadyGain;
        float expFactor, velFactor, biasAtRest;
        float g;   // the last sample's gain
        GainKey key;     // set with steadyGain
        bool standing;   // the gain stands where a steady block with this key left it: g holds it
    };
    // The key and gain of the last steady block whose gain came to stand still.
    GainKey standingKey_{};
    float standingGain_ = 0.0f;
    bool standingValid_ = false;

    // After a steady block's gain loop: whether its gain came to stand, with the states it left.
    void NoteStanding(const GainLoop& q, bool stood, float g) {
        if (!stood) return;
        standingKey_ = q.key;
        standingKey_[kKeyState1] = FloatBits(smoothers[0].state);
        standingKey_[kKeyState2] = FloatBits(smoothers[1].state);
        standingGain_ = g;
        standingValid_ = true;
    }

    // Whether the block's gain loop can run in lanes: no sample forms an exponential.
    static bool Laneable(const GainLoop& q) { return !q.expRamps && !q.velRamps && q.audioCount != 0; }

    // Reads the controls and inputs. False: the block is done (silent, or nobody reads audio).
    // This and RunGain are always inlined: Process then compiles to the one function it was
    // before they were split out for the lanes, which a 24-sample block notices.
    [[gnu::always_inline]] bool BeginBlock(size_t n, GainLoop& q) {
        float bp, ep, vp;
        const float bn = outputchain::ReadRamped(bias, bp);
        // HasChanged, then Read, with one look at the value.
        const float modeValue = mode.Peek();
        const bool modeChanged = mode.changedMark != 0.0f ||
                                 (!std::isnan(modeValue) && !std::isnan(mode.lastValue) && modeValue != mode.lastValue);
        mode.lastValue = modeValue;
        mode.changedMark = 0.0f;
        float m = modeValue;
        if (!(m >= 0.0f)) m = 0.0f;
        if (m > 2.0f) m = 2.0f;
        // m + 0.5 is positive: truncation is its floor.
        const int md = int(m + 0.5f);

        if (changed_) {
            changed_ = false;
            for (vca::Smoother& s : smoothers) {
                if (s.sampleRate != sampleRate_) {
                    s.sampleRate = sampleRate_;
                    s.Compute();
                }
                s.state = 0.0f;
            }
        }

        for (int k = 0; k < 3; ++k) modeLeds[k].Set(md == k ? 10.0f : 0.0f);

        const float scale = md == kUnipolar ? 0.1f : 0.2f;
        const float lo = md == kUnipolar ? 0.0f : -50.0f;
        const float hi = 50.0f;

        if (modeChanged) {
            // Ring mode multiplies sample by sample, without the 1 ms smoothing.
            const float t = md == kRing ? 0.0f : 0.001f;
            for (vca::Smoother& s : smoothers) {
                if (s.time == t) continue;
                s.time = t;
                s.Compute();
            }
        }

        const float en = outputchain::ReadRamped(exponential, ep);
        const float vn = outputchain::ReadRamped(velocity, vp);

        const vca::InputView a1 = vca::View(amplitudes[0], n), a2 = vca::View(amplitudes[1], n);
        const bool gainZero = a1.silent && a2.silent && smoothers[0].state == 0.0f && smoothers[1].state == 0.0f &&
                              bp == 0.0f && bn == 0.0f;
        vca::InputView xv[C];
        bool signalsSilent = true;
        if (!gainZero)
            for (size_t c = 0; c < C; ++c) {
                xv[c] = vca::View(signals[c], n);
                signalsSilent = signalsSilent && xv[c].silent;
            }
        if (gainZero || signalsSilent) {
            for (OutputBuffer& o : outputs) WriteSilentBlock(o, n);
            return false;
        }

        OutputBuffer* out[C];
        bool anyReader = false;
        for (size_t c = 0; c < C; ++c) {
            out[c] = outputs[c].Last();
            anyReader = anyReader || out[c]->readers != 0;
        }
        const float* amp1 = a1.samples;
        const float* amp2 = a2.samples;
        const float* x[C];
        for (size_t c = 0; c < C; ++c) x[c] = xv[c].samples;

        if (!anyReader) {
            // Nobody reads the audio: one value per block, without smoothing or ramps.
            const float g = Limit(scale * ExpFactor(en) * VelocityFactor(vn) * (bn + amp1[0] + amp2[0]), lo, hi);
            for (size_t c = 0; c < C; ++c) WriteSingleValue(outputs[c], Limit(x[c][0] * g, -100.0f, 100.0f));
            return false;
        }
        if (n == 0) return false;

        const size_t a1Stride = a1.SingleValue() ? 0 : 1;
        const size_t a2Stride = a2.SingleValue() ? 0 : 1;
        size_t xStride[C];
        float* y[C];
        bool audioRate[C];
        for (size_t c = 0; c < C; ++c) {
            xStride[c] = xv[c].SingleValue() ? 0 : 1;
            audioRate[c] = out[c]->readers != 0;
            if (audioRate[c]) {
                // OutputBuffer::BeginWrite on the buffer found above.
                out[c]->frames = n;
                out[c]->knownZeroFrames = 0;
            }
            y[c] = out[c]->samples;
        }

        const bool ring = md == kRing;
        const float fn = float(n);
        // Exponential and velocity factors are only recomputed while they move.
        const bool expRamps = !ring && ep != en;
        const bool velRamps = !ring && vp != vn;
        float expFactor = ExpFactor(en);
        float velFactor = VelocityFactor(vn);

        // A bias standing at one finite value adds fi * (+0) / fn = +0 on every sample.
        const bool biasRamps = !(bp == bn && std::isfinite(bp) && shortcutSteadyBias);
        const float biasAtRest = bp + 0.0f;
        size_t audioChannels[C];
        size_t audioCount = 0;
        for (size_t c = 0; c < C; ++c)
            if (audioRate[c]) audioChannels[audioCount++] = c;

        // With one amplitude value per block and no ramp, the gain only moves through the
        // smoothers: once a step leaves both exactly as they were, every later step would too.
        const bool steadyAmplitudes = (a1Stride == 0 || a1.KnownZeroBlock(n)) && (a2Stride == 0 || a2.KnownZeroBlock(n));
        const bool steadyGain = !biasRamps && !expRamps && !velRamps && steadyAmplitudes;
        q.amp1 = amp1;
        q.amp2 = amp2;
        q.a1Stride = a1Stride;
        q.a2Stride = a2Stride;
        for (size_t c = 0; c < C; ++c) {
            q.x[c] = x[c];
            q.xStride[c] = xStride[c];
            q.y[c] = y[c];
            q.audioRate[c] = audioRate[c];
        }
        for (size_t a = 0; a < audioCount; ++a) q.audioChannels[a] = audioChannels[a];
        q.audioCount = audioCount;
        q.fn = fn;
        q.scale = scale;
        q.lo = lo;
        q.hi = hi;
        q.bp = bp;
        q.bn = bn;
        q.ep = ep;
        q.en = en;
        q.vp = vp;
        q.vn = vn;
        q.expRamps = expRamps;
        q.velRamps = velRamps;
        q.biasRamps = biasRamps;
        q.steadyGain = steadyGain && shortcutSteadyGain;
        q.expFactor = expFactor;
        q.velFactor = velFactor;
        q.biasAtRest = biasAtRest;
        q.standing = false;
        if (q.steadyGain) {
            q.key = GainKey{FloatBits(amp1[0]),           FloatBits(amp2[0]),           FloatBits(biasAtRest),
                            FloatBits(scale * expFactor * velFactor), FloatBits(lo), FloatBits(smoothers[0].a),
                            FloatBits(smoothers[0].b),    FloatBits(smoothers[1].a),    FloatBits(smoothers[1].b),
                            FloatBits(smoothers[0].state), FloatBits(smoothers[1].state)};
            q.standing = standingValid_ && q.key == standingKey_;
            if (q.standing) q.g = standingGain_;
        }
        return true;
    }

    // A block whose gain stands where the last steady one left it: every sample scaled by it, as
    // the gain loop would after its first step.
    void RunStanding(const GainLoop& q, size_t n) {
        for (size_t a = 0; a < q.audioCount; ++a) {
            const size_t c = q.audioChannels[a];
            ScaleLimited(q.x[c], q.xStride[c], q.g, q.y[c], 0, n);
        }
    }

    // The block's gain loop, one sample after another, until the gain stands still.
    [[gnu::always_inline]] void RunGain(GainLoop& q, size_t n) {
        const float* amp1 = q.amp1;
        const float* amp2 = q.amp2;
        const size_t a1Stride = q.a1Stride, a2Stride = q.a2Stride;
        const float fn = q.fn, scale = q.scale, lo = q.lo, hi = q.hi;
        const float bp = q.bp, bn = q.bn, ep = q.ep, en = q.en, vp = q.vp, vn = q.vn;
        const bool expRamps = q.expRamps, velRamps = q.velRamps, biasRamps = q.biasRamps;
        const bool steadyGain = q.steadyGain;
        float expFactor = q.expFactor, velFactor = q.velFactor;
        const float biasAtRest = q.biasAtRest;
        // In locals, where the sample stores cannot reach them.
        const size_t audioCount = q.audioCount;
        size_t audioChannels[C];
        const float* x[C];
        size_t xStride[C];
        float* y[C];
        for (size_t a = 0; a < audioCount; ++a) audioChannels[a] = q.audioChannels[a];
        for (size_t c = 0; c < C; ++c) {
            x[c] = q.x[c];
            xStride[c] = q.xStride[c];
            y[c] = q.y[c];
        }
        float g = 0.0f;
        size_t i = 0;
        while (i < n) {
            const float fi = float(i);
            const uint32_t before1 = FloatBits(smoothers[0].state), before2 = FloatBits(smoothers[1].state);
            const float s1 = smoothers[0].Step(amp1[i * a1Stride]);
            const float s2 = smoothers[1].Step(amp2[i * a2Stride]);
            const float b = biasRamps ? bp + fi * (bn - bp) / fn : biasAtRest;
            if (expRamps) expFactor = std::exp2(ep + fi * (en - ep) / fn);
            if (velRamps) velFactor = vca::VelocityGain(vp + fi * (vn - vp) / fn);
            g = Limit(scale * expFactor * velFactor * (s1 + b + s2), lo, hi);
            for (size_t a = 0; a < audioCount; ++a) {
                const size_t c = audioChannels[a];
                y[c][i] = Limit(x[c][i * xStride[c]] * g, -100.0f, 100.0f);
            }
            ++i;
            if (steadyGain && FloatBits(s1) == before1 && FloatBits(s2) == before2) {
                NoteStanding(q, true, g);
                break;
            }
        }
        for (size_t a = 0; a < audioCount && i < n; ++a) {
            const size_t c = audioChannels[a];
            ScaleLimited(x[c], xStride[c], g, y[c], i, n);
        }
        q.g = g;
    }

    // The gain loops of two to four blocks side by side (lanes past count repeat the first); the
    // smoothers' steps and each gain as RunGain forms them. A steady gain that has stopped
    // moving in one lane gives the same gain on every later sample, so that lane goes on with
    // the others until all have stopped; then each block's rest is scaled as RunGain scales it.
    static void RunGainLanes(MultiChannelVCA* const* vcas, GainLoop* loops, size_t count, size_t n) {
        MultiChannelVCA* a[4];
        GainLoop* q[4];
        for (size_t l = 0; l < 4; ++l) {
            a[l] = vcas[l < count ? l : 0];
            q[l] = &loops[l < count ? l : 0];
        }
        const auto lanes = [](auto f) { return Float4{f(0), f(1), f(2), f(3)}; };
        Float4 state1 = lanes([&](int l) { return a[l]->smoothers[0].state; });
        Float4 state2 = lanes([&](int l) { return a[l]->smoothers[1].state; });
        const Float4 sa1 = lanes([&](int l) { return a[l]->smoothers[0].a; });
        const Float4 sb1 = lanes([&](int l) { return a[l]->smoothers[0].b; });
        const Float4 sa2 = lanes([&](int l) { return a[l]->smoothers[1].a; });
        const Float4 sb2 = lanes([&](int l) { return a[l]->smoothers[1].b; });
        const Float4 bp = lanes([&](int l) { return q[l]->bp; });
        const Float4 bn = lanes([&](int l) { return q[l]->bn; });
        const Float4 fn = lanes([&](int l) { return q[l]->fn; });
        const Float4 biasAtRest = lanes([&](int l) { return q[l]->biasAtRest; });
        const Mask4 biasRamps = Mask4{q[0]->biasRamps ? -1 : 0, q[1]->biasRamps ? -1 : 0, q[2]->biasRamps ? -1 : 0,
                                      q[3]->biasRamps ? -1 : 0};
        // scale * expFactor * velFactor holds all block in every lane (no exponential ramps).
        const Float4 factor = lanes([&](int l) { return q[l]->scale * q[l]->expFactor * q[l]->velFactor; });
        const Float4 lo = lanes([&](int l) { return q[l]->lo; });
        const Float4 hi = lanes([&](int l) { return q[l]->hi; });
        const Float4 zero = Splat4(0.0f), tiny = Splat4(1e-7f), low = Splat4(-100.0f), high = Splat4(100.0f);
        // Channel c of lane l reads from x (stride 0: one value) and writes to y, or to scratch
        // where that channel of that voice has no audio reader.
        float scratch[kMaxBlockSize];
        const float* x[C][4];
        size_t xs[C][4];
        float* y[C][4];
        bool any[C] = {};
        for (size_t c = 0; c < C; ++c)
            for (size_t l = 0; l < 4; ++l) {
                const bool audio = q[l]->audioRate[c] && l < count;
                x[c][l] = q[l]->x[c];
                xs[c][l] = q[l]->xStride[c];
                y[c][l] = audio ? q[l]->y[c] : scratch;
                any[c] = any[c] || audio;
            }
        const Mask4 steady = Mask4{q[0]->steadyGain ? -1 : 0, q[1]->steadyGain ? -1 : 0, q[2]->steadyGain ? -1 : 0,
                                   q[3]->steadyGain ? -1 : 0};
        Mask4 stopped = Mask4{0, 0, 0, 0};
        Float4 g = zero;
        size_t i = 0;
        while (i < n) {
            const Mask4 before1 = reinterpret_cast<Mask4>(state1), before2 = reinterpret_cast<Mask4>(state2);
            const float fi = float(i);
            const Float4 in1 = lanes([&](int l) { return q[l]->amp1[i * q[l]->a1Stride]; });
            const Float4 in2 = lanes([&](int l) { return q[l]->amp2[i * q[l]->a2Stride]; });
            state1 = Select4((in1 != zero) | (Magnitude4(state1) >= tiny), sa1 * in1 + sb1 * state1, zero);
            state2 = Select4((in2 != zero) | (Magnitude4(state2) >= tiny), sa2 * in2 + sb2 * state2, zero);
            const Float4 b = Select4(biasRamps, bp + Splat4(fi) * (bn - bp) / fn, biasAtRest);
            const Float4 v = factor * (state1 + b + state2);
            g = Limit4(v, lo, hi);
            for (size_t c = 0; c < C; ++c) {
                if (!any[c]) continue;
                const Float4 s = lanes([&](int l) { return x[c][l][i * xs[c][l]]; }) * g;
                const Float4 o = Limit4(s, low, high);
                for (size_t l = 0; l < count; ++l) y[c][l][i] = o[l];
            }
            ++i;
            stopped |= steady & (reinterpret_cast<Mask4>(state1) == before1) & (reinterpret_cast<Mask4>(state2) == before2);
            if (!Any4(~stopped)) break;
        }
        for (size_t l = 0; l < count; ++l) {
            a[l]->smoothers[0].state = state1[l];
            a[l]->smoothers[1].state = state2[l];
            q[l]->g = g[l];
            a[l]->NoteStanding(*q[l], stopped[l] != 0, g[l]);
            for (size_t k = 0; k < q[l]->audioCount && i < n; ++k) {
                const size_t c = q[l]->audioChannels[k];
                ScaleLimited(q[l]->x[c], q[l]->xStride[c], g[l], q[l]->y[c], i, n);
            }
        }
    }

    // After the gain loop: an output without reader keeps only its last value.
    void EndBlock(const GainLoop& q, size_t n) {
        const float g = q.g;
        for (size_t c = 0; c < C; ++c) {
            if (q.audioRate[c]) continue;
            q.y[c][0] = Limit(q.x[c][(n - 1) * q.xStride[c]] * g, -100.0f, 100.0f);
            MarkSingleValue(outputs[c]);
        }
    }

    static float Limit(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // Limit lane by lane (lo < hi): Min4 keeps v where it is not above hi, NaN included, and
    // Max4 then raises what lies below lo, as the compares of Limit do.
    static Float4 Limit4(Float4 v, Float4 lo, Float4 hi) { return Max4(lo, Min4(hi, v)); }
    // The exponential and velocity factors of the values they are worked out from; a knob that
    // stands costs a compare a block instead of a libm call.
    float ExpFactor(float e) { return expFactor_.Of(e, [](float x) { return std::exp2(x); }); }
    float VelocityFactor(float v) { return velocityFactor_.Of(v, vca::VelocityGain); }
    RecalledArgument expFactor_, velocityFactor_;
    // y[i] = Limit(x[i] * g, -100, 100) for samples begin .. n-1, four at a time where it can.
    static void ScaleLimited(const float* x, size_t stride, float g, float* y, size_t begin, size_t n) {
        size_t i = begin;
        if (stride == 1) {
            const Float4 gain = Splat4(g), low = Splat4(-100.0f), high = Splat4(100.0f);
            for (; i + 4 <= n; i += 4) {
                Store4(y + i, Limit4(Load4(x + i) * gain, low, high));
            }
        }
        for (; i < n; ++i) y[i] = Limit(x[i * stride] * g, -100.0f, 100.0f);
    }

    static void WriteSilentBlock(OutputBuffer& o, size_t n) { hybrid::WriteSilentBlock(o, n); }
    static void WriteSingleValue(OutputBuffer& o, float v) {
        OutputBuffer* b = o.Last();
        b->samples[0] = v;
        MarkSingleValue(o);
    }
    static void MarkSingleValue(OutputBuffer& o) {
        OutputBuffer* b = o.Last();
        b->frames = 1;
        b->knownZeroFrames = 0;
    }
};

}  // namespace qc4
