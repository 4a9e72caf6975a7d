// The bound every pitch sum (octaves from middle C) is read within before it becomes a frequency
// or a gain: knobs, modular pitch and modulation added together may pass any sensible note, but
// never so far that the exponential overflows.
#pragma once

namespace qc4 {

/// Octaves either side of middle C a pitch sum is held within (about 0.00025 Hz to 274 MHz).
constexpr float kPitchOctaves = 20.0f;

/// octaves held within +-kPitchOctaves.
inline float LimitPitch(float octaves) {
    return octaves < -kPitchOctaves ? -kPitchOctaves : (octaves > kPitchOctaves ? kPitchOctaves : octaves);
}

}  // namespace qc4
