// The module catalogue: every module type of the system with its names, collection, category and
// type version, registered with the module factory in a fixed order. Module files bind their
// classes to type names with QV_MODULE_CLASS; a catalogue row is registered only once its class
// is bound.
#pragma once

#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "platform/kiv_entry_guard.h"

namespace Quorvelander {

struct CatalogueRow {
    const char* typeName;
    const char* displayName;
    const char* collection;
    std::vector<std::string> categories;
    int typeVersion;
};

const std::vector<CatalogueRow>& CatalogueRows();

// Records the creator of a type name; called from static objects in the module files.
bool BindModuleClass(const char* typeName, ModuleFactory::Creator creator, ModuleFactory::VoiceBytes voiceBytes);

template <class T>
void BindModuleClassOf(const void* typeName) {
    BindModuleClass(static_cast<const char*>(typeName), &CreateModuleVoice<T>, &VoiceBytesOf<T>);
}

template <class T>
struct ModuleClassBinder {
    // Runs inside the host's dlopen: a failure is tried again by the next instance, which is
    // refused while it keeps failing.
    explicit ModuleClassBinder(const char* typeName) {
        kiv::GuardStaticSetUp("the module catalogue", &BindModuleClassOf<T>, typeName);
    }
};

// Registers every bound row in catalogue order, then the panels. Runs once per process.
void RegisterModuleCatalogue();

}  // namespace Quorvelander

#define QV_CAT_IMPL(a, b) a##b
#define QV_CAT(a, b) QV_CAT_IMPL(a, b)
#define QV_MODULE_CLASS(typeName, Class) \
    static ::Quorvelander::ModuleClassBinder<Class> QV_CAT(qvModuleClassBinder_, __LINE__)(typeName)
