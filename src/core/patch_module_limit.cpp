/*
 * Counts the places a patch takes, either from the running state or from its table of racks. Both
 * counts add one for each entry, note which frame types turn up among them, and take off one for
 * each type met. A type is noted only for an entry already counted, so the unsigned subtraction
 * can't go below zero.
 */
#include "core/patch_module_limit.h"

#include <algorithm>

#include "core/document.h"
#include "core/kiv_llon.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"

namespace Quorvelander {

namespace {

// Which of the frame's types are among the names met.
class FrameTypesMet {
public:
    explicit FrameTypesMet(bool effectTopology)
        : types_(FrameModuleTypes(effectTopology)), met_(types_.size(), false) {}
    void Meet(const std::string& typeName) {
        for (size_t k = 0; k < types_.size(); ++k)
            if (typeName == types_[k]) met_[k] = true;
    }
    // A type counts once however often it was met: one Delay and two MasterClock records give 3 -
    // 1 = 2.
    size_t Count() const { return size_t(std::count(met_.begin(), met_.end(), true)); }

private:
    // Must stay declared before met_, which is sized from it. The reference stays valid because
    // both lists are function statics.
    const std::vector<std::string>& types_;
    std::vector<bool> met_;
};

}  // namespace

const std::vector<std::string>& FrameModuleTypes(bool effectTopology) {
    static const std::vector<std::string> synth = {"MpeMasterMidiToCV", "SynthMode",    "StereoAudioOut",
                                                   "Effects",           "Macros4Small", "MasterClock"};
    static const std::vector<std::string> effect = {"StereoAudioIn", "StereoAudioOut", "Macros4Small", "MasterClock"};
    return effectTopology ? effect : synth;
}

size_t CountPatchModules(SynthState& state) {
    FrameTypesMet frame(state.IsEffectTopology());
    size_t modules = 0;
    // A module whose removal is queued has left the patch (and its racks), though it keeps its
    // place in the state until it is purged.
    for (Module* m : state.GetModulesNotRemoved()) {
        // Skipped before Meet as well, so a module that was not counted can't have its type taken
        // off.
        if (m->HasTag(kIgnoredConnectionTag)) continue;   // the document's internal modules
        ++modules;
        frame.Meet(m->GetTypeName());
    }
    return modules - frame.Count();
}

size_t CountPatchRecords(const kiv::Llon& racks, bool effectTopology, const ModuleFactory& factory) {
    if (!racks.IsTable()) return 0;
    FrameTypesMet frame(effectTopology);
    size_t records = 0;
    for (const kiv::Llon& rack : racks.positional) {
        if (!rack.IsTable()) continue;
        const auto contents = rack.keyed.find("contents");
        if (contents == rack.keyed.end() || !contents->second.IsTable()) continue;
        for (const kiv::Llon& record : contents->second.positional) {
            ++records;
            if (!record.IsTable() || record.positional.size() < 2) continue;
            const kiv::Llon& kind = record.positional[0];
            const kiv::Llon& type = record.positional[1];
            // An alias passed unresolved would match no entry of the frame's list, and its module
            // would stay in the count.
            if (kind.IsString() && kind.string == "Module" && type.IsString()) frame.Meet(factory.ResolveAlias(type.string));
        }
    }
    return records - frame.Count();
}

}  // namespace Quorvelander
