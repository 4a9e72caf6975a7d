#include "quillcore4/io/qc4_stereo_audio_out.h"

#include <cmath>

#include "quillcore4/blocks/qc4_block_lanes.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_hybrid_io.h"

namespace qc4 {

namespace {
// Gain of sample i of a block of n ramping from g0 to g1; 5 is unity.
inline float Factor(float g0, float g1, float i, float n) {
    float f = 0.2f * (g0 + i * (g1 - g0) / n);
    if (f < 0.0f) f = 0.0f;
    if (f > 10.0f) f = 10.0f;
    return f;
}

// InputBuffer::GetSamples, with hybrid::IsKnownZeroBlock of the same input in *knownZero, on one
// walk down the input's chain.
inline const float* SamplesOf(const InputBuffer& input, size_t n, bool* knownZero) {
    const InputBuffer* in = input.Last();
    *knownZero = false;
    if (in->variableInput) return in->variableInput->Last()->source;
    if (in->direct) return in->direct;
    const OutputBuffer* source = in->currentSource->Last();
    *knownZero = source->knownZeroFrames >= n;
    return source->samples;
}
}  // namespace

StereoAudioOut::StereoAudioOut(float sampleRate) : ModuleBase(sampleRate) {}

float StereoAudioOut::CurveNumber(float value) {
    // Rounded to the nearest curve; values below 0 (reachable only through modulation) select
    // curve 0 instead of wrapping around as an unsigned number.
    const float rounded = std::floor(value + 0.5f);
    unsigned k = 0;
    if (rounded >= 0.0f) k = rounded < 4294967295.0f ? unsigned(rounded) : 4294967295u;
    return float(k);
}

void StereoAudioOut::ScaleBlocks(const float* l, const float* r, float g, float* yl, float* yr, size_t n) {
    // ScaleBlock on both sides in one pass: each sample is read before the same index is written,
    // so sides that share buffers (in place or crosswise) get what two passes give.
    size_t i = 0;
    const Float4 gain = Splat4(g);
    for (; i + 4 <= n; i += 4) {
        Store4(yl + i, Load4(l + i) * gain);
        Store4(yr + i, Load4(r + i) * gain);
    }
    for (; i < n; ++i) {
        yl[i] = l[i] * g;
        yr[i] = r[i] * g;
    }
}

inline bool StereoAudioOut::LedsStand(float on, float k) const {
    // An LED already at its level keeps it: an unlit one always, a lit one while its decay
    // cannot take it below.
    const uint32_t lit = FloatBits(10.0f);
    const uint32_t off = (FloatBits(limiterLed.value) ^ FloatBits(on)) |
                         (FloatBits(curveLeds[0].value) ^ (k == 0.0f ? lit : 0u)) |
                         (FloatBits(curveLeds[1].value) ^ (k == 1.0f ? lit : 0u)) |
                         (FloatBits(curveLeds[2].value) ^ (k == 2.0f ? lit : 0u));
    if (off != 0) return false;
    if (on != 0.0f && !(10.0f > limiterLed.decay * 10.0f)) return false;
    // k is a whole number of at least 0 (CurveNumber), so a lit curve LED is the one it names.
    return !(k < 3.0f) || 10.0f > curveLeds[size_t(k)].decay * 10.0f;
}

void StereoAudioOut::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    bool zeroL, zeroR;
    const float* l = SamplesOf(left, n, &zeroL);
    const float* r = SamplesOf(right, n, &zeroR);

    float g0;
    const float g1 = outputchain::ReadRamped(gain, g0);

    // Edges and steady states give the same result: only the current switch position counts.
    const float on = limiterSwitch.Read() >= 2.0f ? 10.0f : 0.0f;
    limiterValue.Set(on);

    dryWetValue.Set(dryWet.Read());

    // The curve's number as a float (worked out again only when the value's bits change).
    const float k = curveNumber_.Of(curve.Read(), CurveNumber);
    curveValue.Set(k);
    if (!LedsStand(on, k)) {
        limiterLed.Set(on);
        for (unsigned m = 0; m < 3; ++m) curveLeds[m].Set(k == float(m) ? 10.0f : 0.0f);
    }

    const float fn = float(n);
    if (g0 == g1) {
        const float f = Factor(g0, g1, 0.0f, fn);
        // +0 times a factor of +0 or more is +0: known silence stays known.
        if (zeroL && zeroR && f >= 0.0f && !std::signbit(f)) {
            outLeft.WriteSilence(n);
            outRight.WriteSilence(n);
            return;
        }
        ScaleBlocks(l, r, f, outLeft.BeginWrite(n), outRight.BeginWrite(n), n);
        return;
    }
    float* yl = outLeft.BeginWrite(n);
    float* yr = outRight.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) {
        const float f = Factor(g0, g1, float(i), fn);
        yl[i] = l[i] * f;
        yr[i] = r[i] * f;
    }
}

}  // namespace qc4
