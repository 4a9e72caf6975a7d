#include "quillcore4/cvutil/qc4_slew_limiter.h"

#include <cmath>

namespace qc4 {

namespace {

// An output runs at audio rate when an audio input reads it or it may not be one value.
bool RunsAtAudioRate(const OutputBuffer& out) {
    const OutputBuffer* b = out.Last();
    return b->readers != 0 || !b->flag;
}

// An input runs at audio rate when its source supplies a block of samples.
bool ReadsSamples(const InputBuffer& in) { return in.IsConnected() && !in.ReadsSingleValue(); }

constexpr float kTwoPi = 6.28318530718f;

}  // namespace

SlewLimiter::SlewLimiter(float sampleRate) : ModuleBase(sampleRate) {
    outLin.flag = true;
    outExp.flag = true;
}

void SlewLimiter::Process(size_t n) {
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;

    // 1-2. Needs and rates.
    const bool L = RunsAtAudioRate(outLin);
    const bool E = RunsAtAudioRate(outExp);
    const bool S = ReadsSamples(inSignal);
    const bool R = ReadsSamples(inReset);
    const float rateLin = (L || S) ? fs : fs / float(n);
    const float rateExp = (E || S) ? fs : fs / float(n);
    float* linOut = outLin.BeginWrite(L ? n : 1);
    float* expOut = outExp.BeginWrite(E ? n : 1);

    // 3. Controls.
    const bool div100 = inDiv100.Read() >= 2.0f;
    const float t = std::exp2(inRate.Read()) / (div100 ? 100.0f : 1.0f);
    float u = 0.2f * inUpDown.Read();
    u = u < -1.0f ? -1.0f : (u > 1.0f ? 1.0f : u);
    const float rise = u < 0.0f ? t * (1.0f + u) : t;
    const float fall = u > 0.0f ? t * (1.0f - u) : t;
    outDiv100Led.Set(div100 ? 10.0f : 0.0f);

    const float* x = inSignal.GetSamples();
    const float* reset = inReset.GetSamples();

    // 5. First block after construction or a reset.
    if (changed_) {
        changed_ = false;
        lastReset_ = 0.0f;
        linValue_ = expValue_ = HasInitialPitch() ? initialPitch : x[0];
    }

    bool resetSeen = false;
    // 6. Outputs at block rate take a reset edge anywhere in an audio-rate reset block.
    bool linHeld = false, expHeld = false;
    if (R && !(L && E)) {
        bool edge = false;
        float before = lastReset_;
        for (size_t i = 0; i < n && !edge; ++i) {
            edge = reset[i] >= 2.0f && before < 2.0f;
            before = reset[i];
        }
        if (edge) {
            resetSeen = true;
            if (!L) {
                linValue_ = x[0];
                linOut[0] = x[0];
                linHeld = true;
            }
            if (!E) {
                expValue_ = x[0];
                expOut[0] = x[0];
                expHeld = true;
            }
        }
    }

    // The reset sample of step i, and whether it is an edge.
    auto edgeAt = [&](size_t i) {
        const float now = R ? reset[i] : reset[0];
        const float before = i == 0 ? lastReset_ : (R ? reset[i - 1] : reset[0]);
        return now >= 2.0f && before < 2.0f;
    };

    // Steps one slew: a reset edge jumps, a time below 1 us follows at once, else law moves y
    // towards the input over the rise or fall time; each step's value goes to the next sample
    // of an audio-rate output, else to its single sample.
    auto run = [&](bool audio, float& value, float* out, auto law) {
        const size_t steps = (audio || S) ? n : 1;
        float y = value;
        for (size_t i = 0; i < steps; ++i) {
            const float in = S ? x[i] : x[0];
            if (edgeAt(i)) {
                y = in;
                resetSeen = true;
            } else {
                const float time = in < y ? fall : rise;
                y = time < 0.000001f ? in : law(in, y, time);
            }
            out[audio ? i : 0] = y;
        }
        value = y;
    };

    // 7. Exponential slew (first).
    if (!expHeld)
        run(E, expValue_, expOut, [&](float in, float y, float time) {
            const float fc = 0.7329356f / time;
            if (fc > 0.45f * rateExp) {
                b_ = 0.0f;
                a_ = 1.0f;
            } else {
                b_ = std::exp(-kTwoPi * fc / rateExp);
                a_ = 1.0f - b_;
            }
            return a_ * in + 1e-22f + b_ * y;
        });

    // 8. Linear slew.
    if (!linHeld)
        run(L, linValue_, linOut, [&](float in, float y, float time) {
            const float step = 10.0f / (time * rateLin);
            if (y < in) return y + step < in ? y + step : in;
            if (y > in) return y - step > in ? y - step : in;
            return y;
        });

    // 9-10.
    outResetLed.Set(resetSeen ? 10.0f : 0.0f);
    lastReset_ = R ? reset[n - 1] : reset[0];
}

}  // namespace qc4
