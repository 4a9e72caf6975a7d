// The eleven ports of an embedded generic exciter, declared the same way by every voice that
// strikes its resonator with one.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_generic_exciter.h"

namespace QuorvelanderModules {

/// Declares the exciter's ports on `module` (from FillIO), in their fixed order, and the former
/// name "inExciterDynamics" of the velocity input.
void DeclareGenericExciterIO(Quorvelander::Module& module, qc4::GenericExciter& exciter);

}  // namespace QuorvelanderModules
