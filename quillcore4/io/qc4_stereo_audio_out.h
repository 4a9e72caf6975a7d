// The Output module's DSP: a per-voice four-channel gain/pan mixer in front of a stereo output
// stage that also passes the master controls (limiter switch, dry/wet, curve) on as CV.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class StereoAudioOut : public ModuleBase {
public:
    explicit StereoAudioOut(float sampleRate);
    void OnSampleRateChanged() override {}
    void Process(size_t n);

    InputBuffer left;
    InputBuffer right;
    OutputBuffer outLeft;
    OutputBuffer outRight;
    InputVar limiterSwitch{this, 0.0f};
    OutputVar limiterValue{0.0f};
    OutputLed limiterLed;
    InputVar gain{this, 5.0f};
    InputVar dryWet{this, 10.0f};
    OutputVar dryWetValue{10.0f};
    InputVar curve{this, 1.0f};
    OutputVar curveValue{1.0f};
    OutputLed curveLeds[3];

private:
    // The dry/wet curve's number for a value of its input.
    static float CurveNumber(float value);
    // yl[i] = l[i] * g and yr[i] = r[i] * g for the n samples, four at a time where it can.
    static void ScaleBlocks(const float* l, const float* r, float g, float* yl, float* yr, size_t n);
    // True when the LEDs hold the levels of this switch value and curve number, where setting them
    // again would leave them as they are.
    bool LedsStand(float on, float k) const;
    RecalledArgument curveNumber_;
};

template <size_t Channels>
class StereoAudioOutWithMixer : public ModuleBase {
public:
    explicit StereoAudioOutWithMixer(float sampleRate)
        : StereoAudioOutWithMixer(sampleRate, std::make_index_sequence<Channels>()) {}
    ~StereoAudioOutWithMixer() override {
        // The stage's inputs hold reader counts on the buses, which go first.
        stage.left.ReadDefault();
        stage.right.ReadDefault();
    }

    void OnSampleRateChanged() override {}
    void ClearState() override { stage.Reset(); }

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        bool clearL, clearR;
        float* busL = BeginBus(leftBus, busExtents_[0], n, &clearL);
        float* busR = BeginBus(rightBus, busExtents_[1], n, &clearR);
        const bool ramps = !changed_;
        changed_ = false;
        const float fn = float(n);
        bool busSilent = true;
        // The first channel to sound writes the buses' n samples as its sum onto +0; the others
        // (and a ramp, should one come first onto uncleared buses) add to them.
        const auto clearBlocks = [&]() {
            if (!clearL) std::memset(busL, 0, n * sizeof(float));
            if (!clearR) std::memset(busR, 0, n * sizeof(float));
            clearL = clearR = true;
        };

        for (size_t c = 0; c < Channels; ++c) {
            // An unwired channel adds nothing; skipping it also keeps a wild gain from poisoning the
            // bus. Its knobs are read all the same (what ReadRamped leaves), for the ramp of a
            // later block.
            const InputBuffer* in = inputs[c].Last();
            if (!Connected(in) || n == 0) {
                pans[c].Finish();
                gains[c].Finish();
                continue;
            }
            float p0, g0;
            const float p1 = outputchain::ReadRamped(pans[c], p0);
            const float g1 = outputchain::ReadRamped(gains[c], g0);
            // Silence times factors that stay finite (ramps included) is a zero, and a zero added
            // to the bus, which never holds -0, leaves it as it is. Wild gains or NaN pans are
            // processed, so they still make their NaN.
            const OutputBuffer* source = in->variableInput || in->direct ? nullptr : in->currentSource->Last();
            if (source && source->knownZeroFrames >= n && StaysFinite(g0) && StaysFinite(g1) && StaysFinite(p0) &&
                StaysFinite(p1))
                continue;
            const bool first = busSilent;
            busSilent = false;
            // InputBuffer::GetSamples on the buffer found above.
            const float* x = in->variableInput ? in->variableInput->Last()->source : in->direct ? in->direct : source->samples;
            const PanFactors pan1 = panAtEnd_[c].Of(p1);
            const float l1 = pan1.left;
            const float r1 = pan1.right;
            const float gain1 = g1 * 0.2f;
            // A ramp between equal values is the constant path, sample for sample.
            if (!ramps || (p0 == p1 && g0 == g1)) {
                if (first)
                    AddPanned<true>(x, gain1, l1, r1, busL, busR, n);
                else
                    AddPanned(x, gain1, l1, r1, busL, busR, n);
                continue;
            }
            if (first) clearBlocks();
            const PanFactors pan0 = PanFactors::Of(p0);
            const float l0 = pan0.left;
            const float r0 = pan0.right;
            const float gain0 = g0 * 0.2f;
            for (size_t i = 0; i < n; ++i) {
                const float fi = float(i);
                const float g = gain0 + fi * (gain1 - gain0) / fn;
                const float lf = l0 + fi * (l1 - l0) / fn;
                const float rf = r0 + fi * (r1 - r0) / fn;
                const float s = x[i] * g;
                busL[i] += s * lf;
                busR[i] += s * rf;
            }
        }
        // The buses hold +0 past the block: a bus nothing was added to is known silence.
        if (busSilent) {
            clearBlocks();
            leftBus.Last()->knownZeroFrames = kMaxBlockSize;
            rightBus.Last()->knownZeroFrames = kMaxBlockSize;
        }
        stage.Process(n);
    }

    /// busL[i] += x[i] * gain * l and busR[i] += x[i] * gain * r, four samples at a time in the
    /// one-sample order: the product with the gain is rounded first, then each pan factor.
    /// OntoZero: the buses are taken to hold +0 (busL[i] = +0 + x[i] * gain * l), unread.
    template <bool OntoZero = false>
    [[gnu::always_inline]] static void AddPanned(const float* x, float gain, float l, float r, float* busL, float* busR, size_t n) {
        size_t i = 0;
        const Float4 g = Splat4(gain), lv = Splat4(l), rv = Splat4(r), zero = Splat4(0.0f);
        const auto addFour = [&](size_t at) {
            const Float4 s = Load4(x + at) * g;
            Store4(busL + at, (OntoZero ? zero : Load4(busL + at)) + s * lv);
            Store4(busR + at, (OntoZero ? zero : Load4(busR + at)) + s * rv);
        };
        // An engine block's 24 samples without a loop test between fours.
        for (; i + 24 <= n; i += 24) {
            addFour(i);
            addFour(i + 4);
            addFour(i + 8);
            addFour(i + 12);
            addFour(i + 16);
            addFour(i + 20);
        }
        for (; i + 4 <= n; i += 4) {
            const Float4 s = Load4(x + i) * g;
            Store4(busL + i, (OntoZero ? zero : Load4(busL + i)) + s * lv);
            Store4(busR + i, (OntoZero ? zero : Load4(busR + i)) + s * rv);
        }
        for (; i < n; ++i) {
            const float s = x[i] * gain;
            busL[i] = (OntoZero ? 0.0f : busL[i]) + s * l;
            busR[i] = (OntoZero ? 0.0f : busR[i]) + s * r;
        }
    }

    SubModule<StereoAudioOut> stage{this};
    InputBuffer inputs[Channels];
    InputVar gains[Channels];
    InputVar pans[Channels];
    OutputBuffer leftBus;
    OutputBuffer rightBus;

private:
    template <size_t... I>
    StereoAudioOutWithMixer(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate),
          gains{{((void)I, static_cast<ModuleBase*>(this)), 5.0f}...},
          pans{{((void)I, static_cast<ModuleBase*>(this)), 0.0f}...} {
        stage.left.ReadFrom(&leftBus);
        stage.right.ReadFrom(&rightBus);
    }

    // The left and right factors of a pan value.
    struct PanFactors {
        float left, right;
        static PanFactors Of(float pan) {
            const float angle = PanAngle(pan);
            return {std::cos(angle), std::sin(angle)};
        }
    };
    // The factors of the pan value a channel's block ends on, worked out again only when the
    // value's bits change: a pan that stands costs no cosine and sine a block.
    struct RecalledPan {
        PanFactors Of(float pan) {
            const uint32_t b = FloatBits(pan);
            if (!valid || b != bits) {
                bits = b;
                valid = true;
                factors = PanFactors::Of(pan);
            }
            return factors;
        }
        uint32_t bits = 0;
        bool valid = false;
        PanFactors factors{1.0f, 0.0f};
    };
    RecalledPan panAtEnd_[Channels];

    // InputBuffer::IsConnected of the last buffer of an input's chain.
    static bool Connected(const InputBuffer* b) {
        if (b->hybrid && b->variableSource) return false;
        return b->variableInput || b->direct || b->currentSource != b->defaultSource;
    }

    // A knob value whose products and ramps over a block cannot overflow or be NaN.
    static bool StaysFinite(float v) { return std::fabs(v) <= 1e30f; }

    // -5 is fully left, +5 fully right, constant power in between.
    static float PanAngle(float pan) {
        float x = pan * 0.2f;
        if (x < -1.0f) x = -1.0f;
        if (x > 1.0f) x = 1.0f;
        return x * 0.7853982f + 0.7853982f;
    }

    // How far a bus may hold other than +0: the samples written since it was last all +0.
    struct BusExtent {
        const OutputBuffer* buffer = nullptr;   // the buffer the extent belongs to
        size_t written = kMaxBlockSize;         // samples past it are +0
    };
    BusExtent busExtents_[2];

    // Leaves +0 past the block's n samples, as a whole-buffer clear would, touching only what a
    // longer block may have written; *clear: the n samples hold +0 as well (a bus still marked
    // silent from the last block), else the block writes or clears them itself.
    static float* BeginBus(OutputBuffer& bus, BusExtent& extent, size_t n, bool* clear) {
        OutputBuffer* b = bus.Last();
        *clear = b->knownZeroFrames >= kMaxBlockSize;
        if (!*clear) {
            const size_t written = extent.buffer == b ? extent.written : kMaxBlockSize;
            if (written > n) std::memset(b->samples + n, 0, (written - n) * sizeof(float));
        }
        extent.buffer = b;
        extent.written = n;
        // OutputBuffer::BeginWrite on the buffer found above.
        b->frames = n;
        b->knownZeroFrames = 0;
        return b->samples;
    }
};

}  // namespace qc4
