/*
 * Answers whether a panel's input can follow the master clock, and makes it do so, by working on
 * the panel's controls, the patch's connections and the input's knob. FindTempoModulationSlot,
 * guarded by CheckCVInputIsValidForSync, picks the slot for the queries, the menu and the wiring
 * alike, so they agree on which one is meant. ApplyStandardSync wires the clock first and then
 * writes the ratio to the knob, the value BuildSyncMenu later compares to tick an entry. No state
 * is kept here: a call reads the panel and the patch afresh.
 */
#include "rack_editor/rack/sync_helper.h"

#include <cmath>
#include <cstdio>

#include "core/input_desc.h"
#include "core/module.h"
#include "core/synth_state.h"
#include "gui/kiv_menu_items.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

struct SyncRatio {
    const char* key;
    double ratio;   // rate against one quarter note per beat
};

// The row index is part of the interface: menu ids are firstId + index and ApplyStandardSync takes
// the same index, so moving a row changes what an id means. A dotted note has 2/3 of the plain
// rate (quarter 1 becomes 2/3), a triplet 3/2 of it (eighth 2 becomes 3).
constexpr SyncRatio kSyncRatios[SyncHelper::kRatioCount] = {
    {"sync-4x-whole", 1.0 / 16},
    {"sync-2x-whole", 1.0 / 8},
    {"sync-whole", 1.0 / 4},
    {"sync-half-dotted", 1.0 / 3},
    {"sync-half", 1.0 / 2},
    {"sync-half-triplet", 3.0 / 4},
    {"sync-quarter-dotted", 2.0 / 3},
    {"sync-quarter", 1.0},
    {"sync-quarter-triplet", 3.0 / 2},
    {"sync-eighth-dotted", 4.0 / 3},
    {"sync-eighth", 2.0},
    {"sync-eighth-triplet", 3.0},
    {"sync-sixteenth-dotted", 8.0 / 3},
    {"sync-sixteenth", 4.0},
    {"sync-sixteenth-triplet", 6.0},
    {"sync-thirty-second-dotted", 16.0 / 3},
    {"sync-thirty-second", 8.0},
    {"sync-thirty-second-triplet", 12.0},
};

std::string JackName(const std::string& name) { return "jack:" + name; }
std::string KnobName(const std::string& name) { return "knob:" + name; }
std::string SlotJackName(const std::string& name, int slot) { return "jack:" + name + ":m" + std::to_string(slot); }
std::string SlotKnobName(const std::string& name, int slot) { return "knob:" + name + ":m" + std::to_string(slot); }

// The page's control of that name as a knob, or null (silently).
KnobBase* FindKnob(ModuleGUI* page, const std::string& control) {
    return page->HasControl(control) ? dynamic_cast<KnobBase*>(page->GetControl(control)) : nullptr;
}

// The cast decides, not the name: a control called "jack:..." that is no IOControl does not count.
bool IsJack(ModuleGUI* page, const std::string& control) {
    return page->HasControl(control) &&
           dynamic_cast<ConnectionHandler::IOControl*>(page->GetControl(control)) != nullptr;
}

// Voice 0 of the page's module: connections are recorded there.
Quorvelander::Module* FirstVoice(ModuleGUI* page) {
    Quorvelander::Module* module = page->GetModule();
    return module->GetVoiceIndex() == 0 ? module : module->GetVoice(0);
}

// The producer is tested first because a record may carry none.
bool IsMasterClockTempo(const Quorvelander::ConnectionRecord& c) {
    return c.producer && c.producer->GetTypeName() == SyncHelper::kMasterClockType &&
           c.output == SyncHelper::kTempoOutput;
}

const char* TypeNameOf(ModuleGUI* page) { return page->GetModule()->GetTypeName().c_str(); }

}  // namespace

const char* SyncHelper::GetSyncRatioKey(int index) {
    return index >= 0 && index < kRatioCount ? kSyncRatios[index].key : nullptr;
}

float SyncHelper::GetSyncRatioValue(int index, bool inverted) {
    if (index < 0 || index >= kRatioCount) return 0.0f;
    // One unit is a doubling of the rate: a quarter (1) gives 0, an eighth (2) gives 1, four whole
    // notes (1/16) give -4; inverted, the eighth gives -1.
    const float value = float(std::log2(kSyncRatios[index].ratio));
    return inverted ? -value : value;
}

bool SyncHelper::CheckCVInputIsValidForSync(ModuleGUI* page, const std::string& name) {
    if (!IsJack(page, JackName(name))) {
        std::fprintf(stderr, "SyncHelper::CheckCVInputIsValidForSync: no modulation jack for %s\n", name.c_str());
        return false;
    }
    if (!FindKnob(page, KnobName(name))) {
        std::fprintf(stderr, "SyncHelper::CheckCVInputIsValidForSync: no modulation attenuverter for %s\n",
                     name.c_str());
        return false;
    }
    // The provider is tested before its handler is asked for. SyncToMasterClockTempo uses the
    // provider without a test of its own and relies on this check having passed.
    ModuleServiceProvider* provider = page->GetModuleServiceProvider();
    if (!provider) {
        std::fprintf(stderr, "SyncHelper::CheckCVInputIsValidForSync: module is not in a rack.\n");
        return false;
    }
    if (!provider->GetConnectionHandler()) {
        std::fprintf(stderr, "SyncHelper::CheckCVInputIsValidForSync: no connection handler.\n");
        return false;
    }
    return true;
}

int SyncHelper::FindTempoModulationSlot(ModuleGUI* page, const std::string& name) {
    if (!CheckCVInputIsValidForSync(page, name)) return 0;
    Quorvelander::Module* module = FirstVoice(page);
    Quorvelander::SynthState* state = module->GetSynthState();
    if (!state) return 0;
    // A slot already fed by the clock wins over a free one found earlier, so syncing again reuses
    // its slot: with slot 1 free and the clock in slot 2 the result is 2. With slot 1 fed by
    // another module and slot 2 free it is 2 as well.
    int freeSlot = 0;
    for (int slot = 1; slot <= kModulationSlots; ++slot) {
        // Slots are taken to be numbered without gaps: the first one lacking its jack or knob ends
        // the search.
        if (!page->HasControl(SlotJackName(name, slot)) || !page->HasControl(SlotKnobName(name, slot))) break;
        if (state->IsConnected(module, name, uint64_t(slot))) {
            if (IsMasterClockTempo(state->GetIncomingConnection(module, name, uint64_t(slot)))) return slot;
            continue;   // fed by something else: not usable
        }
        if (freeSlot == 0) freeSlot = slot;
    }
    return freeSlot;
}

bool SyncHelper::HasFreeModulationInput(ModuleGUI* page, const std::string& name) {
    return FindTempoModulationSlot(page, name) != 0;
}

bool SyncHelper::IsSyncedToMasterClock(ModuleGUI* page, const std::string& name, bool inverted) {
    const int slot = FindTempoModulationSlot(page, name);
    if (slot == 0) return false;
    Quorvelander::Module* module = FirstVoice(page);
    // The slot found may be merely free. If it is connected, the clock feeds it, since slots fed
    // by anything else are never returned. A slot other than 0 also means that the synth state
    // exists.
    if (!module->GetSynthState()->IsConnected(module, name, uint64_t(slot))) return false;
    KnobBase* attenuverter = FindKnob(page, SlotKnobName(name, slot));
    if (!attenuverter) {
        std::fprintf(stderr, "SyncHelper::IsSyncedToMasterClock didn't find attenuverter for mod %d of %s in %s.\n",
                     slot, name.c_str(), TypeNameOf(page));
        return false;
    }
    // The comparison is exact on purpose of the rule: an attenuverter moved off 5 by any amount no
    // longer counts as synced.
    return attenuverter->GetValue() == double(inverted ? -kSyncedAttenuverter : kSyncedAttenuverter);
}

void SyncHelper::BuildSyncMenu(juce::PopupMenu& menu, int firstId, ModuleGUI* page, const std::string& name,
                               bool inverted) {
    Quorvelander::Module* module = FirstVoice(page);
    const Quorvelander::CVInputDesc* input = module->FindCVInput(name);
    if (!input) return;
    const Quorvelander::ModuleWordView value = module->ReadCVInputValue(name);
    const KnobBase* knob = FindKnob(page, KnobName(name));
    // The knob's value is preferred; the module's stored input value stands in where the page has
    // no such knob.
    const float knobValue = knob ? float(knob->GetValue()) : value.Load();
    const bool synced = IsSyncedToMasterClock(page, name, inverted);
    for (int k = 0; k < kRatioCount; ++k) {
        const float v = GetSyncRatioValue(k, inverted);
        // Ratios outside the range are left out but ids do not close up: for a range of -2 to 2
        // and firstId 100 the first entry is the whole note (-2) with id 102.
        if (v < input->min || v > input->max) continue;
        kiv::ui::AddImageMenuItem(menu, firstId + k, kSyncRatios[k].key,
                                  synced && std::fabs(v - knobValue) < kRatioTolerance);
    }
}

StyledPopupMenu SyncHelper::BuildSyncMenu(int firstId, ModuleGUI* page, const std::string& name, bool inverted) {
    StyledPopupMenu menu;
    BuildSyncMenu(menu, firstId, page, name, inverted);
    return menu;
}

bool SyncHelper::SyncToMasterClockTempo(ModuleGUI* page, const std::string& name, bool inverted) {
    const int slot = FindTempoModulationSlot(page, name);
    if (slot == 0) return false;
    Quorvelander::Module* module = FirstVoice(page);
    Quorvelander::SynthState* state = module->GetSynthState();
    for (Quorvelander::Module* clock : state->GetModulesOfType(kMasterClockType)) {
        // A slot control that is no knob is reported, and the connection is made all the same.
        if (KnobBase* attenuverter = FindKnob(page, SlotKnobName(name, slot)))
            attenuverter->SetValue(inverted ? -kSyncedAttenuverter : kSyncedAttenuverter, true);
        else
            std::fprintf(stderr,
                         "SyncHelper::SyncToMasterClockTempo didn't find attenuverter for mod %d of %s in %s.\n", slot,
                         name.c_str(), TypeNameOf(page));
        state->Connect(clock, kTempoOutput, module, name, uint64_t(slot));
        // The connection went straight into the synth state, so the handler has to read its wires
        // from the patch again to show it.
        if (ConnectionHandler* handler = page->GetModuleServiceProvider()->GetConnectionHandler())
            handler->ReloadWiresFromPatch();
    }
    return true;
}

bool SyncHelper::ApplyStandardSync(ModuleGUI* page, const std::string& name, int ratioIndex, bool inverted) {
    // Without a usable slot the knob is left alone. Without a master clock the call above still
    // succeeds, so the knob is set.
    if (!SyncToMasterClockTempo(page, name, inverted)) return false;
    if (KnobBase* knob = FindKnob(page, KnobName(name))) {
        // An index outside the table yields 0, the same value as the quarter note.
        knob->SetValue(GetSyncRatioValue(ratioIndex, inverted), true);
        return true;
    }
    std::fprintf(stderr, "SyncHelper::ApplyStandardSync: %s in %s doesn't have a knob.\n", name.c_str(),
                 TypeNameOf(page));
    return false;
}

}  // namespace QuorvelanderGUI
