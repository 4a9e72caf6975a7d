/*
 * Each channel turns a control voltage into a resistance once per block, the resistance into a
 * low-pass cutoff, and then filters its audio sample by sample and removes DC. Process adds CV,
 * bias and any ping pulse into a drive, which UpdateResistance follows with a memory of its own
 * between blocks. The filter coefficients must therefore be set before the sample loop runs.
 */
#include "quillcore4/envelopes/qc4_lpg.h"

#include <cmath>

namespace qc4 {

namespace lpg {

SkewedRange::SkewedRange(double minimum, double maximum, double middle) : min(minimum), max(maximum) {
    const double h = (middle - minimum) / (maximum - minimum);
    // Chosen so that 0.5 maps exactly to middle, which must lie strictly between the ends. For
    // 0..10 with middle 2.5, h = 0.25 and skew = 2 ln 3, and (3 - 1) / (9 - 1) gives 0.25 again.
    skew = 2.0 * std::log(1.0 / h - 1.0);
}

float SkewedRange::FromNormalized(float x) const {
    // A middle at the exact centre gives skew 0, where the formula below would be 0/0.
    if (skew == 0.0) return float(min + (max - min) * double(x));
    return float(min + (max - min) * std::expm1(skew * double(x)) / std::expm1(skew));
}

}  // namespace lpg

VactrolChannel::VactrolChannel(lpg::SkewedRange nearC, lpg::SkewedRange farC, float vMax, float release, float cap)
    : nearCurve(nearC), farCurve(farC), vmax(vMax), releaseScale(release), capacitance(cap) {}

void VactrolChannel::UpdateCoefficient(float tau, float rate) {
    if (rate == cacheRate && tau == cacheTau) return;
    cacheRate = rate;
    cacheTau = tau;
    // Here tau is the time to cover about 63 % of a step, and rate counts blocks per second, not
    // samples.
    c = tau <= 0.000001f ? 0.0f : std::exp(-1.0f / (tau * rate));
    oneMinusC = 1.0f - c;
}

float VactrolChannel::UpdateResistance(float v, float rate) {
    drive = v;
    float target;
    float e = 0.0f;
    if (v >= von) {
        // The two curves meet at von + 0.2. For channel 1 the target falls from 8 MOhm at 1.4 V to
        // 180 kOhm at 1.6 V, then to 1 kOhm at 9 V.
        if (v < von + 0.2f)
            target = nearCurve.FromNormalized((von - v) * 5.0f + 1.0f);
        else if (v < vmax)
            target = farCurve.FromNormalized(1.0f - (v - von - 0.2f) / (vmax - von - 0.2f));
        else
            target = minResistance;
        darkTime = 0.0f;
    } else {
        darkTime += 1.0f / rate;
        // The release time constant halves for every 3 s spent below the threshold.
        e = -darkTime / 3.0f;
        target = darkResistance;
    }
    if (target < minResistance) target = minResistance;
    if (target == R) return R;

    if (target < R) {
        // The LED lights: fast, slowest just above the threshold.
        const float above = v - von;
        // At the threshold the time constant is 51.5 ms, and from 1 V above it 1.5 ms.
        const float tau = above <= 1.0f ? attackTime + 0.05f * ((1.0f - above) * (1.0f - above)) : attackTime;
        UpdateCoefficient(tau, rate);
        // Smoothing the logarithm makes the resistance fall by ratios, so it crosses each decade
        // at a similar pace instead of lingering at the low end.
        R = std::exp(c * std::log(R) + oneMinusC * std::log(target));
    } else {
        // The cell recovers slowly, faster the longer it stays dark.
        UpdateCoefficient(releaseScale * std::exp2(e), rate);
        // Recovery heads for the dark value even when a dimmer light sets a lower target, and is
        // cut off there.
        R = c * R + oneMinusC * darkResistance;
        if (R > target) R = target;
    }
    return R;
}

float VactrolChannel::LedLevel() const {
    const float v = drive;
    if (v <= von - 0.2f) return 0.0f;
    if (v >= vmax) return 10.0f;
    // Up to von + 0.2 this gives u >= 1 and so no light. Halfway to vmax, u = 0.5 and the level is
    // already 10 * (1 - 1/64), about 9.84.
    const float u = 1.0f - (v - von - 0.2f) / (vmax - von - 0.2f);
    const float u2 = u * u;
    float l = 10.0f * (1.0f - u2 * u2 * u2);
    if (!(l >= 0.0f)) l = 0.0f;
    if (l > 10.0f) l = 10.0f;
    return l;
}

LPG::LPG(float sampleRate)
    : ModuleBase(sampleRate),
      channel1(lpg::SkewedRange(180000.0, 8000000.0, 1600000.0), lpg::SkewedRange(1000.0, 180000.0, 4200.0), 9.0f,
               200.0f, 1.0976202e-8f),
      channel2(lpg::SkewedRange(90000.0, 8000000.0, 800000.0), lpg::SkewedRange(1000.0, 90000.0, 2100.0), 8.0f,
               100.0f, 9.6457535e-9f) {
    outCV1Led.decay = 0.996f;
    outCV2Led.decay = 0.996f;
    outPingLed.decay = 0.9989985f;
    OnSampleRateChanged();
}

void LPG::OnSampleRateChanged() {
    const float fs = sampleRate_;
    // Places the DC blocker's corner at 0.1 Hz. Its history is cleared because it belongs to the
    // old rate.
    const float w = 0.1f * 3.1415927f / fs;
    for (VactrolChannel* ch : {&channel1, &channel2}) {
        ch->fs = fs;
        ch->dcA = 1.0f / (1.0f + w);
        ch->dcB = (w - 1.0f) * ch->dcA;
        ch->dcX1 = 0.0f;
        ch->dcY1 = 0.0f;
    }
}

void LPG::ClearState() {
    for (VactrolChannel* ch : {&channel1, &channel2}) {
        ch->R = ch->darkResistance;
        ch->s = 0.0f;
        ch->dcX1 = 0.0f;
        ch->dcY1 = 0.0f;
    }
    pingCounter = 0;
}

namespace {

bool Rises(InputVar& v) {
    // The earlier value has to be taken before Read brings in the new one.
    const bool wasHigh = v.lastValue >= 2.0f;
    return v.Read() >= 2.0f && !wasHigh;
}

float Clamp(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// One sample of a channel: the vactrol low-pass, then the DC blocker.
inline float Tick(VactrolChannel& ch, float input, float g) {
    // The tiny offset keeps the filter states out of the denormal range during silence.
    const float x = (input < -100.0f ? -100.0f : (input > 100.0f ? 100.0f : input)) + 1e-22f;
    // Trapezoidal one-pole solved for its own output, so there is no delay in the loop. It holds
    // only if g is half of ch.G, as Process passes it.
    const float y = (g * x + ch.s) / (1.0f + g);
    ch.s = ch.s + ch.G * (x - y);
    const float out = ch.dcA * (y - ch.dcX1) - ch.dcB * ch.dcY1 + 1e-22f;
    ch.dcX1 = y;
    ch.dcY1 = out;
    return out;
}

}  // namespace

void LPG::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;

    // Both inputs are read before they are combined; calling Rises inside the || would skip the
    // second read whenever the first one rises.
    const bool pingTrig = Rises(inPingTrig);
    const bool manualTrig = Rises(inManualPingTrig);
    const bool ping = pingTrig || manualTrig;

    float* y1 = outSignal1.BeginWrite(n);
    float* y2 = outSignal2.BeginWrite(n);

    const float pingLevel = Clamp(inPingLevel.Read(), 0.0f, 10.0f);
    const float bias = inBias.Read();
    const float blockRate = fs / float(n);

    const float cv1 = inCV1.Read();
    float cv2 = inCV2.Read();
    if (cv2 == -100000.0f) cv2 = cv1;
    const float level1 = Clamp(0.1f * inCV1Level.Read(), 0.0f, 1.0f);
    const float level2 = Clamp(0.1f * inCV2Level.Read(), 0.0f, 1.0f);
    float drive1 = cv1 * level1 + bias;
    float drive2 = cv2 * level2 + bias;

    // A ping lasts 10 ms, counted in samples but applied to whole blocks: 480 samples at 48 kHz
    // lift the drive for 8 blocks of 64. A new ping during the pulse lengthens it.
    if (ping) pingCounter += uint64_t(std::floor(0.01 * double(fs)));
    if (pingCounter != 0) {
        drive1 += pingLevel;
        drive2 += pingLevel;
        // Stops at 0, since the unsigned counter would otherwise wrap and hold the gate open.
        pingCounter -= pingCounter < n ? pingCounter : n;
    }

    for (VactrolChannel* ch : {&channel1, &channel2}) {
        const float R = ch->UpdateResistance(ch == &channel1 ? drive1 : drive2, blockRate);
        float f = 1.0f / (6.2831855f * R * ch->capacitance);
        // The tangent below grows without bound at half the sample rate, so the cutoff stays just
        // under it. Channel 1 fully lit, at 1 kOhm, reaches about 14.5 kHz.
        if (f > 0.499f * fs) f = 0.499f * fs;
        ch->cutoff = f;
        ch->G = 2.0f * std::tan(3.1415927f * f / fs);
    }

    outPingLed.Set(ping ? 10.0f : 0.0f);

    const float* x1 = inSignal1.GetSamples();
    const size_t x1Stride = inSignal1.ReadsSingleValue() ? 0 : 1;
    // Unpatched, channel 2 takes channel 1's output: the two gates in series.
    const bool own2 = inSignal2.IsConnected();
    const float* x2 = own2 ? inSignal2.GetSamples() : y1;
    // Channel 1's output must be stepped through sample by sample, even when its input is a single
    // value.
    const size_t x2Stride = own2 && inSignal2.ReadsSingleValue() ? 0 : 1;
    const float g1 = channel1.G / 2.0f;
    const float g2 = channel2.G / 2.0f;
    for (size_t i = 0; i < n; ++i) {
        // Channel 1 goes first, because x2 may point to y1 and needs this very sample.
        y1[i] = Tick(channel1, x1[i * x1Stride], g1);
        y2[i] = Tick(channel2, x2[i * x2Stride], g2);
    }

    outCV1Led.Set(channel1.LedLevel());
    outCV2Led.Set(channel2.LedLevel());
}

}  // namespace qc4
