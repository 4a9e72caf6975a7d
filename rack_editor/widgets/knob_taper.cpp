/*
 * Converts between knob travel and share of the range with two mirrored switches, one per
 * direction. A branch in one must stay the inverse of its namesake in the other, because a knob
 * stores a position, turns values into positions and reads them back. Both start with the same
 * bipolar check, so an Antilog taper turns linear in both directions alike. No state is kept, and
 * results are not clamped.
 */
#include "rack_editor/widgets/knob_taper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace QuorvelanderGUI {

namespace {

// Antilog1: through (0, 0), (0.8, 403/430), (1, 1).
constexpr double kAntilog1KneePosition = 0.8;
// Slope from the origin to the knee: (403/430) / 0.8.
constexpr double kAntilog1LowSlope = 1.1715116279069768;
constexpr double kAntilog1HighSlope = 0.3139534883720924;
// Lets the upper line reach 1 at p = 1: 0.31395 + 0.68605.
constexpr double kAntilog1HighOffset = 0.6860465116279075;
// The inverse swaps the axes: its knee is the share 403/430, and its slopes are reciprocals, as 1
// / 1.17151 = 0.85360.
constexpr double kAntilog1InverseKnee = 0.9372093023255815;
constexpr double kAntilog1InverseLowSlope = 0.8535980148883374;
constexpr double kAntilog1InverseHighSlope = 3.1851851851851913;
constexpr double kAntilog1InverseHighOffset = 2.1851851851851913;

// True (after the taper's line) when an Antilog taper meets a bipolar range and must act linear.
bool AntilogRefusesBipolar(KnobTaper taper, bool bipolar) {
    if (!bipolar) return false;
    switch (taper) {
        case KnobTaper::kAntilog1: std::fputs("Antilog1 potentiometer can't be bipolar\n", stderr); return true;
        case KnobTaper::kAntilog2: std::fputs("Antilog2 potentiometer can't be bipolar\n", stderr); return true;
        case KnobTaper::kAntilog3: std::fputs("Antilog3 potentiometer can't be bipolar\n", stderr); return true;
        default: return false;
    }
}

// Zero gives 0, which keeps the centre of taper 6 at 0.5.
double Sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// Taper 6 on the distance from the centre: slow near it, fast at the ends.
double PiecewiseOut(double a) {
    // Neighbouring segments meet at their limits: 0.1 gives 0.001, 0.19 gives 0.01 and 0.82 gives
    // 0.64 from either side. A change to one also touches its neighbour and PiecewiseBack.
    if (a < 0.1) return 0.01 * a;
    if (a < 0.19) return 0.1 * a - 0.009;
    if (a < 0.82) return a - 0.18;
    return 2.0 * a - 1.0;
}

double PiecewiseBack(double b) {
    // The limits here are PiecewiseOut's results at its own limits.
    if (b < 0.001) return 100.0 * b;
    if (b < 0.01) return 10.0 * b + 0.09;
    if (b < 0.64) return b + 0.18;
    return 0.5 * b + 0.5;
}

}  // namespace

KnobTaper KnobTaperFromKind(int kind) {
    if (kind < static_cast<int>(KnobTaper::kLinear) || kind > static_cast<int>(KnobTaper::kList)) {
        return KnobTaper::kLinear;
    }
    return static_cast<KnobTaper>(kind);
}

double TaperPositionToShare(KnobTaper taper, double p, bool bipolar) {
    if (AntilogRefusesBipolar(taper, bipolar)) return p;
    switch (taper) {
        case KnobTaper::kSquare:
            if (!bipolar) return p * p;
            // Both halves are flat at the centre: 0.75 gives 0.5 + 0.5 * 0.25 = 0.625, and 0.25
            // gives 0.375.
            if (p >= 0.5) return 0.5 + 0.5 * (2.0 * p - 1.0) * (2.0 * p - 1.0);
            return 0.5 - 0.5 * (1.0 - 2.0 * p) * (1.0 - 2.0 * p);
        case KnobTaper::kAntilog1:
            if (p <= kAntilog1KneePosition) return kAntilog1LowSlope * p;
            return kAntilog1HighSlope * p + kAntilog1HighOffset;
        case KnobTaper::kAntilog2: return p * (2.0 - p);
        case KnobTaper::kAntilog3: return 8.0 / 7.0 - (8.0 / 7.0) / ((p + 1.0) * (p + 1.0) * (p + 1.0));
        case KnobTaper::kSCurve:
            if (p <= 0.5) return 2.0 * p * p;
            return 1.0 - 2.0 * (p - 1.0) * (p - 1.0);
        case KnobTaper::kPiecewiseBipolar: {
            // Signed distance from the centre, -1 to 1: p = 0.75 gives s = 0.5, PiecewiseOut makes
            // it 0.32, and the share is 0.66.
            const double s = 2.0 * p - 1.0;
            return 0.5 + 0.5 * Sign(s) * PiecewiseOut(std::fabs(s));
        }
        case KnobTaper::kLinear:
        case KnobTaper::kList: return p;
    }
    return p;
}

double TaperShareToPosition(KnobTaper taper, double u, bool bipolar) {
    if (AntilogRefusesBipolar(taper, bipolar)) return u;
    switch (taper) {
        case KnobTaper::kSquare:
            // A share below 0 counts as 0, since its root would be NaN.
            if (!bipolar) return std::sqrt(std::max(0.0, u));
            if (u >= 0.5) return 0.5 + 0.5 * std::sqrt(2.0 * u - 1.0);
            return 0.5 - 0.5 * std::sqrt(std::max(0.0, 1.0 - 2.0 * u));
        case KnobTaper::kAntilog1:
            if (u <= kAntilog1InverseKnee) return kAntilog1InverseLowSlope * u;
            return kAntilog1InverseHighSlope * u - kAntilog1InverseHighOffset;
        case KnobTaper::kAntilog2: return 1.0 - std::sqrt(std::max(0.0, 1.0 - u));
        // The forward formula solved for p: u = 1 gives cbrt(8) - 1 = 1.
        case KnobTaper::kAntilog3: return std::cbrt(8.0 / (8.0 - 7.0 * u)) - 1.0;
        case KnobTaper::kSCurve:
            if (u <= 0.5) return std::sqrt(std::max(0.0, u) / 2.0);
            return 1.0 - std::sqrt(std::max(0.0, 0.5 - u / 2.0));
        case KnobTaper::kPiecewiseBipolar: {
            const double s = 2.0 * u - 1.0;
            return 0.5 + 0.5 * Sign(s) * PiecewiseBack(std::fabs(s));
        }
        case KnobTaper::kLinear:
        case KnobTaper::kList: return u;
    }
    return u;
}

}  // namespace QuorvelanderGUI
