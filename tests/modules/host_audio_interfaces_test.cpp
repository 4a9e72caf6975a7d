// The synth state hands host buffers to each voice through the host-buffer interfaces its class
// implements, looked up once per voice and kept. For every module type of the catalogue, at two
// voices, in both topologies and asked in turn, each voice must answer what a lookup of its own
// gives: the same object's interfaces, or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io_module_interfaces.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"

namespace {

using Quorvelander::AudioInputModule;
using Quorvelander::AudioOutputModule;
using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::SynthState;

TEST(HostAudioInterfaces, EachVoiceKeepsTheInterfacesOfItsOwnClass) {
    Quorvelander::RegisterModuleCatalogue();
    ModuleFactory& factory = ModuleFactory::GetInstance();
    std::vector<std::string> types;
    for (const std::string& category : factory.GetCategories())
        for (const std::string& type : factory.GetTypeNamesForCategory(category)) types.push_back(type);
    ASSERT_GT(types.size(), 20u);
    // The host audio ends, which no category lists, between the others.
    types.insert(types.begin() + 5, "InternalStereoAudioIn");
    types.insert(types.begin() + 12, "InternalStereoAudioOut");
    size_t inputs = 0, outputs = 0;
    for (bool effect : {false, true}) {
        SynthState* state = new SynthState(48000.0f, 32, effect);
        std::vector<Module*> modules;
        for (const std::string& type : types)
            if (Module* m = factory.CreateModule(type, state, 2)) modules.push_back(m);
        // Twice over all of them, so that a lookup kept anywhere but in its own voice shows.
        for (int pass = 0; pass < 2; ++pass)
            for (Module* m : modules)
                for (Module* voice : m->GetVoiceList()) {
                    EXPECT_EQ(voice->HostAudioInputOnAudioSide(), dynamic_cast<AudioInputModule*>(voice))
                        << m->GetTypeName() << " voice " << voice->GetVoiceIndex();
                    EXPECT_EQ(voice->HostAudioOutputOnAudioSide(), dynamic_cast<AudioOutputModule*>(voice))
                        << m->GetTypeName() << " voice " << voice->GetVoiceIndex();
                    if (pass == 0) {
                        inputs += voice->HostAudioInputOnAudioSide() != nullptr;
                        outputs += voice->HostAudioOutputOnAudioSide() != nullptr;
                    }
                }
        for (Module* m : modules) m->Release();
        state->Release();
    }
    // The host audio ends of both topologies are among them.
    EXPECT_GT(inputs, 0u);
    EXPECT_GT(outputs, 0u);
}

}  // namespace
