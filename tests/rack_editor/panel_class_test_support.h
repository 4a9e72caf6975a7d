// What the panel-class tests share that needs no rack system: a suite base with the installed
// definitions and the sketch control types, and a left-button mouse event on a component.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor_fixture.h"

namespace QuorvelanderGUI::test {

// Suites of panel pages built from the installed definitions.
class PanelClassFixture : public RackEditorFixture {
protected:
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        GUIDefinitionLoader::SetDefinitionFolder(std::string(QV_RESOURCES_DIR) + "/Modules");
        RegisterSketchControlTypes();
    }
};

// A left-button event of the main mouse source on target, at `at` in target's coordinates.
inline juce::MouseEvent LeftMouseAt(juce::Component* target, juce::Point<float> at) {
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent(source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target,
                            target, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

// The same at target's centre.
inline juce::MouseEvent LeftMouseAtCentre(juce::Component* target) {
    return LeftMouseAt(target, target->getLocalBounds().getCentre().toFloat());
}

}  // namespace QuorvelanderGUI::test
