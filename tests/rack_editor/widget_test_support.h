// Helpers of the widget tests: synthetic mouse events, pixels of rendered components, a group
// that records the events controls send, and pictures written to a private bitmap folder.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "core/module_word.h"
#include "gui/kiv_image_factory.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI::test {

// A word of the test's own to bind a control to (no module hears its stores).
inline Quorvelander::ModuleWord Word(float* value) { return Quorvelander::ModuleWord(value, {}); }

// A left-button event at (x, y) of the component, as a press or a drag would deliver it.
inline juce::MouseEvent MouseAt(juce::Component& component, float x, float y,
                                juce::ModifierKeys modifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)) {
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, modifiers, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, {x, y}, now, 1, false);
}

// A broadcasting group that records, in order, the events its members send ("begins",
// "changed", "ends").
class EventRecorder {
public:
    EventRecorder() : group_(true) {
        group_.SetCallbacks([this](kiv::UpdateGroupMember*) { events.push_back("changed"); },
                            [this](kiv::UpdateGroupMember*) { events.push_back("begins"); },
                            [this](kiv::UpdateGroupMember*) { events.push_back("ends"); });
    }
    void Watch(kiv::UpdateGroupMember& member) { group_.AddMember(&member); }
    std::vector<std::string> events;

private:
    kiv::UpdateGroup group_;
};

// A folder of its own for pictures a test draws, used as the process-wide bitmap folder while
// the object lives (the previous folder comes back afterwards). Names must be unique in the
// process: the image factory keeps the first image it loads under a name.
class PrivateBitmaps {
public:
    PrivateBitmaps()
        : folder_(juce::File::createTempFile("qv-widget-bitmaps")), previous_(kiv::ImageFactory::GetImagePath()) {
        folder_.createDirectory();
        kiv::ImageFactory::SetImagePath(folder_.getFullPathName().toStdString());
    }
    ~PrivateBitmaps() {
        kiv::ImageFactory::SetImagePath(previous_);
        folder_.deleteRecursively();
    }
    PrivateBitmaps(const PrivateBitmaps&) = delete;
    PrivateBitmaps& operator=(const PrivateBitmaps&) = delete;

    // Writes "<name>@2x.png": an opaque square of that many pixels in the colour.
    void Write(const std::string& name, int pixels, juce::Colour colour = juce::Colours::white) {
        juce::Image image(juce::Image::ARGB, pixels, pixels, true);
        juce::Graphics(image).fillAll(colour);
        const juce::File file = folder_.getChildFile(juce::String(name) + "@2x.png");
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

private:
    juce::File folder_;
    std::string previous_;
};

}  // namespace QuorvelanderGUI::test
