// Numbers the scripts hand over as text ("44100", " 48000.5 Hz", "All"): leading white space is
// skipped and the longest prefix that forms a number is read; what follows is ignored. Never
// depends on the C locale a script may have changed.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::standalone {

/** A decimal floating number; `blank` for an empty or blank text, 0 when no number begins it. */
double ReadLeadingDouble(const std::string& text, double blank);
/** A decimal integer (a point ends it), clamped to 32 bits; `blank` and 0 as above. */
int32_t ReadLeadingInt(const std::string& text, int32_t blank);
/** The integer part of a number in decimal ("44100.0" -> "44100"); "0" for what is no number. */
std::string IntegerText(double value);

}  // namespace kiv::standalone
