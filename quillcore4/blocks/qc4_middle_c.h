// Pitch volts count octaves from middle C: 0 V on a pitch input is kMiddleC hertz and each volt
// up doubles it. Every conversion between pitch volts and hertz starts from this value.
#pragma once

namespace qc4 {

/// Middle C (MIDI note 60) in hertz: the frequency of 0 V on a pitch input.
constexpr float kMiddleC = 261.62558f;
/// Middle C to double precision, for the displays that work out a frequency in double. Not
/// double(kMiddleC) (261.6255798339844): the two differ in their last bits, and each keeps the
/// values its users have always given.
constexpr double kMiddleCDouble = 261.62558;

}  // namespace qc4
