// The on-screen keyboard's panel: the octave buttons and LEDs on the page, the two octaves of keys
// in a holder of their own, kept horizontally centred in the enclosing Lua component wherever the
// panel stands. A held press slides across the keys; a click on an octave LED picks that octave.
//
// Message thread only; the octave shift is the one word the LEDs hand to the audio thread.
#pragma once

#include <vector>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderModules {
class OnScreenSmallKeyboard;
}

namespace QuorvelanderGUI {

class Led;
class MomentaryButton;

class OnScreenSmallKeyboardGUI : public ModuleGUI, public juce::ComponentListener {
public:
    /** The page's definition (octave buttons and LEDs). */
    static constexpr const char* kOctavesDefinition = "on-screen-small-keyboard-octaves";
    /** The holder's definition (the keys). */
    static constexpr const char* kNotesDefinition = "on-screen-small-keyboard-notes";
    /** Octave LEDs, for shifts -3 .. 3. */
    static constexpr int kOctaveLedCount = 7;
    /** The shift of LED 1 is 1 - kLedOctaveOffset. */
    static constexpr int kLedOctaveOffset = 4;

    /** Builds the page of `module`'s voice in `panel`. */
    OnScreenSmallKeyboardGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~OnScreenSmallKeyboardGUI() override;

    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** The keys are played all over: no drag band. */
    int GetDragBandHeight() override { return 0; }
    /** No command tray. */
    bool HasCommandTray() override { return false; }
    /** Placeholders are ignored without a message. */
    void HandlePlaceholder(SketchControlPlaceholder*, int, int, int, int) override {}
    /** Keeps the keys centred as the rack moves. */
    void OnTick() override { CentreNotes(); }
    /** The base's layout, then the keys centred again. */
    void resized() override;
    /** The keys' holder moved to another parent: centre it again. */
    void componentParentHierarchyChanged(juce::Component& component) override;

    /** Centres the keys' holder horizontally in the outermost Lua component above it. */
    void CentreNotes();
    /** Makes a click on `led` set the octave shift of `keyboard` to `octave`. */
    static void PrepareOctaveClickHandler(QuorvelanderModules::OnScreenSmallKeyboard* keyboard, Led* led, int octave);
    /** Writes the octave shift (message thread; the next block's presses use it). */
    static void SetOctave(QuorvelanderModules::OnScreenSmallKeyboard* keyboard, int octave);

    /** The keys' holder, or null when its definition is missing. */
    juce::Component* GetNotes() const { return FindLoadedChild(kNotesDefinition); }
    /** The keys that slide into one another. */
    const std::vector<MomentaryButton*>& GetNoteButtons() const { return noteButtons_; }

private:
    std::vector<MomentaryButton*> noteButtons_;
    juce::Component* listenedNotes_ = nullptr;
    // The keys' holder as the panel was made: centring it finds it here rather than by its name,
    // whose string is made from the heap, since the framework's listeners centre it also as the
    // editor's root goes with its instance, where memory may have run out.
    juce::Component::SafePointer<juce::Component> notes_;
};

/** Registers the panel for "OnScreenSmallKeyboard". */
void RegisterOnScreenKeyboardPanel();

}  // namespace QuorvelanderGUI
