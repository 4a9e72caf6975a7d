// Modules that seed their noise from their own address draw other noise in every instance and
// every run: tests that compare instances or runs give them fixed seeds instead.
#pragma once

#include <cstdint>

#include "core/module.h"
#include "modules/filters/ladder_filter.h"
#include "modules/generators/stack_vco.h"

namespace testsupport {

// Gives every voice of m, when it is a ladder filter or a stack oscillator, seeds that depend only
// on the voice's index (and the ladder's channel); other types are left alone.
inline void SeedAddressNoise(Quorvelander::Module* m) {
    const std::string& type = m->GetTypeName();
    if (type == "LadderFilter2Ch" || type == "LadderFilter2ChV2") {
        for (Quorvelander::Module* voice : m->GetVoiceList()) {
            auto& channels = static_cast<QuorvelanderModules::LadderFilter*>(voice)->dsp().channels;
            for (size_t c = 0; c < channels.size(); ++c)
                channels[c].noise = uint32_t(1000003u * (voice->GetVoiceIndex() + 1) + 7919u * c);
        }
    } else if (type == "StackVCO") {
        for (Quorvelander::Module* voice : m->GetVoiceList())
            static_cast<QuorvelanderModules::StackVCO*>(voice)->dsp().SeedStartPhases(
                uint32_t(7u + 104729u * voice->GetVoiceIndex()));
    }
}

}  // namespace testsupport
