// Panel base of the modules that sound one of the six precalculated bodies: an ordinary module
// panel plus a display of six columns, one per body, that marks which body the "inResonator"
// knob selects (and highlights it when the knob sits on one) and selects a body on a click.
// Subclasses give the definition, the colour family and their own controls.
//
// Message thread only.
#pragma once

#include <memory>
#include <string>

#include "core/module_word.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/knob_value_model.h"

namespace QuorvelanderGUI {

class UlvexGUIBase : public ModuleGUI {
public:
    /// The six-column body display.
    class UlvexComponent : public juce::Component, public MMPCControl {
    public:
        /// Bodies shown, one column each.
        static constexpr int kColumns = 6;
        /// Fill of the column of the body the knob sits on (alpha 89 over teal).
        static constexpr juce::uint32 kHighlightArgb = 0x5990D0CE;
        /// Half the width and the depth of the marker triangles, in points.
        static constexpr float kMarkerHalfWidth = 3.5f;
        static constexpr float kMarkerDepth = 4.0f;

        /// Links the display to the panel's resonator knob (null: clicks do nothing).
        void BindKnob(KnobBase* knob) { knob_ = knob; }
        /// The bound knob, or null.
        KnobBase* GetKnob() const { return knob_; }
        /// The change key the panel's timer wrote last.
        float GetKey() const { return value_; }
        /// Stores the key and the selector position (0 to 1) and repaints.
        void Show(float key, float position);
        /// Selector position, 0 (first body) to 1 (last).
        float GetPosition() const { return position_; }
        /// Width of one column.
        float GetColumnWidth() const { return columnWidth_; }

        void mouseDown(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;
        void resized() override;

        /// "inResonator:display".
        std::string MMPCGetControlId() override { return "inResonator:display"; }
        /// The change key.
        double MMPCGetValue() override { return value_; }
        /// Sets the bound knob to the value, with notification.
        void MMPCSetValue(double value) override;

    private:
        KnobBase* knob_ = nullptr;
        float value_ = 0.0f;
        float position_ = 0.0f;
        float columnWidth_ = 23.0f;
        float height_ = 25.0f;
    };

    /// Builds the panel base of `module`'s voice in `panel`, loads `definition` and binds the
    /// display to the definition's "inResonator" knob.
    UlvexGUIBase(ModuleGUIPanel* panel, Quorvelander::Module* module, const std::string& definition);
    ~UlvexGUIBase() override;

    /// "display" places the display; any other placeholder is ignored.
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /// Moves the display after the knob, then runs AfterTick.
    void OnTick() override;
    /// Runs last in every tick; nothing here.
    virtual void AfterTick() {}
    /// Runs when the display moved to a new knob value; nothing here.
    virtual void OnDisplayMoved() {}

    /// The display (placed or not).
    UlvexComponent& GetDisplay() { return *display_; }

private:
    // Held here until the "display" placeholder hands it to the page.
    std::unique_ptr<UlvexComponent> ownedDisplay_;
    UlvexComponent* display_;
    Quorvelander::ModuleWordView resonator_;   // the module's "inResonator" knob value
};

}  // namespace QuorvelanderGUI
