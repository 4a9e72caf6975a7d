/*
 * Builds a page's popup menus and carries out what the user picks from them. A menu is shown
 * through ShowMenuAt with a completion that owns a ModuleMenuHandler; the result id travels
 * through that handler to HandleMenuOption, which runs the command or passes the id to
 * HandleSyncMenuOption. Menu building and handling share one numbering: AddSyncableInput gives an
 * input a block of ids, and the handler turns an id back into input and ratio. The command ids and
 * the sync blocks therefore must not overlap.
 */
#include "rack_editor/rack/module_menu.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_menu_items.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack/sync_helper.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

namespace {

// Gives the text for an undo step's name. The module is dereferenced at once, so it must not be
// null.
std::string DisplayNameOrUnknown(const Quorvelander::Module* module) {
    const std::string name = Quorvelander::ModuleFactory::GetInstance().GetNiceNameForTypeName(module->GetTypeName());
    return name.empty() ? "Unknown" : name;
}

}  // namespace

// ---- ModuleMenuHandler -----------------------------------------------------------------------------

ModuleMenuHandler::ModuleMenuHandler(ModuleGUI* page_) : page(page_) {}

// The SafePointer turns null when the component is deleted. It is held as a plain juce::Component,
// so the cast brings back the page type.
ModuleGUI* ModuleMenuHandler::GetPage() const { return dynamic_cast<ModuleGUI*>(page.getComponent()); }

void ModuleMenuHandler::modalStateFinished(int result) {
    ModuleGUI* target = GetPage();
    // The user can leave a menu open while the page is deleted; the result is then dropped.
    if (!target) return;
    // The menu system calls this from the message loop: nothing may unwind into it.
    RunGuarded("ModuleMenuHandler::modalStateFinished", [&] { target->HandleMenuOption(result); });
}

// std::function needs a copyable callable, so the handler sits in a shared_ptr and lives as long
// as some copy of the completion does.
std::function<void(int)> ModuleMenuHandler::MakeCompletion(ModuleGUI* page) {
    auto handler = std::make_shared<ModuleMenuHandler>(page);
    return [handler](int result) { handler->modalStateFinished(result); };
}

// ---- ModuleGUI: menus --------------------------------------------------------------------------------

void ModuleGUI::AddSyncableInput(const std::string& name, const std::string& label, bool inverted) {
    // A refused input takes no id block, so the blocks stay consecutive.
    if (!SyncHelper::CheckCVInputIsValidForSync(this, name)) return;
    const int n = int(syncableInputs.size());
    // Input n owns kSyncRatioCount ids from firstMenuId on. If the first id were 100 and the count
    // 10, input 0 would have 100 to 109 and input 1 would have 110 to 119.
    syncableInputs.push_back(SyncableInput{name, label, inverted ? 1 : 0, kFirstSyncMenuId + kSyncRatioCount * n});
}

void ModuleGUI::ShowModuleMenu(const juce::MouseEvent& event) {
    StyledPopupMenu shown(BuildModuleMenu());
    // The position is relative to eventComponent, so that same component has to be handed to
    // ShowMenuAt as the reference.
    const juce::Point<int> at = event.getPosition();
    ShowMenuAt(shown, event.eventComponent, at.x, at.y);
}

StyledPopupMenu ModuleGUI::BuildModuleMenu() {
    StyledPopupMenu menu;
    menu.addItem(kModuleMenuShowHelp, "Show Online Help", !onlineHelpAddress.empty());
    if (!syncableInputs.empty()) {
        kiv::ui::AddCustomSeparatorItem(menu, kModuleMenuSeparatorHeight);
        StyledPopupMenu sync = BuildSyncToTempoMenu();
        // BuildSyncToTempoMenu returns its menu unfinished, so a caller that nests it has to
        // finish it first.
        sync.Finish();
        menu.addSubMenu("Sync to Tempo", sync, true);
    }
    const Rack* rack = panel ? panel->GetRack() : nullptr;
    // Without a rack the duplicate items are missing altogether, while Remove stays in the menu
    // greyed out.
    const bool removable = rack && panel->CanDuplicate();
    if (removable) {
        // Room as the duplicate finds it: beside the module, else wherever adding one would go.
        const RackSystem* racks = GetRackSystem();
        std::string why;
        // Two separate limits: the patch as a whole may be full, or no rack may have a place. Only
        // the first fills in the reason, which is shown below as a disabled line.
        const bool full = racks && !racks->PatchHasRoomForCopyOf(panel, &why);
        const bool room = racks ? racks->HasPlaceForCopyOf(panel) : rack->HasSpaceFor(panel);
        kiv::ui::AddCustomSeparatorItem(menu, kModuleMenuSeparatorHeight);
        menu.addItem(kModuleMenuDuplicate, room && !full ? "Duplicate" : "Duplicate (not enough space!)", room && !full);
        menu.addItem(kModuleMenuDuplicateWithInputs, "Duplicate (with input connections)", room && !full);
        if (full) menu.addItem(kModuleMenuPatchFull, why, false);
    }
    kiv::ui::AddCustomSeparatorItem(menu, kModuleMenuSeparatorHeight);
    menu.addItem(kModuleMenuRemove, "Remove", removable);
    return menu;
}

StyledPopupMenu ModuleGUI::BuildSyncToTempoMenu() {
    StyledPopupMenu outer;
    if (syncableInputs.empty()) return outer;
    // Keeps a copy of the first input's menu from before Finish, for the case of a single input.
    std::unique_ptr<StyledPopupMenu> first;
    for (const SyncableInput& input : syncableInputs) {
        StyledPopupMenu m;
        if (SyncHelper::HasFreeModulationInput(this, input.inputName)) {
            // If the module has no such input, its submenu stays empty.
            if (module->FindCVInput(input.inputName))
                SyncHelper::BuildSyncMenu(m, input.firstMenuId, this, input.inputName, input.inverted != 0);
        } else {
            // Both lines are disabled and share one negative id, outside the commands and the sync
            // blocks.
            m.addItem(kModuleMenuCannotSync, kiv::JuceText("Cannot sync: no free input on " + input.label + "."), false);
            m.addItem(kModuleMenuCannotSync, "Disconnect a modulation input and try again.", false);
        }
        if (!first) first = std::make_unique<StyledPopupMenu>(m);
        StyledPopupMenu finished(m);
        finished.Finish();
        outer.addSubMenu(kiv::JuceText(input.label), finished, true);
    }
    // With one input the extra level is dropped, so the ratios appear directly under the caller's
    // title.
    if (syncableInputs.size() == 1) return *first;
    return outer;
}

void ModuleGUI::ShowMenuAt(StyledPopupMenu& menu, juce::Component* component, int x, int y) {
    kiv::ui::ShowPopupMenuAt(menu, component, x, y, juce::PopupMenu::Options(), ModuleMenuHandler::MakeCompletion(this));
}

// The common entry for module menu and tray. Ids not named in the switch are tried as sync choices
// and logged if no input claims them.
void ModuleGUI::HandleMenuOption(int result) {
    switch (result) {
        case kModuleMenuDismissed:
            return;
        case kModuleMenuShowHelp:
            if (!onlineHelpAddress.empty()) juce::URL(kiv::JuceText(onlineHelpAddress)).launchInDefaultBrowser();
            return;
        case kModuleMenuRemove:
            if (RackSystem* racks = GetRackSystem()) {
                // Begin and End bracket the removal as one user operation. The name is read here,
                // while the module still exists.
                racks->UserModuleOperationBegin("Remove " + DisplayNameOrUnknown(module));
                // This runs inside the page being deleted: the frame goes at the next tick.
                racks->DeleteModule(panel, true);
                racks->UserModuleOperationEnd();
            }
            return;
        case kModuleMenuDuplicate:
        case kModuleMenuDuplicateWithInputs:
            if (RackSystem* racks = GetRackSystem()) racks->DuplicateModule(panel, result == kModuleMenuDuplicateWithInputs);
            return;
        default:
            if (!HandleSyncMenuOption(result))
                std::fprintf(stderr, "ModuleGUI::HandleMenuOption: unexpected menu option %d\n", result);
    }
}

bool ModuleGUI::HandleSyncMenuOption(int result) {
    // Keeps negative ids and low unknown ones from being matched against the blocks.
    if (result < kFirstSyncMenuId) return false;
    for (const SyncableInput& input : syncableInputs) {
        if (result < input.firstMenuId || result > input.firstMenuId + kSyncRatioCount - 1) continue;
        ModuleServiceProvider* provider = GetModuleServiceProvider();
        Quorvelander::UndoRedoManager* undo = provider ? provider->GetUndoRedoManager() : nullptr;
        // Lives until the return below, so the page's own handling and the standard sync both fall
        // inside this step.
        UndoStep step(undo, "Sync " + input.label);
        // The reverse of the numbering in AddSyncableInput: with a block starting at 110, id 113
        // means ratio index 3.
        const int ratio = result - input.firstMenuId;
        // The page gets the first chance to sync in its own way; the standard sync runs only if it
        // declines by returning false.
        if (!HandleSyncToTempo(ratio, input, input.inverted != 0))
            SyncHelper::ApplyStandardSync(this, input.inputName, ratio, input.inverted != 0);
        return true;
    }
    return false;
}

}  // namespace QuorvelanderGUI
