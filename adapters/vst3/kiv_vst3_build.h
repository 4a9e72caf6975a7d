// What tells the synth and effect bundles apart. Each bundle compiles one description
// (kiv_vst3_build_synth.cpp or kiv_vst3_build_effect.cpp); the adapter reads it through ThisBuild().
#pragma once

#include "pluginterfaces/base/funknown.h"

namespace kiv {

struct Vst3BuildDescription {
    const char* engineFileName;   ///< installed engine library, e.g. "Quorvelander DT-5 Synth Shared.bin"
    const char* className;        ///< the factory's class name, also the bundle's name
    const char* subCategories;    ///< "Instrument" or "Fx"
    Steinberg::TUID classId;      ///< fixed per build; never changes between releases
};

/** The description of the bundle being built. */
const Vst3BuildDescription& ThisBuild();

/** The product folder under "<Program Files>/Velkor Audio Works/". */
constexpr const char* kProductFolderName = "Quorvelander DT-5";

}  // namespace kiv
