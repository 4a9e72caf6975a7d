// Rows of the registration tables: a module type name, the version the factory gives it, and
// whether a module is of the class that type names.
#pragma once

#include <cstdint>

#include "core/module.h"

namespace testsupport {

/// True when the module is of class T.
template <class T>
bool IsModule(Quorvelander::Module* module) {
    return dynamic_cast<T*>(module) != nullptr;
}

/// One type of a registration table.
struct ModuleTypeRow {
    const char* type;                         ///< type name as patches spell it
    uint32_t version;                         ///< version a new module of the type has
    bool (*isClass)(Quorvelander::Module*);   ///< IsModule<the class the type creates>
};

}  // namespace testsupport
