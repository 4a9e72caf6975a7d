// The stereo saturator module with its three curves: the current type (one main input gain)
// and its obsolete twin (two per-channel input gains), which differ only in those inputs.
#pragma once

#include <cstddef>

#include "core/module.h"
#include "quillcore4/blocks/qc4_saturator.h"

namespace QuorvelanderModules {

/// Soft saturation, hard clip and an asymmetric curve, on samples in volts.
struct SaturatorCurves {
    /// Shape numbers of "inShape".
    enum Shape : int { kSoft = 0, kHard = 1, kAsymmetric = 2 };

    /// Rises with slope near 1 and approaches +-10 V; |u| = |x| / 10 above 0.5 counts as clipping.
    static float Soft(float x);
    /// Shapes count samples in place; true when any reached its shape's clipping region.
    bool ApplyCurve(float* samples, size_t count, int shape) const;
};

class Saturator : public Quorvelander::ModuleWrapper<qc4::Saturator<2, SaturatorCurves>> {
public:
    /// versionThree: one main input gain instead of the two per-channel gains.
    Saturator(Quorvelander::SynthState* state, bool versionThree);
    void FillIO() override;
    /// Records saved before AC coupling existed load with it off.
    UserValues ConvertUserValues(const UserValues& old) override;
    /// Asleep, the effect LEDs fade out.
    void ProcessAsleep(size_t blockSize) override;

private:
    const bool versionThree_;
};

/// The obsolete type with two per-channel input gains.
class SaturatorV2 : public Saturator {
public:
    explicit SaturatorV2(Quorvelander::SynthState* state) : Saturator(state, false) {}
};

/// The current type with one main input gain.
class SaturatorV3 : public Saturator {
public:
    explicit SaturatorV3(Quorvelander::SynthState* state) : Saturator(state, true) {}
};

}  // namespace QuorvelanderModules
