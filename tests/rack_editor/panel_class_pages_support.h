// What the tests of the module panel classes share: pages made by the module factory's registered
// creator (so a test sees the class a rack would get), expected bubble texts from formatters, and
// knob gestures played as synthetic mouse events.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/module_factory.h"
#include "gui/kiv_image_factory.h"
#include "support/test_support.h"
#include "module_panel_support.h"
#include "panel_class_test_support.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/widgets/knob_widget.h"

namespace QuorvelanderGUI::test {

// The lines formatters give a value at a travel position, as a bubble joins them.
inline std::string JoinedLines(const std::vector<const VoltFormatter*>& formatters, double value, double position) {
    std::string text;
    for (const VoltFormatter* f : formatters) {
        if (f == nullptr) continue;
        if (!text.empty()) text += "\n";
        text += f->Format(value, position);
    }
    return text;
}

// A left-button event on a knob at (x, y) with a click count and modifiers.
inline juce::MouseEvent KnobEvent(Knob& knob, float x, float y, int clicks = 1,
                                  juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)) {
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &knob, &knob, now, {x, y}, now, clicks, false);
}

// Presses the knob, drags it up by `pixels` (Shift held when fine) and releases it.
inline void DragKnobUp(Knob& knob, double pixels, bool fine = false) {
    const float x = knob.getWidth() / 2.0f;
    const float y = knob.getHeight() / 2.0f;
    juce::ModifierKeys mods(juce::ModifierKeys::leftButtonModifier |
                            (fine ? juce::ModifierKeys::shiftModifier : 0));
    knob.mouseDown(KnobEvent(knob, x, y, 1, mods));
    knob.mouseDrag(KnobEvent(knob, x, y - static_cast<float>(pixels), 1, mods));
    knob.mouseUp(KnobEvent(knob, x, y - static_cast<float>(pixels), 1, mods));
}

// A click and then the second press of a double-click on the knob.
inline void DoubleClickKnob(Knob& knob) {
    const float x = knob.getWidth() / 2.0f;
    const float y = knob.getHeight() / 2.0f;
    knob.mouseDown(KnobEvent(knob, x, y, 1));
    knob.mouseUp(KnobEvent(knob, x, y, 1));
    knob.mouseDown(KnobEvent(knob, x, y, 2));
    knob.mouseUp(KnobEvent(knob, x, y, 2));
}

// True when the page is of the panel class (the class column of the panel tables).
template <class PanelClass>
bool Is(ModuleGUI* page) {
    return dynamic_cast<PanelClass*>(page) != nullptr;
}

// One row of the panel tables: a module type, its panel class, background definition, colour
// family and manual page.
struct PanelPageCase {
    const char* type;
    bool (*isClass)(ModuleGUI*);
    const char* definition;
    int colour;
    const char* helpPage;
};

class PanelClassPagesFixture : public ModulePanelFixture {
protected:
    static void SetUpTestSuite() {
        ModulePanelFixture::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] { RegisterModulePanels(); });
    }
    void TearDown() override {
        factoryFrames.clear();
        ModulePanelFixture::TearDown();
    }

    // The first page of a frame the factory builds for a new module of the type (null when none).
    ModuleGUI* FactoryPage(const std::string& typeName, Quorvelander::Module** moduleOut = nullptr) {
        Quorvelander::Module* module = patch.Add(typeName);
        if (moduleOut != nullptr) *moduleOut = module;
        if (module == nullptr) return nullptr;
        auto* frame = dynamic_cast<ModuleGUIPanel*>(
            Quorvelander::ModuleFactory::GetInstance().CreateModuleGUI(typeName, racks.get(), module));
        if (frame == nullptr) return nullptr;
        factoryFrames.emplace_back(frame);
        return frame->GetPage(0);
    }

    // The knob of that name on the page, or null (with a failure).
    static Knob* KnobOf(ModuleGUI& page, const std::string& name) {
        auto* knob = page.HasControl(name) ? dynamic_cast<Knob*>(page.GetControl(name)) : nullptr;
        EXPECT_NE(knob, nullptr) << name;
        return knob;
    }

    // True when the page shows the background of that definition.
    static bool ShowsDefinition(ModuleGUI& page, const std::string& definition) {
        const juce::Image image = kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), definition,
                                                              kiv::ImageFactory::kNoIndex,
                                                              GUIDefinitionLoader::GetDefinitionFolders());
        return image.isValid() && page.GetBackgroundImage() == image;
    }

    // The module types and output names a jack's quick-connect rules offer, as "type:output".
    static std::vector<std::string> RuleOutputs(ModuleGUI& page, const std::string& jack) {
        std::vector<std::string> outputs;
        auto* io = dynamic_cast<ConnectionHandler::IOControl*>(page.GetControl(jack));
        if (io == nullptr) return {"<no jack>"};
        for (const auto& rule : io->GetQuickConnectRules()) outputs.push_back(rule.moduleType + ":" + rule.outputName);
        return outputs;
    }

    // The factory's page of a new module of the type: its class (isClass), background definition,
    // colour family and manual page, built without a "could not" or definition error line.
    void ExpectPageOfType(const PanelPageCase& c) {
        SCOPED_TRACE(c.type);
        testsupport::StderrCapture capture;
        ModuleGUI* page = FactoryPage(c.type);
        const std::string printed = capture.Text();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(c.isClass(page)) << typeid(*page).name();
        EXPECT_EQ(printed.find("could not"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("error in GUI definition"), std::string::npos) << printed;
        EXPECT_TRUE(ShowsDefinition(*page, c.definition));
        EXPECT_EQ(page->GetColourFamily(), c.colour);
        EXPECT_EQ(page->GetOnlineHelpPage(), c.helpPage);
    }

    std::vector<std::unique_ptr<ModuleGUIPanel>> factoryFrames;
};

}  // namespace QuorvelanderGUI::test
