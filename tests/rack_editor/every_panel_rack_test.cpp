// A patch with one module of every type that has a panel, taken from the module catalogue (so a
// type added later is in it without a change here): every panel is built by the module factory
// and placed in the racks without a "could not" line, every text display reads, and the racks are drawn into
// /tmp/qv-every-panel-rack.png for a person to look at.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "modules/catalogue.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor/widgets/text_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

constexpr const char* kPicturePath = "/tmp/qv-every-panel-rack.png";
// Enough full racks for every panel of today's catalogue at this width, and room to grow.
constexpr int kRackCount = 16;
constexpr int kRackWidth = 1800;

// The window the panel pictures draw behind a text display (tools/gui_data).
constexpr juce::uint32 kDisplayWindowArgb = 0xffc9c9c9;

// Relative luminance of a colour, as contrast ratios are worked out for readable text.
double Luminance(juce::Colour c) {
    auto channel = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
}

double ContrastRatio(juce::Colour a, juce::Colour b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of the picture have (the window behind a display, not its rim).
juce::Colour MostCommonColour(const juce::Image& picture) {
    std::map<juce::uint32, int> counts;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x) ++counts[picture.getPixelAt(x, y).getARGB()];
    juce::uint32 most = 0;
    int best = -1;
    for (const auto& [argb, n] : counts)
        if (n > best) most = argb, best = n;
    return juce::Colour(most);
}

class EveryPanelRackTest : public ModulePanelFixture {
protected:
    static void SetUpTestSuite() {
        ModulePanelFixture::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] { RegisterModulePanels(); });
    }
};

TEST_F(EveryPanelRackTest, OneModuleOfEveryTypeWithAPanelStandsInTheRacksQuietly) {
    racks = std::make_unique<RackSystem>(&patch.State(), kRackCount, kRackWidth, &patch.Undo());
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    std::vector<std::string> placed, refused, withoutPanel;
    std::string printed;
    {
        testsupport::StderrCapture capture;
        for (const Quorvelander::CatalogueRow& row : Quorvelander::CatalogueRows()) {
            if (!factory.IsKnownTypeName(row.typeName)) continue;
            if (!factory.HasModuleGUI(row.typeName)) {
                withoutPanel.push_back(row.typeName);
                continue;
            }
            Quorvelander::Module* module = patch.Add(row.typeName);
            auto* frame = module != nullptr ? dynamic_cast<ModuleGUIPanel*>(
                                                  factory.CreateModuleGUI(row.typeName, racks.get(), module))
                                            : nullptr;
            // A refused frame is deleted by the racks.
            if (frame != nullptr && racks->AddToRack(frame, -1, -1, false))
                placed.push_back(row.typeName);
            else
                refused.push_back(row.typeName);
        }
        printed = capture.Text();
    }
    EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
    EXPECT_FALSE(placed.empty());
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("could not"), std::string::npos) << line;
    // Types without a panel are the internal path modules; listed so that a new one shows up here.
    std::string unshown;
    for (const std::string& type : withoutPanel) unshown += " " + type;
    std::printf("%zu panels placed; types without a panel:%s\n", placed.size(), unshown.c_str());

    // Every text display reads: its print against what stands behind it (its own window, else the
    // panel's picture there, drawn without the text) has a contrast of at least 4.5 to 1.
    std::vector<std::string> faint;
    for (size_t r = 0; r < racks->GetRackCount(); ++r) {
        for (ModuleGUIPanel* frame : racks->GetRackPanels(int(r))) {
            std::vector<Text*> texts;
            std::function<void(juce::Component*)> collect = [&](juce::Component* c) {
                if (auto* text = dynamic_cast<Text*>(c); text && text->isVisible() && text->getWidth() > 0)
                    texts.push_back(text);
                for (juce::Component* child : c->getChildren()) collect(child);
            };
            collect(frame);
            for (Text* text : texts) {
                const TextStyle& style = text->GetStyle();
                if (text->getText().isEmpty()) continue;
                juce::Colour behind(style.backgroundColour);
                // A drop-down stands in the pictures' dark drop-down window.
                if (behind.getAlpha() != 0xff && dynamic_cast<DropDownMenu*>(text)) behind = juce::Colour(0xff202020);
                if (behind.getAlpha() != 0xff) {
                    text->setVisible(false);
                    const juce::Rectangle<int> area = frame->getLocalArea(text, text->getLocalBounds());
                    const juce::Image picture = frame->createComponentSnapshot(area, true, 1.0f);
                    text->setVisible(true);
                    behind = MostCommonColour(picture);
                    // Without the built pictures: the window they draw behind every text display of a
                    // definition; other texts stand on what their page paints, which is not known here.
                    if (behind.getAlpha() != 0xff) {
                        if (!dynamic_cast<SketchTextDisplay*>(text)) continue;
                        behind = juce::Colour(kDisplayWindowArgb);
                    }
                }
                const double ratio = ContrastRatio(juce::Colour(style.textColour), behind);
                if (ratio < 4.5)
                    faint.push_back(frame->GetPanelModule()->GetTypeName() + " \"" + text->getText().toStdString() +
                                    "\" " + juce::Colour(style.textColour).toString().toStdString() + " on " +
                                    behind.toString().toStdString() + ": " + std::to_string(ratio));
            }
        }
    }
    EXPECT_TRUE(faint.empty()) << ::testing::PrintToString(faint);

    // Draw the racks that hold panels.
    int bottom = 0;
    for (size_t i = 0; i < racks->GetRackCount(); ++i)
        if (!racks->GetRackPanels(static_cast<int>(i)).empty()) bottom = racks->GetRack(static_cast<int>(i))->getBottom();
    ASSERT_GT(bottom, 0);
    const juce::Image picture = racks->createComponentSnapshot(juce::Rectangle<int>(0, 0, racks->getWidth(), bottom));
    juce::File file(kPicturePath);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(picture, out));
    std::printf("racks drawn into %s (%d x %d)\n", kPicturePath, picture.getWidth(), picture.getHeight());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
