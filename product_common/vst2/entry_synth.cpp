// Entry points of the synth build of the engine library.
#include "platform/kiv_entry_guard.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"

// Only the engine library of this build defines its entry points: any other target that happens
// to compile this file gets an empty object, so it can never pick up a topology by accident.
#ifdef QV_ENGINE_LIBRARY_BUILD

namespace {
// Ahead of every other static initialiser of the library, so all of them see the topology.
__attribute__((constructor(101))) void SetUpSynthBuild() {
    kiv::GuardStaticSetUp("the plug-in's build", [] { kiv::SetUpPlugInBuild(false); });
}
}  // namespace

KIV_VST2_PLUGIN_ENTRY_POINTS(Platform2VSTPlugIn)

#endif
