// A patch with one module of every type that has a panel, taken from the module catalogue (so a
// type added later is in it without a change here): every panel is built by the module factory
// and placed in the racks without a "could not" line, and the racks are drawn into
// /tmp/qv-every-panel-rack.png for a person to look at.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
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
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

constexpr const char* kPicturePath = "/tmp/qv-every-panel-rack.png";
// Enough full racks for every panel of today's catalogue at this width, and room to grow.
constexpr int kRackCount = 16;
constexpr int kRackWidth = 1800;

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
