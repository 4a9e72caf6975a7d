/*
 * Points the synth library at its own engine file.
 */
#include "adapters/aax/kiv_aax_build.h"

namespace kiv {

const char* AaxEngineFileName() { return "Quorvelander DT-5 Synth Shared.bin"; }

}  // namespace kiv
