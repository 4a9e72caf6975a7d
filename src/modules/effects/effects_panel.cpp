#include "modules/effects/effects_panel.h"

#include "modules/catalogue.h"
#include "platform/kiv_library_unload.h"

namespace QuorvelanderModules {

// Made at first use, where a failed allocation is tried again by the next use (made as the
// library loaded, the failure would have been the library's for good), and left to the process's
// exit, so the list outlives every module pointing at it.
const std::vector<std::string>& Effects::AutomationList() {
    static const kiv::FreedWithLibrary<const std::vector<std::string>> list(new std::vector<std::string>{
        "inDistortionOn", "inDistortionAmount", "inChorusOn", "inChorusAmount",
        "inDelayOn",      "inDelayAmount",      "inReverbOn", "inReverbAmount",
    });
    return *list;
}

Effects::Effects(Quorvelander::SynthState* state) : SettlingModuleWrapper(state) {
    dsp_.inDistortionAmount.value = 5.0f;
    dsp_.inChorusAmount.value = 3.5f;
    dsp_.inDelayAmount.value = 5.0f;
    dsp_.inReverbAmount.value = 5.0f;
    dsp_.inDistortionOn.value = 0.0f;
    dsp_.inChorusOn.value = 0.0f;
    dsp_.inDelayOn.value = 0.0f;
    dsp_.inReverbOn.value = 0.0f;
    dsp_.effectRackSwitch.value = 0.0f;
}

void Effects::FillIO() {
    DeclareLinearCVInput(&dsp_.inDistortionAmount, "inDistortionAmount", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inChorusAmount, "inChorusAmount", 0.0f, 7.0f);
    DeclareLinearCVInput(&dsp_.inDelayAmount, "inDelayAmount", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inReverbAmount, "inReverbAmount", 0.0f, 10.0f);
    DeclareSwitchCVInput(&dsp_.inDistortionOn, "inDistortionOn");
    DeclareSwitchCVInput(&dsp_.inChorusOn, "inChorusOn");
    DeclareSwitchCVInput(&dsp_.inDelayOn, "inDelayOn");
    DeclareSwitchCVInput(&dsp_.inReverbOn, "inReverbOn");
    DeclareSwitchCVInput(&dsp_.effectRackSwitch, "effectRackSwitch");
    SetAutomationList(&AutomationList());
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("Effects", QuorvelanderModules::Effects);
