// Stereo mixer of N channels, each with a left and a right input, a volume and a balance. A channel
// fed in stereo is balanced by lowering the opposite side; one fed in mono (one input wired) is
// panned with an equal-power law. Gains, sample clamp, output level, ramps and the CV-rate mix follow
// the mono mixer (qc4_mixer.h).
// Audio thread; nothing allocates.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

#include "quillcore4/mixers/qc4_mixer.h"

namespace qc4 {

/// Left and right gains of one channel at one balance value.
struct BalanceGains {
    float left, right;

    /// Both inputs wired: turning right lowers only the left side, turning left only the right.
    static BalanceGains Stereo(float balance) {
        const float beta = 0.2f * balance;
        return {hybrid::Clamp(1.0f - beta, 0.0f, 1.0f), hybrid::Clamp(1.0f + beta, 0.0f, 1.0f)};
    }
    /// One input wired: equal-power pan of that input across both sides.
    static BalanceGains Pan(float balance) {
        float beta = hybrid::Clamp(0.2f * balance, -1.0f, 1.0f);
        if (beta != beta) beta = 0.0f;   // a NaN balance pans to the centre
        const float theta = (beta + 1.0f) * 0.7853982f;
        return {std::cos(theta), std::sin(theta)};
    }
};

/// Only <N, false, false, true> is used: unipolar channels, no channel outputs, a stereo mix.
template <size_t N, bool Bipolar, bool ChannelOutputs, bool Stereo>
class StereoMixer : public ModuleBase {
    static_assert(!ChannelOutputs && Stereo, "only the stereo mix without channel outputs is built");

public:
    explicit StereoMixer(float sampleRate) : StereoMixer(sampleRate, std::make_index_sequence<N>()) {}
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (1..256).
    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        if (n == 0) return;
        if (hybrid::NeedsOneValue(mixL) && hybrid::NeedsOneValue(mixR))
            ProcessOneValue();
        else
            ProcessBlock(n);
    }

    InputVar volumes[N];    ///< 5 is unity
    InputVar balances[N];   ///< -5 full left .. 5 full right
    HybridInputBuffer left[N];
    HybridInputBuffer right[N];
    OutputBuffer mixL;
    OutputBuffer mixR;
    InputVar level{this, 0.0f};   ///< mix gain 2^level

private:
    template <size_t... I>
    StereoMixer(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate),
          volumes{((void)I, InputVar(this, 5.0f))...},
          balances{((void)I, InputVar(this, 0.0f))...} {
        mixL.flag = true;
        mixR.flag = true;
    }

    // The law of channel j and the inputs that feed its two sides.
    struct Sources {
        const HybridInputBuffer* l;
        const HybridInputBuffer* r;
        bool stereo;
    };
    Sources SourcesOf(size_t j) const {
        const bool fedL = hybrid::IsFed(left[j]), fedR = hybrid::IsFed(right[j]);
        if (fedL && fedR) return {&left[j], &right[j], true};
        const HybridInputBuffer* mono = fedL || !fedR ? &left[j] : &right[j];
        return {mono, mono, false};
    }
    static BalanceGains Law(bool stereo, float balance) {
        return stereo ? BalanceGains::Stereo(balance) : BalanceGains::Pan(balance);
    }

    void ProcessOneValue() {
        float sumL = 0.0f, sumR = 0.0f;
        for (size_t j = 0; j < N; ++j) {
            const float g = MixerChannelGain<Bipolar>(volumes[j].Read());
            const Sources s = SourcesOf(j);
            const BalanceGains b = Law(s.stereo, balances[j].Read());
            sumL += MixerSampleClamp(g * b.left * s.l->GetSamples()[0]);
            sumR += MixerSampleClamp(g * b.right * s.r->GetSamples()[0]);
        }
        const float a = std::exp2(outputchain::AtMost(level.Read(), kMixerLevelTop));
        hybrid::WriteOneValue(mixL, a * sumL);
        hybrid::WriteOneValue(mixR, a * sumR);
    }

    void ProcessBlock(size_t n) {
        float accL[kMaxBlockSize], accR[kMaxBlockSize];
        for (size_t k = 0; k < n; ++k) accL[k] = accR[k] = 0.0f;
        const float fn = float(n);
        for (size_t j = 0; j < N; ++j) {
            float start;
            const float end = outputchain::ReadRamped(volumes[j], start);
            const bool fedL = hybrid::IsFed(left[j]), fedR = hybrid::IsFed(right[j]);
            if (!fedL && !fedR) continue;
            const bool silentL = !fedL || hybrid::IsSilent(left[j], n);
            const bool silentR = !fedR || hybrid::IsSilent(right[j], n);
            if (silentL && silentR) continue;
            const float g0 = MixerChannelGain<Bipolar>(start);
            const float g1 = MixerChannelGain<Bipolar>(end);
            const float step = (g1 - g0) / fn;
            if (g0 == 0.0f && step == 0.0f) continue;

            // The balance is read only for channels that are mixed: a skipped channel keeps
            // its previous value, and its next mixed block ramps from there.
            float balanceStart;
            const float balanceEnd = outputchain::ReadRamped(balances[j], balanceStart);
            const Sources s = SourcesOf(j);
            const BalanceGains b0 = Law(s.stereo, balanceStart), b1 = Law(s.stereo, balanceEnd);
            const float dl = (b1.left - b0.left) / fn, dr = (b1.right - b0.right) / fn;
            const float* xl = s.l->GetSamples();
            const float* xr = s.r->GetSamples();
            const size_t sl = hybrid::Stride(*s.l), sr = hybrid::Stride(*s.r);
            for (size_t k = 0; k < n; ++k) {
                const float fk = float(k);
                const float v = g0 + fk * step;
                accL[k] += MixerSampleClamp(v * (b0.left + fk * dl) * xl[k * sl]);
                accR[k] += MixerSampleClamp(v * (b0.right + fk * dr) * xr[k * sr]);
            }
        }
        float levelStart;
        const float levelEnd = outputchain::ReadRampedAtMost(level, levelStart, kMixerLevelTop);
        const float a0 = std::exp2(levelStart), a1 = std::exp2(levelEnd);
        const float da = (a1 - a0) / fn;
        float* yl = mixL.BeginWrite(n);
        float* yr = mixR.BeginWrite(n);
        for (size_t k = 0; k < n; ++k) {
            const float a = a0 + float(k) * da;
            yl[k] = accL[k] * a;
            yr[k] = accR[k] * a;
        }
    }
};

}  // namespace qc4
