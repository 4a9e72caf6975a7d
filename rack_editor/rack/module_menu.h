// The module menu of a panel page (right button in the drag band) and the command tray send every
// module command through ModuleGUI::HandleMenuOption: online help, tempo sync of the page's
// syncable inputs, duplicate (with or without the cables into the module) and remove, each one
// undo step. The ModuleGUI operations are defined in module_menu.cpp.
//
// A menu's result arrives later, after the user chose; by then an undo or a patch load may have
// replaced the document and deleted the page, so the handler holds the page through a safe
// pointer and does nothing when it is gone.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QuorvelanderGUI {

class ModuleGUI;

/** Menu result ids of the module menu and tray. */
enum ModuleMenuId : int {
    kModuleMenuDismissed = 0,
    kModuleMenuShowHelp = 1,
    kModuleMenuRemove = 2,
    kModuleMenuDuplicate = 3,
    kModuleMenuDuplicateWithInputs = 4,
    kModuleMenuCannotSync = -1,
    kModuleMenuPatchFull = -2,
};

/** Height of the separators between the menu's sections. */
constexpr int kModuleMenuSeparatorHeight = 9;

// Hands a shown menu's result to its page, if the page still exists.
class ModuleMenuHandler : public juce::ModalComponentManager::Callback {
public:
    /** A handler for one shown menu of the page. */
    explicit ModuleMenuHandler(ModuleGUI* page);
    /** The page carries out the chosen command (nothing when it was deleted meanwhile). */
    void modalStateFinished(int result) override;
    /** The page, or null once it was deleted. */
    ModuleGUI* GetPage() const;
    /** A menu completion that owns a new handler for the page. */
    static std::function<void(int)> MakeCompletion(ModuleGUI* page);

private:
    juce::Component::SafePointer<juce::Component> page;
};

}  // namespace QuorvelanderGUI
