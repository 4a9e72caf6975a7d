/*
 * Registers the two four-knob modules and gives the macros one shared list of automatable inputs.
 */
#include "modules/cvutil/voltage_sources.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

const std::vector<std::string>& Macros4AutomationList() {
    // Static, so the pointer that FillIO hands out outlives the call and serves every instance.
    static const std::vector<std::string> list = {"inValue1", "inValue2", "inValue3", "inValue4"};
    return list;
}

void Macros4::FillIO() {
    VoltageSourceBase<4>::FillIO();
    SetAutomationList(&Macros4AutomationList());
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("Voltage4", QuorvelanderModules::Voltage4);
QV_MODULE_CLASS("Macros4Small", QuorvelanderModules::Macros4);
