// QuorvelanderGUI::SyncHelper: locks rate-like CV inputs of a module panel to the tempo of the
// patch's master clock. Locking an input wires the clock's "outTempo" into one of the input's four
// modulation slots, sets that slot's attenuverter to 5 (-5 for an inverted input, whose value falls
// as the rate rises) and sets the input's knob to the value of the musical ratio, the base-2
// logarithm of the rate against one quarter note per beat. The helper checks that an input can be
// synced, finds the slot, makes the connection, builds the "sync" entries of a panel's menu and
// tells which entry is current.
//
// Control names for a CV input N: jack "jack:N", knob "knob:N"; modulation slot i (1..4): jack
// "jack:N:mi" and attenuverter knob "knob:N:mi".
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace QuorvelanderGUI {

class ModuleGUI;
class StyledPopupMenu;

class SyncHelper {
public:
    /** Number of tempo ratios (menu entries per input). */
    static constexpr int kRatioCount = 18;
    /** Modulation slots of a CV input. */
    static constexpr int kModulationSlots = 4;
    /** Type name of the master clock module and its tempo output. */
    static constexpr const char* kMasterClockType = "MasterClock";
    static constexpr const char* kTempoOutput = "outTempo";
    /** Attenuverter setting of a synced slot (negated for inverted inputs). */
    static constexpr float kSyncedAttenuverter = 5.0f;
    /** A knob at a ratio's value within this counts as that ratio. */
    static constexpr float kRatioTolerance = 0.001f;

    /** Menu key (and picture name) of ratio `index`, or null above 17. */
    static const char* GetSyncRatioKey(int index);
    /** The ratio's value (negated when inverted); 0 above 17. */
    static float GetSyncRatioValue(int index, bool inverted);

    /** The page has a jack and a knob for the input and stands in a rack with a connection
        handler; otherwise one line says what is missing. */
    static bool CheckCVInputIsValidForSync(ModuleGUI* page, const std::string& name);
    /** The modulation slot (1..4) a sync uses: the one the master clock already feeds, else the
        first free one; 0 when none can be used or the input cannot be synced. */
    static int FindTempoModulationSlot(ModuleGUI* page, const std::string& name);
    /** A slot can take the master clock. */
    static bool HasFreeModulationInput(ModuleGUI* page, const std::string& name);
    /** The master clock feeds a slot of the input and that slot's attenuverter is exactly 5 (-5). */
    static bool IsSyncedToMasterClock(ModuleGUI* page, const std::string& name, bool inverted);
    /** Adds to the menu one picture item per ratio inside the input's range, id firstId + ratio
        index, ticked for the ratio the input is synced at. */
    static void BuildSyncMenu(juce::PopupMenu& menu, int firstId, ModuleGUI* page, const std::string& name,
                              bool inverted);
    /** A new styled menu holding the sync entries (see above; not finished). */
    static StyledPopupMenu BuildSyncMenu(int firstId, ModuleGUI* page, const std::string& name, bool inverted);
    /** Wires every master clock's tempo into the input's sync slot with its attenuverter set;
        false when no slot is usable (true without a master clock). */
    static bool SyncToMasterClockTempo(ModuleGUI* page, const std::string& name, bool inverted);
    /** Syncs the input and sets its knob to ratio `ratioIndex`; false when either fails. */
    static bool ApplyStandardSync(ModuleGUI* page, const std::string& name, int ratioIndex, bool inverted);
};

}  // namespace QuorvelanderGUI
