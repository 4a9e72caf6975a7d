// How many modules a patch holds, and what a patch that holds more is told.
//
// The synth state reserves its module vectors once (the audio side never grows them while it
// runs), so a patch has a fixed number of places: the patch's own modules, the fixed modules of
// its racks included, and the document's internal modules (the audio and MIDI paths, the output
// effects). A patch over the limit is refused whole, before any module is made, with one message.
#pragma once

#include <cstddef>
#include <string>

namespace Quorvelander {

/// Modules a patch holds in its racks, the fixed ones (Output, Keyboard, ...) included.
constexpr size_t kMaxPatchModules = 1000;
/// Places beyond kMaxPatchModules: the fixed modules a load adds when the patch lacks them, the
/// other topology's fixed modules it makes and removes, and the document's internal modules.
constexpr size_t kDocumentOwnModules = 24;

/// The message of a patch of `modules` modules that is refused for holding more than the limit.
inline std::string TooManyModulesMessage(size_t modules) {
    return "The patch has " + std::to_string(modules) + " modules, more than the " +
           std::to_string(kMaxPatchModules) + " a patch can hold.";
}

/// The message of a module that cannot be added because the patch holds the most it can.
inline std::string PatchFullMessage() {
    return "The patch already holds " + std::to_string(kMaxPatchModules) + " modules, the most a patch can hold.";
}

}  // namespace Quorvelander
