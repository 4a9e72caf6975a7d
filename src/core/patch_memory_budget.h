// What a patch asks of the machine, and how much it may ask.
//
// Every voice of a module holds its object and the buffers it sizes for the sample rate (a
// Delay's two 20-second lines are 8 MiB a voice at 48 kHz, 32 MiB at 192 kHz). A load adds these
// up for the patch's records at the running rate before it builds anything, and refuses whole a
// patch that needs more than the budget: the patch that plays goes on. Lines take RAM only as
// they are written, so a patch over the budget would not fail at once but grow while it plays,
// towards what it asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/kiv_llon.h"

namespace Quorvelander {

class ModuleFactory;
class SynthState;

/// Bytes the modules of one patch may take at the running rate. Several instances share one
/// machine with the host and its other plug-ins: two of the 8 GiB of a small one.
constexpr uint64_t kPatchMemoryBudget = uint64_t(2) << 30;

/// What the module records of a patch need, and the type that needs most of it.
struct PatchMemoryNeed {
    uint64_t bytes = 0;
    std::string largestType;          // display name
    uint64_t largestCount = 0;        // modules of that type
    uint64_t largestModuleBytes = 0;  // what one of them needs, all its voices
};

/// Adds up the records of `racks` (a patch's "racks" table) whose types the factory knows and a
/// load places (not the document's internal types), each with `voices` voices at `sampleRate`.
/// Builds nothing.
PatchMemoryNeed AddUpPatchMemory(const kiv::Llon& racks, ModuleFactory& factory, uint64_t voices, float sampleRate);

/// "The patch needs 62.14 GiB of memory at 48000 Hz (990 Delay modules, 64.3 MiB each), more
/// than the 2 GiB a patch may take."
std::string PatchOverBudgetMessage(const PatchMemoryNeed& need, float sampleRate);

/// What a load of the running patch's text would add up: every module of its racks (the
/// document's internal modules left out) with the most voices any of them has, at the state's
/// rate, and one more module of `addedType` when it is not empty. Message thread.
uint64_t RunningPatchMemory(SynthState& state, const ModuleFactory& factory, const std::string& addedType = {});

/// Whether one more module of `typeName` may join the running patch: the module count and the
/// memory the load of the saved patch would add up both stay within their limits, so that what
/// the editor and the scripts make, the product loads again. `why` gets the message otherwise.
/// Message thread.
bool PatchHasRoomFor(SynthState& state, const ModuleFactory& factory, const std::string& typeName, std::string* why);

/// What the running patch needs at `sampleRate` (its rate or another), as AddUpPatchMemory adds up
/// its saved text: every module of its racks with the most voices any of them has. Message thread,
/// or a host thread that holds the engine.
PatchMemoryNeed RunningPatchNeed(SynthState& state, const ModuleFactory& factory, float sampleRate);

/// The rates a host is usually set to, highest first: those the advice of a refusal names.
const std::vector<float>& CommonSampleRates();

/// The highest of CommonSampleRates that the engine runs at and at which `needAt` stays within the
/// budget; 0 when there is none.
float HighestFittingRate(const std::function<uint64_t(float)>& needAt);

/// What lets a patch over the budget play: " It fits at 48000 Hz." (leading blank included), or,
/// when it fits at no rate, that it needs fewer modules of its largest type.
std::string FittingRateAdvice(const PatchMemoryNeed& need, const std::function<uint64_t(float)>& needAt);

/// Bytes as a person reads them: "64.3 MiB", "2.02 GiB", "2 GiB", "512 bytes".
std::string MemoryText(uint64_t bytes);

}  // namespace Quorvelander
