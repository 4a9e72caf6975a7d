// The print of every panel picture reads whole: each title, free caption and control label fits
// its room at a size that still reads (never cut with "..."), and no print runs into a control or
// into other print.
// The pictures are drawn from the panel definitions with the same measures (tools/gui_data).
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

#include "core/kiv_llon.h"
#include "tools/gui_data/panel_print.h"

namespace {

#ifdef QV_GUI_DATA_DIR
const char* const kFaceFile = QV_GUI_DATA_DIR "/Fonts/Roboto-Droid-Medium.ttf";
#else
const char* const kFaceFile = "";
#endif

// A key that is absent or holds something other than a number reads as 0, so a definition may
// leave out a coordinate without stopping the test.
double Number(const kiv::Llon& table, const char* key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsNumber() ? it->second.number : 0.0;
}

// An absent or non-string key reads as empty, which the test below takes as nothing to check: an
// empty title or label is passed over.
std::string Text(const kiv::Llon& table, const char* key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsString() ? it->second.string : std::string();
}

// Each value is cut to a whole number before it becomes a float, so an x of 10.7 gives 10.
juce::Rectangle<float> Frame(const kiv::Llon& entry) {
    return {float(int(Number(entry, "x"))), float(int(Number(entry, "y"))), float(int(Number(entry, "w"))),
            float(int(Number(entry, "h")))};
}

// Controls that show nothing of their own where they stand.
bool ShowsNothing(const std::string& type) {
    // The rfind from position 0 is a prefix test, so any type starting with "placeholder" matches.
    // An entry without a type counts as showing nothing too.
    return type == "push-button-invisible" || type.rfind("placeholder", 0) == 0 || type.empty();
}

class PanelPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite() { juce::initialiseJuce_GUI(); }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }
};

// Problems from all definitions are gathered in one list and reported together at the end, so one
// run shows them all.
TEST_F(PanelPrint, EveryTitleCaptionAndLabelFitsItsRoomAndTouchesNoControl) {
    juce::MemoryBlock data;
    if (!juce::File(kFaceFile).loadFileAsData(data)) GTEST_SKIP() << "no built fonts";
    const juce::Font face(juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize()));
    const juce::Array<juce::File> files =
        juce::File(QV_RESOURCES_DIR "/Modules").findChildFiles(juce::File::findFiles, false, "*.kiv-gui");
    // With no definitions found the loop would check nothing and the test would pass.
    ASSERT_FALSE(files.isEmpty());
    using namespace qvimages;
    std::vector<std::string> problems;
    for (const juce::File& file : files) {
        const std::string name = file.getFileNameWithoutExtension().toStdString();
        kiv::Llon root;
        try {
            root = kiv::Llon::FromString(file.loadFileAsString().toStdString());
        } catch (const std::exception& e) {
            // A definition that does not parse fails the test, but the remaining ones are still
            // checked.
            ADD_FAILURE() << name << ": " << e.what();
            continue;
        }
        const float width = float(Number(root, "width"));
        const juce::String title = juce::String::fromUTF8(Text(root, "title").c_str());
        // Zero points is the answer for text that does not fit.
        if (title.isNotEmpty() && SetTitle(face, title, TitleBox(width).getWidth()).points == 0.0f)
            problems.push_back(name + ": title \"" + title.toStdString() + "\" does not fit");
        // Print stands clear of the controls (a pixel between) and inside the panel.
        const juce::Rectangle<float> panel(1.0f, 1.0f, width - 2.0f, float(Number(root, "height")) - 2.0f);
        std::vector<std::pair<juce::Rectangle<float>, std::string>> inks;   // the print so far
        // Checks one print against the panel's edge, the prints before it and the controls. It is
        // recorded only after the comparison with earlier prints, so it never meets itself and
        // each pair is tested once. The control passed as own is exempt, being the one the label
        // belongs to.
        auto clear = [&](const juce::Rectangle<float>& ink, const kiv::Llon* own, const std::string& what) {
            if (!panel.contains(ink)) problems.push_back(what + " leaves the panel");
            for (const auto& [other, otherWhat] : inks)
                if (ink.intersects(other)) problems.push_back(what + " runs into " + otherWhat);
            inks.emplace_back(ink, what);
            for (const kiv::Llon& other : root.positional) {
                if (!other.IsTable() || &other == own || ShowsNothing(Text(other, "type"))) continue;
                // The control grows by a pixel on each side: one at x 10 and 20 wide blocks from 9
                // to 31, and print ending exactly at 9 still passes.
                if (ink.intersects(Frame(other).expanded(1.0f)))
                    problems.push_back(what + " runs into " + Text(other, "id") + " (" + Text(other, "type") + ")");
            }
        };
        if (auto it = root.keyed.find("texts"); it != root.keyed.end() && it->second.IsTable()) {
            for (const kiv::Llon& caption : it->second.positional) {
                const juce::String text = juce::String::fromUTF8(Text(caption, "text").c_str());
                const std::string what = name + ": caption \"" + text.toStdString() + "\"";
                if (FittingPoints(face, text, Frame(caption).getWidth(), kCaptionPoints, kMinCaptionPoints) == 0.0f)
                    problems.push_back(what + " does not fit");
                // Captions belong to no control, hence the null: every control that shows
                // something counts against them.
                clear(InkBounds(face, text, Frame(caption), juce::Justification::centred, kCaptionPoints,
                                kMinCaptionPoints),
                      nullptr, what);
            }
        }
        // Labels come after the captions, so each is compared with all captions and with the
        // labels before it.
        for (const kiv::Llon& entry : root.positional) {
            if (!entry.IsTable()) continue;
            const juce::String label = juce::String::fromUTF8(Text(entry, "label").c_str());
            if (label.isEmpty()) continue;
            const LabelPlace place = PlaceLabel(Frame(entry), Text(entry, "labelPos"));
            const std::string what = name + ": label \"" + label.toStdString() + "\" of " + Text(entry, "id");
            if (FittingPoints(face, label, place.box.getWidth(), kCaptionPoints, kMinCaptionPoints) == 0.0f)
                problems.push_back(what + " does not fit");
            // The exemption compares addresses, so entry must stay a reference into
            // root.positional; a copy would make a label collide with its own control.
            clear(InkBounds(face, label, place.box, place.justification, kCaptionPoints, kMinCaptionPoints), &entry,
                  what);
        }
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
