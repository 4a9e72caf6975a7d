// Mode tables of the six resonating bodies that the modal banks play: for each body, the
// frequency ratios of its modes (first 1, ascending) and the amplitude with which a strike excites
// each mode, for 64 strike positions from an edge of the body (row 0) to its middle (row 63).
// Built once per process on first use (off the audio thread: the DSP constructors ask for them)
// and read-only afterwards.
#pragma once

#include <cstddef>

namespace qc4 {
namespace modal {

/// The bodies, in the order of the resonator knob.
enum Body : size_t {
    kRectangularMembrane = 0,   ///< sides 1 : 1.3, fixed edges
    kCircularMembrane = 1,      ///< ideal drum head
    kRectangularPlate = 2,      ///< the same rectangle as a simply supported plate
    kString = 3,                ///< ideal string: the harmonic series
    kFreeBar = 4,               ///< uniform bar, both ends free
    kTunedBar = 5,              ///< undercut bar: low modes pulled towards 1 : 4 : 10
};

constexpr size_t kBodies = 6;         ///< number of bodies
constexpr size_t kRows = 64;          ///< strike positions per body
constexpr size_t kBankModes = 71;     ///< modes of the oscillator's bank
constexpr size_t kFilterColumns = 21; ///< modes kept in the filter's tables
constexpr float kAmplitudeFloor = 0.00001f;   ///< no mode is ever fully silent

/// Ratios and amplitudes of every body for C modes.
template <size_t C>
struct BodyTables {
    float ratio[kBodies][C];            ///< mode frequency / fundamental
    float amplitude[kBodies][kRows][C]; ///< strike amplitude per position row and mode
};

/// The oscillator's tables: 71 modes; rows 0 to 2 equal (strikes closer than 2 % of the length
/// to an edge all sound alike); the free bar has the string's amplitudes times sqrt 2, the tuned
/// bar the string's own.
const BodyTables<kBankModes>& OscillatorTables();
/// The filter's tables: 21 modes; rows 0 and 1 equal; both bars take the string's amplitudes
/// times sqrt 2.
const BodyTables<kFilterColumns>& FilterTables();

/// The table access a bank's data type needs, over one of the two table sets: kColumns modes
/// per row, the ratio row and amplitude table of a body, and Prepare to build them before any block.
template <size_t C, const BodyTables<C>& (*Get)()>
struct TableAccess {
    static constexpr size_t kColumns = C;   ///< modes per table row
    /// Builds the tables (message thread, before any block).
    static void Prepare() { (void)Get(); }
    /// Ratio row of a body.
    static const float* Ratios(size_t body) { return Get().ratio[body]; }
    /// Amplitude table of a body: 64 rows of kColumns.
    static const float* Amplitudes(size_t body) { return &Get().amplitude[body][0][0]; }
};

/// Ratio of mode i (0 to 70) of a body.
double ModeRatio(Body body, size_t mode);
/// Displacement of mode i at strike position x (0 edge to 0.5 middle), peak magnitude 1.
double ModeShape(Body body, size_t mode, double x);
/// How much a felt mallet excites a mode of frequency ratio R struck at position x (1 at the middle).
double MalletFalloff(double ratio, double x);
/// Strike amplitude of mode i at position x: 0.5 x |shape| x falloff, never below the floor.
double StrikeAmplitude(Body body, size_t mode, double x);

}  // namespace modal
}  // namespace qc4
