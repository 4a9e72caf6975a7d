// The program's own plug-in entry point: the same plug-in object as the synth engine library,
// created in this process for the main component to host.
#include "platform/vst2/audio_effect.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"

namespace {
// Ahead of every other static initialiser of the program, so all of them see the topology.
__attribute__((constructor(101))) void SetUpSynthBuild() { kiv::SetUpPlugInBuild(false); }
}  // namespace

KIV_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    return kiv::vst2::CreateEffect<Platform2VSTPlugIn>(host);
}
