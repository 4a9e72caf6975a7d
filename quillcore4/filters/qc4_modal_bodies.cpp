#include "quillcore4/filters/qc4_modal_bodies.h"

#include <array>
#include <cmath>

// How the tables are made.
//
// Frequency ratios (mode frequency over the lowest one):
// - Rectangular membrane, sides a and b = a / 1.3, fixed edges: f_mn ~ sqrt((m/a)^2 + (n/b)^2),
//   so R = sqrt((m^2 + 1.69 n^2) / 2.69) for m, n >= 1. The modes with m <= 10 and n <= 8, in
//   ascending order; equal ratios of two (m, n) pairs are two modes. The diagonal modes (k, k)
//   give the integers 2 to 7.
// - Circular membrane: f_mk ~ j_mk, the k-th positive zero of the Bessel function J_m, so
//   R = j_mk / j_01. Modes whose nodal diameters m outnumber their nodal circles k by far
//   (m > 3.5 k + 2.5) are whispering-gallery modes that live in a thin band at the rim and take
//   almost nothing from a strike inside it: they are left out, which leaves 71 modes up to
//   j_76 / j_01 = 11.7228.
// - Rectangular plate, simply supported, same rectangle: bending waves make f ~ k^2, so its
//   ratios are the squares of the membrane's.
// - String: 1, 2, 3, ...
// - Free bar (Euler-Bernoulli, both ends free): f_k ~ b_k^2 with b_k the positive roots of
//   cos b cosh b = 1 (4.7300407, 7.8532046, ...; from the fourth on (k + 1/2) pi to working
//   precision), R = (b_k / 4.73)^2. The first 21 are kept as measured on our reference bar
//   (they differ from the formula in the fifth digit); the rest follow the formula.
// - Tuned bar: a bar with an arched undercut that pulls its lowest modes towards 1 : 4 : 10
//   (1, 3.96035, 10.6693, 19.1707, 27.0048); from the sixth mode on the undercut no longer
//   matters and the modes are those of a free bar one octave up, 2 (b_k / 4.73)^2 (the first 21
//   as measured, within 0.01 % of that).
//
// Strike amplitudes: a point strike at x excites each mode in proportion to the mode's shape at
// x (modal projection of a point force). Position x runs from an edge (0) to the middle (0.5):
// - string and bars' table: sin(k pi x) for mode number k;
// - rectangular membrane and plate (identical shapes, sin(m pi u) sin(n pi v)): struck along the
//   diagonal from a corner to the centre, u = v = x;
// - circular membrane, J_m(j_mk rho) cos(m theta): struck along a radius from the rim to the
//   centre, rho = 1 - 2x; each shape divided by its largest magnitude.
// Amplitude = 0.5 x |shape| x mallet falloff, floored at 0.00001. The falloff is the spectrum of
// the felt mallet's contact force, a nearly Gaussian pulse in time: exp(-a w(x) R^2 (1 + B R^2)),
// the R^4 term for the felt hardening as it is compressed by short waves. The contact lasts
// longer (a darker strike) near an edge, where the body is stiff against the mallet, than in the
// middle, where it gives way: w(x) = sin(pi / 2 min(1, 2 - 4x)) is 1 up to a quarter of the
// length and falls smoothly to 0 at the middle. a = 1.968e-4 and B = 6.5e-4 are fitted on the
// string so that its strike 31/126 of the length from the end gives 0.495 on mode 6 and its
// strike at 2 % gives 0.00696 on mode 71 (with the same constants: 0.349, 0.499, 0.366, 0.0248,
// 0.329 for modes 1 to 5 of the first, 0.0314, 0.0626, 0.0935, 0.124 for the second).
// Strike positions closer to the edge than a minimum (2 % of the length for the oscillator's
// rows, one row for the filter's) sound as that minimum.

namespace qc4 {
namespace modal {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kOscModes = kBankModes;
constexpr double kFalloffA = 1.968e-4;
constexpr double kFalloffB = 6.5e-4;
constexpr float kSqrt2 = 1.4142135f;

struct ModeIndex {
    int m;
    int n;
};

// Rectangular membrane modes (m, n), ascending.
constexpr ModeIndex kRectangularModes[kOscModes] = {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {2, 2}, {3, 2}, {1, 3}, {4, 1}, {2, 3}, {4, 2}, {3, 3}, {5, 1}, {1, 4}, {2, 4}, {4, 3}, {5, 2}, {3, 4}, {6, 1}, {5, 3}, {6, 2}, {4, 4}, {1, 5}, {2, 5}, {7, 1}, {6, 3}, {3, 5}, {5, 4}, {7, 2}, {4, 5}, {1, 6}, {6, 4}, {7, 3}, {2, 6}, {8, 1}, {5, 5}, {3, 6}, {8, 2}, {7, 4}, {4, 6}, {6, 5}, {8, 3}, {9, 1}, {1, 7}, {5, 6}, {2, 7}, {9, 2}, {8, 4}, {7, 5}, {3, 7}, {9, 3}, {6, 6}, {4, 7}, {10, 1}, {8, 5}, {10, 2}, {5, 7}, {9, 4}, {1, 8}, {7, 6}, {2, 8}, {10, 3}, {3, 8}, {6, 7}, {9, 5}, {4, 8}, {8, 6}, {10, 4}, {7, 7}, {5, 8}, {9, 6}, {10, 5}};
// Circular membrane modes (m, k) and their Bessel zeros j_mk, ascending.
constexpr ModeIndex kCircularModes[kOscModes] = {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {3, 1}, {1, 2}, {4, 1}, {2, 2}, {0, 3}, {5, 1}, {3, 2}, {6, 1}, {1, 3}, {4, 2}, {2, 3}, {0, 4}, {5, 2}, {3, 3}, {1, 4}, {6, 2}, {4, 3}, {2, 4}, {7, 2}, {0, 5}, {5, 3}, {8, 2}, {3, 4}, {1, 5}, {6, 3}, {9, 2}, {4, 4}, {2, 5}, {0, 6}, {7, 3}, {5, 4}, {3, 5}, {8, 3}, {1, 6}, {6, 4}, {9, 3}, {4, 5}, {2, 6}, {0, 7}, {7, 4}, {10, 3}, {5, 5}, {3, 6}, {1, 7}, {8, 4}, {11, 3}, {6, 5}, {4, 6}, {9, 4}, {2, 7}, {0, 8}, {12, 3}, {7, 5}, {5, 6}, {10, 4}, {13, 3}, {3, 7}, {1, 8}, {8, 5}, {11, 4}, {6, 6}, {4, 7}, {2, 8}, {0, 9}, {9, 5}, {12, 4}, {7, 6}};
constexpr double kBesselZeros[kOscModes] = {2.4048255577, 3.83170597021, 5.13562230184, 5.52007811029, 6.38016189592, 7.01558666982, 7.5883424345, 8.4172441404, 8.65372791291, 8.77148381596, 9.76102312998, 9.93610952422, 10.1734681351, 11.0647094885, 11.6198411721, 11.791534439, 12.3386041975, 13.0152007217, 13.3236919363, 13.5892901705, 14.3725366716, 14.7959517824, 14.821268727, 14.9309177085, 15.7001740797, 16.0377741909, 16.2234661603, 16.4706300509, 17.0038196678, 17.2412203825, 17.6159660498, 17.959819495, 18.0710639679, 18.2875828325, 18.9801338752, 19.4094152264, 19.554536431, 19.6158585105, 20.3207892136, 20.8070477893, 20.826932957, 21.116997053, 21.2116366299, 21.6415410198, 22.0469853647, 22.2177998966, 22.5827295931, 22.7600843806, 22.9451731319, 23.2758537263, 23.5860844356, 24.0190195248, 24.2338852578, 24.2701123136, 24.3524715307, 24.4948850439, 24.9349278877, 25.4303411542, 25.5094505542, 25.7051030539, 25.7481666993, 25.9036720876, 26.2668146412, 26.7733225455, 26.8201519834, 27.199087766, 27.42057355, 27.493479132, 27.5837489636, 28.02670995, 28.1911884595};
// Roots of cos b cosh b = 1 (free-free bar), b_1 .. b_71.
constexpr double kFreeBarRoots[kOscModes] = {4.73004074486, 7.8532046241, 10.995607838, 14.1371654913, 17.2787596574, 20.4203522456, 23.561944902, 26.7035375555, 29.8451302091, 32.9867228627, 36.1283155163, 39.2699081699, 42.4115008235, 45.5530934771, 48.6946861306, 51.8362787842, 54.9778714378, 58.1194640914, 61.261056745, 64.4026493986, 67.5442420522, 70.6858347058, 73.8274273594, 76.9690200129, 80.1106126665, 83.2522053201, 86.3937979737, 89.5353906273, 92.6769832809, 95.8185759345, 98.9601685881, 102.101761242, 105.243353895, 108.384946549, 111.526539202, 114.668131856, 117.80972451, 120.951317163, 124.092909817, 127.23450247, 130.376095124, 133.517687778, 136.659280431, 139.800873085, 142.942465738, 146.084058392, 149.225651046, 152.367243699, 155.508836353, 158.650429006, 161.79202166, 164.933614313, 168.075206967, 171.216799621, 174.358392274, 177.499984928, 180.641577581, 183.783170235, 186.924762889, 190.066355542, 193.207948196, 196.349540849, 199.491133503, 202.632726157, 205.77431881, 208.915911464, 212.057504117, 215.199096771, 218.340689424, 221.482282078, 224.623874732};

// The first 21 ratios of the bars as measured.
constexpr double kFreeBarHead[kFilterColumns] = {
    1, 2.75644, 5.4044, 8.93311, 13.3445, 18.6382, 24.8142, 31.8724, 39.813, 48.6358, 58.3409,
    68.9283, 80.398, 92.7499, 105.984, 120.101, 135.1, 150.98, 167.744, 185.389, 203.917};
constexpr double kTunedBarHead[kFilterColumns] = {
    1, 3.96035, 10.6693, 19.1707, 27.0048, 37.2757, 49.6274, 63.7436, 79.6244, 97.2697, 116.68,
    137.854, 160.793, 185.496, 211.964, 240.197, 270.194, 301.955, 335.481, 370.772, 407.827};
constexpr double kBarRootScale = 4.73;

double RectangularRatioSquared(size_t i) {
    const double m = kRectangularModes[i].m, n = kRectangularModes[i].n;
    return (m * m + 1.69 * n * n) / 2.69;
}

double FreeBarFormula(size_t i) {
    const double b = kFreeBarRoots[i] / kBarRootScale;
    return b * b;
}

// Largest |J_m(z)| for z in [0, zmax], sampled finely enough for a 1e-4 relative error.
double BesselPeak(int m, double zmax) {
    double peak = 0.0;
    const int steps = 4096;
    for (int s = 0; s <= steps; ++s) {
        const double v = std::fabs(std::cyl_bessel_j(double(m), zmax * s / steps));
        if (v > peak) peak = v;
    }
    return peak;
}

template <size_t C>
void Fill(BodyTables<C>& t, bool oscillatorRows) {
    for (size_t b = 0; b < kBodies; ++b)
        for (size_t i = 0; i < C; ++i) t.ratio[b][i] = float(ModeRatio(Body(b), i));
    for (size_t row = 0; row < kRows; ++row) {
        const double x = oscillatorRows ? std::fmax(double(row) / 126.0, 0.02) : double(row < 1 ? 1 : row) / 126.0;
        for (size_t b : {kRectangularMembrane, kCircularMembrane, kRectangularPlate, kString})
            for (size_t i = 0; i < C; ++i) t.amplitude[b][row][i] = float(StrikeAmplitude(Body(b), i, x));
        for (size_t i = 0; i < C; ++i) {
            const float s = t.amplitude[kString][row][i];
            t.amplitude[kFreeBar][row][i] = s * kSqrt2;
            t.amplitude[kTunedBar][row][i] = oscillatorRows ? s : s * kSqrt2;
        }
    }
}

}  // namespace

double ModeRatio(Body body, size_t i) {
    if (i >= kOscModes) return 1.0;
    switch (body) {
        case kRectangularMembrane: return std::sqrt(RectangularRatioSquared(i));
        case kCircularMembrane: return kBesselZeros[i] / kBesselZeros[0];
        case kRectangularPlate: return RectangularRatioSquared(i);
        case kString: return double(i + 1);
        case kFreeBar: return i < kFilterColumns ? kFreeBarHead[i] : FreeBarFormula(i);
        case kTunedBar: return i < kFilterColumns ? kTunedBarHead[i] : 2.0 * FreeBarFormula(i);
    }
    return 1.0;
}

double ModeShape(Body body, size_t i, double x) {
    if (i >= kOscModes) return 0.0;
    switch (body) {
        case kRectangularMembrane:
        case kRectangularPlate:
            return std::sin(kRectangularModes[i].m * kPi * x) * std::sin(kRectangularModes[i].n * kPi * x);
        case kCircularMembrane: {
            const int m = kCircularModes[i].m;
            const double z = kBesselZeros[i];
            // Searched once per process; the tables call this 64 times a mode.
            static const std::array<double, kOscModes> peaks = [] {
                std::array<double, kOscModes> p{};
                for (size_t j = 0; j < kOscModes; ++j) p[j] = BesselPeak(kCircularModes[j].m, kBesselZeros[j]);
                return p;
            }();
            return std::cyl_bessel_j(double(m), z * std::fabs(1.0 - 2.0 * x)) / peaks[i];
        }
        case kString:
        case kFreeBar:
        case kTunedBar:
            return std::sin(double(i + 1) * kPi * x);
    }
    return 0.0;
}

double MalletFalloff(double ratio, double x) {
    const double w = std::sin(0.5 * kPi * std::fmin(1.0, 2.0 - 4.0 * x));
    return std::exp(-kFalloffA * w * ratio * ratio * (1.0 + kFalloffB * ratio * ratio));
}

double StrikeAmplitude(Body body, size_t i, double x) {
    const double a = 0.5 * std::fabs(ModeShape(body, i, x)) * MalletFalloff(ModeRatio(body, i), x);
    return a > kAmplitudeFloor ? a : kAmplitudeFloor;
}

const BodyTables<kBankModes>& OscillatorTables() {
    static BodyTables<kBankModes> tables;
    static const bool filled = (Fill(tables, true), true);
    (void)filled;
    return tables;
}

const BodyTables<kFilterColumns>& FilterTables() {
    static BodyTables<kFilterColumns> tables;
    static const bool filled = (Fill(tables, false), true);
    (void)filled;
    return tables;
}

}  // namespace modal
}  // namespace qc4
