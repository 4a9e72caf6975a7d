// WAV files for the host tool: writes 32-bit float, reads 16/24/32-bit integer and 32-bit
// float (plain or extensible format).
#pragma once

#include <string>

#include "tools/vst2_host/vst2_host.h"

namespace kiv::vst2host {

// Interleaves audio ([channel][frame], all channels the same length) into a 32-bit float
// WAV file. False with *error when the audio cannot be written as WAV or the file fails.
bool WriteWavFloat32(const std::string& path, const AudioBuffer& audio, double sampleRate, std::string* error);

// Reads any of the formats above into [channel][frame] floats (integers scaled to -1..1).
// A data chunk cut short by the end of the file gives the whole frames present.
bool ReadWav(const std::string& path, AudioBuffer* audio, double* sampleRate, std::string* error);

}  // namespace kiv::vst2host
