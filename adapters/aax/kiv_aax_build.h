// What tells the synth and effect AAX libraries apart: only the engine file they load. Each
// library compiles one of kiv_aax_build_synth.cpp / kiv_aax_build_effect.cpp; synth or effect
// behaviour follows from the engine's own flags.
#pragma once

namespace kiv {

/** The installed engine library this build loads, e.g. "Quorvelander DT-5 Synth Shared.bin". */
const char* AaxEngineFileName();

/** The product folder under "<Program Files>/Velkor Audio Works/". */
constexpr const char* kAaxProductFolderName = "Quorvelander DT-5";

}  // namespace kiv
