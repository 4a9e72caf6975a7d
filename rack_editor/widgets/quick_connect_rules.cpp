// Quick-connect rules of a panel's input jacks: which outputs of modules on the left a double
// click on a free input connects. A definition's input jacks get a standard family chosen by their
// I/O name; panels add, replace or clear rules by jack name. Message thread only.
#include <cstdio>
#include <string>

#include "core/module_factory.h"
#include "rack_editor/rack/jack_links.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

using IOControl = ConnectionHandler::IOControl;

// One rule: a module type (empty for any module) and the output of that module.
struct Rule {
    const char* moduleType;
    const char* outputName;
};

constexpr Rule kGateRules[] = {{"", "outGate"}, {"", "outLongGate"}};
constexpr Rule kTrigRules[] = {{"", "outTrig"}, {"", "outShortGate"}, {"", "outGate"}};
constexpr Rule kPitchRules[] = {{"", "outPitch"}, {"GateCVSequencer8", "outCV"}};
constexpr Rule kVelocityRules[] = {{"", "outVelocity"}, {"", "outDynamics"}};

// The single rules chosen by the clock, tempo, reset and play inputs, tested in this order.
struct SingleRule {
    const char* ioName;
    Rule rule;
};
constexpr SingleRule kSingleRules[] = {
    {"inClock", {"", "outClock"}},       {"inMasterClock", {"", "outClock"}}, {"inTempo", {"", "outTempo"}},
    {"inMasterTempo", {"", "outTempo"}}, {"inReset", {"", "outReset"}},       {"inMasterPlay", {"", "outPlayGate"}},
};

// A family's rule naming a module type this build does not have is left out silently: the
// families are fixed data, and every pitch input would otherwise report the same absent type.
template <size_t N>
void AppendRules(IOControl& jack, const Rule (&rules)[N]) {
    for (const Rule& rule : rules) {
        if (*rule.moduleType != '\0' && !Quorvelander::ModuleFactory::GetInstance().IsKnownTypeName(rule.moduleType))
            continue;
        jack.AddQuickConnectRule(rule.moduleType, rule.outputName);
    }
}

// Where a name is found: lookup keys first, then entry names. found is false when neither map
// holds the name; control may be null for a name registered without a control.
struct Lookup {
    bool found = false;
    SketchControl* control = nullptr;
};

Lookup LookUp(const GUIDefinitionLoader& loader, const std::string& name) {
    for (const auto* map : {&loader.GetControlsByKey(), &loader.GetControlsById()}) {
        auto it = map->find(name);
        if (it != map->end())
            return {true, it->second};
    }
    return {};
}

// The named control as a jack of any direction, or null after one line naming the calling
// operation (silently for a name registered without a control).
IOControl* GetAnyJack(const GUIDefinitionLoader& loader, const std::string& jackName, const char* caller) {
    const Lookup lookup = LookUp(loader, jackName);
    if (!lookup.found) {
        std::fprintf(stderr, "%s: could not find control named %s\n", caller, jackName.c_str());
        return nullptr;
    }
    if (lookup.control == nullptr)
        return nullptr;
    auto* jack = dynamic_cast<IOControl*>(lookup.control);
    if (jack == nullptr)
        std::fprintf(stderr, "%s: key %s should be a jack, got a %s\n", caller, jackName.c_str(),
                     lookup.control->GetKindName().c_str());
    return jack;
}

// The named control as an input jack attached to a module, or null after one line naming the
// calling operation (silently for a name registered without a control).
IOControl* GetJackControl(const GUIDefinitionLoader& loader, const std::string& jackName, const char* caller) {
    IOControl* jack = GetAnyJack(loader, jackName, caller);
    if (jack == nullptr)
        return nullptr;
    if (jack->IsOutput()) {
        std::fprintf(stderr, "%s: key %s isn't an input jack\n", caller, jackName.c_str());
        return nullptr;
    }
    if (jack->GetModule() == nullptr) {
        std::fprintf(stderr, "%s: input jack for key %s isn't attached to a module\n", caller, jackName.c_str());
        return nullptr;
    }
    return jack;
}

}  // namespace

void GUIDefinitionLoader::AddQuickConnectRule(const std::string& jackName, const std::string& moduleType,
                                              const std::string& outputName) {
    if (IOControl* jack = GetAnyJack(*this, jackName, "GUIDefinitionLoader::AddQuickConnectRule"))
        jack->AddQuickConnectRule(moduleType, outputName);
}

void GUIDefinitionLoader::ClearQuickConnectRules(const std::string& jackName) {
    if (IOControl* jack = GetAnyJack(*this, jackName, "GUIDefinitionLoader::ClearQuickConnectRules"))
        jack->ClearQuickConnectRules();
}

void GUIDefinitionLoader::AddGateQuickConnectRules(const std::string& jackName) {
    if (IOControl* jack = GetJackControl(*this, jackName, "GUIDefinitionLoader::AddGateQuickConnectRules"))
        AppendRules(*jack, kGateRules);
}

void GUIDefinitionLoader::AddTrigQuickConnectRules(const std::string& jackName) {
    if (IOControl* jack = GetJackControl(*this, jackName, "GUIDefinitionLoader::AddTrigQuickConnectRules"))
        AppendRules(*jack, kTrigRules);
}

void GUIDefinitionLoader::AddPitchQuickConnectRules(const std::string& jackName) {
    if (IOControl* jack = GetJackControl(*this, jackName, "GUIDefinitionLoader::AddPitchQuickConnectRules"))
        AppendRules(*jack, kPitchRules);
}

void GUIDefinitionLoader::AddVelocityQuickConnectRules(const std::string& jackName) {
    if (IOControl* jack = GetJackControl(*this, jackName, "GUIDefinitionLoader::AddVelocityQuickConnectRules"))
        AppendRules(*jack, kVelocityRules);
}

void GUIDefinitionLoader::AddStandardQuickConnectRules(const std::string& jackName) {
    IOControl* jack = GetJackControl(*this, jackName, "GUIDefinitionLoader::AddStandardQuickConnectRules");
    if (jack == nullptr)
        return;
    const std::string& ioName = jack->GetIOName();
    if (ioName == "inGate") {
        AppendRules(*jack, kGateRules);
    } else if (ioName == "inPitch" || ioName == "inModularPitch") {
        AppendRules(*jack, kPitchRules);
    } else if (ioName == "inVelocity" || ioName == "inVelocity:1") {
        AppendRules(*jack, kVelocityRules);
    } else if (ioName == "inTrig") {
        AppendRules(*jack, kTrigRules);
    } else {
        for (const SingleRule& single : kSingleRules) {
            if (ioName == single.ioName) {
                jack->AddQuickConnectRule(single.rule.moduleType, single.rule.outputName);
                break;
            }
        }
    }
}

}  // namespace QuorvelanderGUI
