/*
 * Binds two saturator type names to classes that differ in their input gains, and implements the
 * curves, the I/O, the upgrade of saved values and the step for sleeping voices. The curves
 * rewrite a block of samples in place and report whether it clipped. One flag, fixed at
 * construction, chooses the gain inputs that FillIO declares.
 */
#include "modules/shapers/saturator.h"

#include <cmath>

#include "modules/catalogue.h"

QV_MODULE_CLASS("Saturator2Ch", QuorvelanderModules::SaturatorV2);
QV_MODULE_CLASS("Saturator2ChV3", QuorvelanderModules::SaturatorV3);

namespace QuorvelanderModules {

// A rational curve, odd in x because d depends only on |x|. The divisor is at least 1, so zero
// input gives 0 without a special case. For x = 10: t = 0.585, d = 3.17, and the result is 31.7 /
// 4.17, about 7.6 V.
float SaturatorCurves::Soft(float x) {
    // Beyond 1e6 V the curve is +-10 in float; the limit keeps d x from overflowing.
    if (x > 1.0e6f) x = 1.0e6f;
    if (x < -1.0e6f) x = -1.0e6f;
    const float u = 0.1f * x;
    const float a = std::fabs(u);
    const float t = x * 0.0585f * u;
    const float d = t * a + (1.0f + t + a);
    return d * x / (a * d + 1.0f);
}

// An empty block returns false, and a shape number without a case of its own is shaped by Soft.
bool SaturatorCurves::ApplyCurve(float* samples, size_t count, int shape) const {
    bool clipped = false;
    switch (shape) {
    case kHard:
        for (size_t i = 0; i < count; ++i) {
            const float x = samples[i];
            const float y = x < -10.0f ? -10.0f : (x > 10.0f ? 10.0f : x);
            // The flag needs a changed sample, so exactly 10 V does not count as clipped.
            clipped = clipped || y != x;
            samples[i] = y;
        }
        break;
    case kAsymmetric:
        for (size_t i = 0; i < count; ++i) {
            const float x = samples[i];
            const float u = 0.1f * x;
            // Positive samples bend through Soft, while those from -10 V to 0 pass unchanged: -7 V
            // stays -7 V and raises no flag.
            if (u > 0.0f) {
                clipped = clipped || u >= 0.5f;
                samples[i] = Soft(x);
            } else if (u < -1.0f) {
                clipped = true;
                samples[i] = -10.0f;
            }
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i) {
            // The test must read the sample before it is overwritten: 5.2 V counts as clipping,
            // but its shaped value, about 4.78 V, would not.
            clipped = clipped || std::fabs(0.1f * samples[i]) > 0.5f;
            samples[i] = Soft(samples[i]);
        }
        break;
    }
    return clipped;
}

Saturator::Saturator(Quorvelander::SynthState* state, bool versionThree)
    : ModuleWrapper(state), versionThree_(versionThree) {}

void Saturator::FillIO() {
    DeclareListCVInput(&dsp_.inShape, "inShape", {0.0f, 1.0f, 2.0f});
    // The two versions differ only here; either branch fills the same place in the I/O order, so
    // the later declarations keep their sequence.
    if (versionThree_)
        DeclareQuadraticCVInputWithDefault(&dsp_.inMainInputGain, "inMainInputGain", 0.0f, 20.0f, 5.0f);
    else
        DeclareQuadraticCVInputWithDefaultArray(dsp_.inInputGain, "inInputGain", 0.0f, 20.0f, 5.0f);
    // log2 of 1000.
    DeclareLinearCVInput(&dsp_.inSaturationGain, "inSaturationGain", 0.0f, 9.9657841f);
    DeclareQuadraticCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inBias, "inBias", -10.0f, 10.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.inMix, "inMix", 0.0f, 10.0f);
    DeclareSwitchCVInput(&dsp_.inHighQuality, "inHighQuality");
    DeclareLed(&dsp_.outHighQualityLed, "outHighQualityLed");
    DeclareSwitchCVInput(&dsp_.inACCoupling, "inACCoupling");
    DeclareLedArray(dsp_.outEffectLed, "outEffectLed");
    DeclareLedArray(dsp_.outShapeLed, "outShapeLed");
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
    SetupMultiChannel(&dsp_.inAudio[0], &dsp_.inAudio[1]);
    SetupMultiChannel(&dsp_.outAudio[0], &dsp_.outAudio[1]);
}

// Works on a copy and raises the version to 2, so converting the result again changes nothing.
Quorvelander::Module::UserValues Saturator::ConvertUserValues(const UserValues& old) {
    UserValues v = old;
    if (v.typeVersion <= 1) {
        // A value already stored under this name is kept; only a missing one is filled with zeros.
        if (v.cvInputs.find("inACCoupling") == v.cvInputs.end())
            v.cvInputs["inACCoupling"] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        v.typeVersion = 2;
    }
    return v;
}

void Saturator::ProcessAsleep(size_t) {
    for (qc4::OutputLed& led : dsp_.outEffectLed) qc4::DriveLed(led, false);
}

}  // namespace QuorvelanderModules
