// How many modules a patch holds, and what a patch that holds more is told.
//
// The synth state reserves its module vectors once (the audio side never grows them while it
// runs), so a patch has a fixed number of places. One count says how many a patch takes, the same
// for a patch's text before anything of it is made (CountPatchRecords) and for the patch a document
// runs (CountPatchModules), so that whatever the product saves it loads again: every module of the
// patch's racks, except one of each fixed module of its frame (the top rack's Keyboard, Synth
// Mode, Output, Effect Panel, Macros 4 and Master Clock; Input, Output, Macros 4 and Master Clock
// in the effect). Every patch has those, and a load makes the ones a patch lacks: counting them
// would refuse a patch the product itself wrote after its load added them.
//
// A load counts every record of the racks, of a known type or not, before it makes anything, and
// refuses whole, with one message, a patch above the limit. Every path that adds a module to a
// running patch (the module list and scripts, Duplicate, undo and redo, a restore) refuses to go
// above it, the editor's paths with PatchFullMessage.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kiv {
class Llon;
}

namespace Quorvelander {

class ModuleFactory;
class SynthState;

/// Modules a patch holds in its racks, besides one of each fixed module of its frame.
constexpr size_t kMaxPatchModules = 1000;
/// Places beyond kMaxPatchModules: the fixed modules of the frame (those a load adds when the patch
/// lacks them), and the document's internal modules (the audio and MIDI paths, the output effects).
constexpr size_t kDocumentOwnModules = 24;

/// The fixed modules of a topology's frame, one of each of which the count leaves out.
const std::vector<std::string>& FrameModuleTypes(bool effectTopology);

/// The count of a running patch: its modules (not the document's internal ones, nor those on
/// their way out), less one of each frame module type it holds. Message thread.
size_t CountPatchModules(SynthState& state);

/// The count of a patch's "racks" table before anything is made: every item of every rack's
/// contents (whatever its type, known or not, whether it loads or not), less one of each frame
/// module type that a record names (aliases resolved).
size_t CountPatchRecords(const kiv::Llon& racks, bool effectTopology, const ModuleFactory& factory);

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
