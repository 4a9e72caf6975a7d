/*
 * Builds the keyboard page from two definitions, one for the octave controls and one for the
 * holder of the keys. The constructor places the holder, collects the note buttons into one glide
 * group, wires the octave LEDs to the module, and registers itself as listener on the holder at
 * the end. Layout, ticks and changes of parent all lead to CentreNotes, which works out the
 * position afresh each time. A missing holder, LED or module is reported on stderr, and the rest
 * of the page is still built.
 */
#include "rack_editor/panels/on_screen_keyboard_panel.h"

#include <cstdio>
#include <string>

#include "modules/midi/onscreen_keyboard.h"
#include "rack_editor/panels/base_panels.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/sketch_controls.h"

namespace QuorvelanderGUI {

namespace {

constexpr const char* kLuaComponentProperty = "kiv_is_lua_component";
constexpr const char* kNoteSwitchName = "inNoteSwitch";

}  // namespace

OnScreenSmallKeyboardGUI::OnScreenSmallKeyboardGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    LoadGUIDefinition(kOctavesDefinition);
    LoadGUIDefinition(kNotesDefinition, true);
    // The holder is found by the name of the second definition, so both loads must come first.
    juce::Component* notes = GetNotes();
    notes_ = notes;
    if (notes == nullptr) {
        std::fprintf(stderr, "OnScreenSmallKeyboardGUI: could not load on-screen-small-keyboard-notes\n");
    } else {
        // The holder stands where the base page puts it until a Lua component centres it.
        if (const BasePanelSpec* row = FindBasePanelSpec("OnScreenSmallKeyboard"))
            notes->setTopLeftPosition(row->holderX, row->holderY);
        AddControl(notes, true, false);
        notes->toFront(false);
        CentreNotes();
        for (juce::Component* child : notes->getChildren()) {
            // Children that are not momentary buttons, or whose id lacks the note switch name,
            // stay out of the glide group.
            auto* button = dynamic_cast<SketchMomentaryButton*>(child);
            if (button != nullptr && button->id.find(kNoteSwitchName) != std::string::npos)
                noteButtons_.push_back(button);
        }
        if (noteButtons_.empty()) std::fprintf(stderr, "OnScreenSmallKeyboardGUI: could not find note buttons\n");
        // Runs after the list is complete, so every key is given the whole group and not just the
        // keys found before it.
        for (MomentaryButton* button : noteButtons_) button->SetGlideGroup(noteButtons_);
    }

    auto* keyboard = dynamic_cast<QuorvelanderModules::OnScreenSmallKeyboard*>(module);
    if (keyboard == nullptr) std::fprintf(stderr, "OnScreenSmallKeyboardGUI: failed to cast module.\n");
    // LEDs are numbered from 1: LED 1 gives shift -3, LED 4 gives 0 and LED 7 gives 3. Without a
    // keyboard module the loop does not run.
    for (int k = 1; keyboard && k <= kOctaveLedCount; ++k) {
        auto* led = dynamic_cast<Led*>(GetControl("outOctaveLed" + std::to_string(k)));
        if (led != nullptr)
            PrepareOctaveClickHandler(keyboard, led, k - kLedOctaveOffset);
        else
            std::fprintf(stderr, "OnScreenSmallKeyboardGUI::PrepareOctaveClickHandler: could not find led for octave %d\n",
                         k - kLedOctaveOffset);
    }
    // Last: a constructor that throws runs no destructor, which is what takes the listener off
    // the notes again.
    if (notes == nullptr) return;
    // The pointer is stored together with the registration, so the destructor removes the listener
    // only where one was added.
    auto listen = [this, notes] {
        notes->addComponentListener(this);
        listenedNotes_ = notes;
    };
    if (ModuleServiceProvider* provider = GetModuleServiceProvider())
        provider->RunOnMessageThread(listen, true);
    else
        listen();
}

OnScreenSmallKeyboardGUI::~OnScreenSmallKeyboardGUI() {
    if (listenedNotes_ != nullptr) listenedNotes_->removeComponentListener(this);
}

void OnScreenSmallKeyboardGUI::resized() {
    // The base lays out first, so the centring works from the sizes and positions it leaves.
    ModuleGUI::resized();
    CentreNotes();
}

void OnScreenSmallKeyboardGUI::componentParentHierarchyChanged(juce::Component&) { CentreNotes(); }

// Walks up from the holder, summing x offsets in a, to the nearest ancestor marked as a Lua
// component. With the holder at x 10 and width 200, in a page at x 30 inside a Lua component 500
// wide, a is 40 and the new x is 10 + 150 - 40 = 120, which is 150 in the Lua component, its
// centre. A second call gives the same x. Without a marked ancestor the position stays as it is.
void OnScreenSmallKeyboardGUI::CentreNotes() {
    juce::Component* notes = notes_.getComponent();
    if (notes == nullptr) return;
    int a = notes->getX();
    for (juce::Component* parent = notes->getParentComponent(); parent != nullptr;
         parent = parent->getParentComponent()) {
        if (static_cast<bool>(parent->getProperties()[kLuaComponentProperty])) {
            notes->setTopLeftPosition(notes->getX() + (parent->getWidth() - notes->getWidth()) / 2 - a, notes->getY());
            return;
        }
        a += parent->getX();
    }
    notes->setSize(notes->getWidth(), notes->getHeight());
}

void OnScreenSmallKeyboardGUI::PrepareOctaveClickHandler(QuorvelanderModules::OnScreenSmallKeyboard* keyboard, Led* led,
                                                         int octave) {
    // The callback holds the module pointer and the octave, not the page, so the module must
    // outlive the LED's callback.
    led->SetClickCallback([keyboard, octave](const juce::MouseEvent&) { SetOctave(keyboard, octave); });
}

void OnScreenSmallKeyboardGUI::SetOctave(QuorvelanderModules::OnScreenSmallKeyboard* keyboard, int octave) {
    keyboard->SetOctaveShift(octave);
}

void RegisterOnScreenKeyboardPanel() { RegisterModuleGUI<OnScreenSmallKeyboardGUI>("OnScreenSmallKeyboard"); }

}  // namespace QuorvelanderGUI
