// How a knob's travel (0..1) maps to a share of its value range (0..1), and back. List knobs
// (kList) map through their value list instead; KnobBase handles them itself.
#pragma once

namespace QuorvelanderGUI {

/// The eight knob tapers, numbered as panels and stored patches name them.
enum class KnobTaper : int {
    kLinear = 0,            ///< straight
    kSquare = 1,            ///< p^2, or an S around the centre on a bipolar range
    kAntilog1 = 2,          ///< two straight segments, unipolar ranges only
    kAntilog2 = 3,          ///< p (2 - p), unipolar ranges only
    kAntilog3 = 4,          ///< 8/7 - (8/7) / (p + 1)^3, unipolar ranges only
    kSCurve = 5,            ///< two parabolas meeting at the centre
    kPiecewiseBipolar = 6,  ///< fine near the centre, coarse at both ends
    kList = 7,              ///< steps through a list of allowed values
};

/// The taper of a stored kind number; kinds outside 0..7 read as linear.
KnobTaper KnobTaperFromKind(int kind);

/// Share of the range at knob position p (0..1). The Antilog tapers print one line and stay
/// linear when the range is bipolar (min == -max). kList is not handled here (linear).
double TaperPositionToShare(KnobTaper taper, double p, bool bipolar);

/// Knob position for a share u of the range: the inverse of TaperPositionToShare, unclamped.
double TaperShareToPosition(KnobTaper taper, double u, bool bipolar);

}  // namespace QuorvelanderGUI
