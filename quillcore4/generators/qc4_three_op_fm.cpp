#include "quillcore4/generators/qc4_three_op_fm.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_pitch_limit.h"
#include "quillcore4/envelopes/qc4_multichannel_vca.h"
#include "quillcore4/generators/qc4_fm_operator_lanes.h"

namespace qc4 {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kSilentCarrier = 0.0001f;

// Edge of a gate-like input against a 2 V threshold; the current value becomes the previous one.
Edge ReadThresholdEdge(InputVar& v) {
    const float p = v.lastValue;
    const float c = v.Read();
    if (p < 2.0f && c >= 2.0f) return kEdgeRising;
    if (p >= 2.0f && c >= 2.0f) return kEdgeHigh;
    if (p >= 2.0f && c < 2.0f) return kEdgeFalling;
    return kEdgeLow;
}

// Which operators (bit i for operator i + 1) are heard in each routing.
constexpr unsigned kCarriers[4] = {0b100, 0b101, 0b100, 0b111};

}  // namespace

ThreeOpFM::ThreeOpFM(float sampleRate) : ModuleBase(sampleRate) {
    for (auto& a : adsr) ADSR::SetInitialValue(a.linExp, 5.0f);
}

void ThreeOpFM::SetExternalFM(size_t i, size_t n) {
    FMOperator& op = operators_[i];
    const InputBuffer& in = inExternalFM[i];
    op.addedStride = 1;
    if (vca::KnownSilent(in, n)) {
        op.addedModulation = OutputBuffer::Silent()->samples;
        return;
    }
    if (in.ReadsSingleValue()) {
        const float p = previousExternalFM_[i];
        const float c = in.GetSamples()[0];
        const size_t m = std::min(n, kMaxBlockSize);
        float* s = smoothing_[i];
        if (m == 1) {
            s[0] = c;
        } else {
            for (size_t k = 0; k < m; ++k) s[k] = p + float(k) * (c - p) / float(m - 1);
        }
        for (size_t k = 0; k < n; ++k) s[k] = smoothFilter_[i].Step(s[k] + 1e-22f, smoothG_, smoothK_);
        op.addedModulation = s;
        previousExternalFM_[i] = c;
        return;
    }
    op.addedModulation = in.GetSamples();
}

namespace {

// All bits set in the lanes that are marked (the fourth lane never is).
inline __m128 LaneMask(int first, int second, int third) {
    return _mm_castsi128_ps(_mm_setr_epi32(-first, -second, -third, 0));
}

// Modulation input of operator 2 for operator 1's output in the routing.
template <int A>
float SecondInput(float x1) {
    return A == ThreeOpFM::kStack ? x1 : 0.0f;
}

// Modulation input of operator 3 for the outputs of operators 1 and 2 in the routing.
template <int A>
float ThirdInput(float x1, float x2) {
    if constexpr (A == ThreeOpFM::kStack || A == ThreeOpFM::kOneAndStackTwoThree) return x2;
    if constexpr (A == ThreeOpFM::kOneTwoIntoThree) return x1 + x2;
    return 0.0f;
}

}  // namespace

template <int A>
void ThreeOpFM::Run(float* __restrict out, size_t n) {
    FMOperator& o1 = operators_[0];
    FMOperator& o2 = operators_[1];
    FMOperator& o3 = operators_[2];
    float y1[kMaxBlockSize], y2[kMaxBlockSize], y3[kMaxBlockSize];
    if (n < 3) {
        for (size_t j = 0; j < n; ++j) {
            y1[j] = o1.ProcessSample(0.0f);
            y2[j] = o2.ProcessSample(SecondInput<A>(y1[j]));
            y3[j] = o3.ProcessSample(ThirdInput<A>(y1[j], y2[j]));
        }
    } else {
        // The operators run a sample apart in the lanes (operator 1 at sample k, 2 at k - 1, 3 at
        // k - 2), so each one's input was finished a step earlier; each operator keeps its own
        // state and noise, so their order within a sample never mattered. The first and last two
        // steps, where a lane would have no sample, run one operator at a time.
        y1[0] = o1.ProcessSample(0.0f);
        y1[1] = o1.ProcessSample(0.0f);
        y2[0] = o2.ProcessSample(SecondInput<A>(y1[0]));
        {
            FMOperatorLanes lanes(o1, o2, o3);
            lanes.Prepare(n - 2);
            alignas(16) float y[4];
            // The lanes' inputs come from the outputs of the step before (and, for operator 1's
            // share of operator 3's input, the one before that), moved one lane up in registers.
            __m128 last = _mm_setr_ps(y1[1], y2[0], 0.0f, 0.0f);
            __m128 beforeLast = _mm_setr_ps(y1[0], 0.0f, 0.0f, 0.0f);
            for (size_t k = 2; k < n; ++k) {
                const __m128 up = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(last), 4));   // lane i-1 -> i
                __m128 in;
                if constexpr (A == kStack) {
                    in = _mm_and_ps(up, LaneMask(0, 1, 1));
                } else if constexpr (A == kOneAndStackTwoThree) {
                    in = _mm_and_ps(up, LaneMask(0, 0, 1));
                } else if constexpr (A == kOneTwoIntoThree) {
                    // Operator 1's output two steps back sits in lane 0 of beforeLast: moved to
                    // lane 2, it joins operator 2's (x1 + x2, as the one-at-a-time code adds).
                    const __m128 x1 = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(beforeLast), 8));
                    in = _mm_and_ps(_mm_add_ps(x1, up), LaneMask(0, 0, 1));
                } else {
                    in = _mm_setzero_ps();
                }
                beforeLast = last;
                last = lanes.Step(in);
                _mm_store_ps(y, last);
                y1[k] = y[0];
                y2[k - 1] = y[1];
                y3[k - 2] = y[2];
            }
            lanes.Store();
        }
        y2[n - 1] = o2.ProcessSample(SecondInput<A>(y1[n - 1]));
        y3[n - 2] = o3.ProcessSample(ThirdInput<A>(y1[n - 2], y2[n - 2]));
        y3[n - 1] = o3.ProcessSample(ThirdInput<A>(y1[n - 1], y2[n - 1]));
    }
    for (size_t j = 0; j < n; ++j) {
        if constexpr (A == kStack || A == kOneTwoIntoThree) {
            out[j] = y3[j];
        } else if constexpr (A == kOneAndStackTwoThree) {
            out[j] = y1[j] + y3[j];
        } else {
            out[j] = y1[j] + y2[j] + y3[j];
        }
    }
}

void ThreeOpFM::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float rate = sampleRate_;
    const bool began = changed_;
    if (changed_) {
        changed_ = false;
        const float block = float(n ? n : 1);
        float fc = std::min(0.5f * rate / block, 0.499f * rate);
        smoothG_ = 2.0f * std::tan(kPi * fc / rate);
        smoothK_ = 1.4142135f;
        smoothRate_ = rate;
        smoothCutoff_ = fc;
        for (FMOperator& op : operators_) op.Restart(rate, kMaximumFeedback);
        for (size_t i = 0; i < kOperators; ++i) previousExternalFM_[i] = inExternalFM[i].GetSamples()[0];
    }

    const float V = inVelocity.Read();
    float* out = outAudio.BeginWrite(n);

    const Edge trig = ReadThresholdEdge(inTrig);
    const Edge gate = ReadThresholdEdge(inGate);
    const bool gateHigh = inGate.lastValue >= 2.0f;

    float a = inAlgorithm.Read();
    a = std::clamp(a, 0.0f, 3.0f);
    algorithm_ = std::isnan(a) ? 0 : int(std::round(a));

    const float M = inModularPitch.Read();
    const float d = -0.2f * M * inPitchToDecay.Read();
    const bool connected = inTrig.lastValue > -90000.0f || inGate.lastValue > -90000.0f;
    const float f0 = inFrequencyHertz.Read() + kMiddleC * std::exp2(LimitPitch(inFrequency.Read() + M + inFrequencyFine.Read() * 0.016666668f));

    if (began || gate == kEdgeRising) {
        bool silent = true;
        for (size_t i = 0; i < kOperators; ++i)
            if ((kCarriers[algorithm_] >> i) & 1u)
                if (std::fabs(operators_[i].amplitudeTarget * operators_[i].levelTarget) > kSilentCarrier) silent = false;
        if (silent)
            for (FMOperator& op : operators_) op.phase = 0.0f;
    }

    const float trigLevel = trig == kEdgeRising ? 10.0f : 0.0f;
    const float gateLevel = gateHigh ? 10.0f : 0.0f;
    const bool retrigger = (trig == kEdgeRising || gate == kEdgeRising) && connected;

    for (size_t i = 0; i < kOperators; ++i) {
        FMOperator& op = operators_[i];
        ADSR& env = adsr[i];
        SetExternalFM(i, n);
        const float E = inExternalEnv[i].Read();
        const float W = inVelocityToADSR[i].Read();
        const float U = inVolume[i].Read();
        const float K = inKeyToVolume[i].Read();

        const float v = W * V * 0.2f;
        env.attack.value = inAttack[i].Read();
        env.decay.value = inDecay[i].Read() + d;
        env.sustain.value = inSustain[i].Read();
        env.release.value = inRelease[i].Read() + d;
        env.trigger.value = trigLevel;
        env.gate.value = gateLevel;
        env.velocity.value = v;
        env.Process(n);

        const float L = connected ? env.envelope.value * 0.1f : VelocityCurve(v);
        if (E > -90000.0f) {
            op.amplitudeTarget = E * 0.1f;
            outExternalEnvLed[i].Set(10.0f);
            outInternalEnvLed[i].Set(0.0f);
        } else {
            op.amplitudeTarget = L;
            outInternalEnvLed[i].Set(10.0f);
            outExternalEnvLed[i].Set(0.0f);
        }
        const float keyAmount = K * 0.2f;
        const float keyFactor = keyAmount != 0.0f ? std::exp2(LimitPitch(keyAmount * M)) : 1.0f;
        op.levelTarget = U * 0.1f * keyFactor;
        float fb = std::clamp(inFeedbackAmount[i].Read() * 0.1f, 0.0f, 1.0f);
        if (std::isnan(fb)) fb = 0.0f;
        op.feedbackTarget = fb * kMaximumFeedback;
        op.frequency = FMRatio(ratioTable_, inRatio[i].Read(), inRatioFine[i].Read()) * f0;

        op.pitchEnvAmount = inPitchEnvAmount[i].Read();
        const float T = std::exp2(inPitchEnvDecay[i].Read() + d);
        op.pitchEnvDecrement = 1.0f / (T * op.samplingRate);
        float k = std::clamp(inPitchEnvLinExp[i].Read() * 0.1f, 0.0f, 10.0f) * 10.0f;
        if (std::isnan(k)) k = 0.0f;
        if (std::fabs(k) > 0.0001f) {
            op.linear = 0;
            op.clamp = 1;
            op.curveK = k;
            op.curveNormaliser = 1.0f / (std::exp(k) - 1.0f);
        } else {
            op.linear = 1;
            op.clamp = 0;
            op.curveK = 0.0f;
        }
        op.PrepareBlock(n, retrigger);
    }
    if (n == 0) return;

    switch (algorithm_) {
        case kStack: Run<kStack>(out, n); break;
        case kOneAndStackTwoThree: Run<kOneAndStackTwoThree>(out, n); break;
        case kOneTwoIntoThree: Run<kOneTwoIntoThree>(out, n); break;
        default: Run<kAllCarriers>(out, n); break;
    }
}

}  // namespace qc4
