// The Output module's panel: "Normalize" on the master gain knob's menu moves the master into the
// cabled channels only and is refused when a cabled channel would pass its knob's maximum; the
// effect build loads its own definition with the dry/wet bubble.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/synth_state.h"
#include "rack_editor/panels/output_panel.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "panel_class_test_support.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::Knob;
using QuorvelanderGUI::ModuleGUIPanel;
using QuorvelanderGUI::ModuleServiceProvider;
using QuorvelanderGUI::StereoAudioOutWithMixerGUI;
using QuorvelanderGUI::test::PanelClassFixture;
using QuorvelanderGUI::test::RackEditorPatch;

// Builds the mixer panel of a StereoAudioOut module on a patch local to each case and checks it
// through its knobs. The first test cables channels, sets the knobs, then runs the menu entry
// found by NormalizeEntry and compares knobs, module words and undo names. The second builds the
// panel under a service provider with and without effect topology and checks which controls it
// gets. The patch and the provider are declared before the frame in each case, so they outlive it.
class OutputPanelTest : public PanelClassFixture {
protected:

    std::unique_ptr<ModuleGUIPanel> MakeFrame(Quorvelander::Module* module, ModuleServiceProvider* provider = nullptr) {
        auto frame = std::make_unique<ModuleGUIPanel>(provider, module, [](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<StereoAudioOutWithMixerGUI>(f, f->GetVoiceBeingBuilt()));
        });
        frame->FinishLoadingPages();
        return frame;
    }

    static StereoAudioOutWithMixerGUI* Page(ModuleGUIPanel& frame) {
        return dynamic_cast<StereoAudioOutWithMixerGUI*>(frame.GetPage(0));
    }

    // The master knob's "Normalize" entry, or null.
    static const kiv::ui::ContextMenuEntry* NormalizeEntry(Knob* master) {
        for (const auto& section : master->Sections())
            for (const auto& entry : section)
                if (entry.text == "Normalize") return &entry;
        return nullptr;
    }

    RackEditorPatch patch;
};

struct NormalizeCase {
    const char* what;
    double master;
    std::array<double, 4> channels;
    std::array<bool, 4> cabled;
    bool enabled;
    std::array<double, 4> channelsAfter;   // when enabled and chosen
};

TEST_F(OutputPanelTest, NormalizeMovesTheMasterIntoCabledChannelsOnly) {
    const std::vector<NormalizeCase> cases = {
        {"master x2, ch1 cabled, ch2 not", 10, {5, 7, 5, 5}, {true, false, false, false}, true, {10, 7, 5, 5}},
        {"cabled channel would pass its maximum", 20, {10, 7, 5, 5}, {true, false, false, false}, false, {}},
        {"exactly reaching the maximum", 20, {5, 7, 5, 5}, {true, false, false, false}, true, {20, 7, 5, 5}},
        {"no cable: only the master resets", 20, {10, 20, 20, 20}, {false, false, false, false}, true, {10, 20, 20, 20}},
        {"master at zero silences cabled channels", 0, {5, 5, 5, 5}, {false, true, false, true}, true, {5, 0, 5, 0}},
        {"master below unity lowers every cabled channel", 2.5, {8, 6, 4, 2}, {true, true, true, true}, true, {4, 3, 2, 1}},
        {"a silent cabled channel sets no limit", 20, {0, 5, 5, 5}, {true, false, false, false}, true, {0, 5, 5, 5}},
        {"one of several cabled channels too loud", 15, {4, 8, 5, 5}, {true, true, false, false}, false, {}},
    };
    // Master 5 is unity, so a cabled channel is multiplied by master / 5, and 20 is a channel's
    // maximum. Master 20 gives 4: a channel at 5 reaches exactly 20 and is allowed, one at 10
    // would need 40 and is refused, and one at 0 stays 0. Master 15 gives 3: the channel at 4
    // would fit with 12, but the one at 8 would need 24, which blocks the whole move. Uncabled
    // channels neither change nor block, as the row without cables shows.
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        RackEditorPatch p;
        Quorvelander::Module* out = p.Add("StereoAudioOut");
        Quorvelander::Module* vco = p.Add("ClassicVCO");
        // Cables go in before the panel is built. Ports count from 1 and the page's channels from
        // 0, so channel 0 is "inAudio1".
        for (int ch = 0; ch < 4; ++ch)
            if (c.cabled[ch]) p.State().Connect(vco, "outSine", out, "inAudio" + std::to_string(ch + 1));
        auto frame = MakeFrame(out);
        StereoAudioOutWithMixerGUI* page = Page(*frame);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->GetMasterKnob(), nullptr);
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_NE(page->GetChannelKnob(ch), nullptr);
            EXPECT_EQ(page->IsChannelCabled(ch), c.cabled[ch]) << ch;
            page->GetChannelKnob(ch)->SetValue(c.channels[ch], true);
        }
        page->GetMasterKnob()->SetValue(c.master, true);

        const kiv::ui::ContextMenuEntry* entry = NormalizeEntry(page->GetMasterKnob());
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->enabled);
        // The entry is asked after the knobs are set, since its answer depends on their present
        // values and on the cables.
        EXPECT_EQ(entry->enabled(), c.enabled);
        // A refused row has no outcome to compare, and its action is not run.
        if (!c.enabled) continue;
        // Attached once the knobs are in place, just before the action, so the undo list can be
        // compared with the single name.
        page->GetMasterKnob()->SetUndoRedoManager(&p.Undo());
        entry->action();
        EXPECT_EQ(p.UndoNames(), std::vector<std::string>{"Normalize"}) << "one undo step for the whole move";
        EXPECT_DOUBLE_EQ(page->GetMasterKnob()->GetValue(), 5.0);
        EXPECT_FLOAT_EQ(page->GetMasterKnob()->GetValueWord().Load(), 5.0f) << "the module's value follows";
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(page->GetChannelKnob(ch)->GetValue(), c.channelsAfter[ch], 1e-9) << ch;
            // The knob's own value is compared to 1e-9, but the module's word is a float, whose
            // steps just below 20 are about 2e-6, so it gets the wider 1e-5.
            EXPECT_NEAR(page->GetChannelKnob(ch)->GetValueWord().Load(), c.channelsAfter[ch], 1e-5) << ch;
        }
    }
}

TEST_F(OutputPanelTest, EachBuildLoadsItsDefinitionAndBubbles) {
    struct BuildCase {
        bool effectTopology;
        bool hasDryWet;
    };
    for (const BuildCase& c : {BuildCase{false, false}, BuildCase{true, true}}) {
        SCOPED_TRACE(c.effectTopology ? "effect build" : "synth build");
        RackEditorPatch p;
        ModuleServiceProvider provider;
        // Set before the frame is made, because the page loads its definition while it is being
        // built.
        provider.effectTopology = c.effectTopology;
        std::string output;
        std::unique_ptr<ModuleGUIPanel> frame;
        {
            testsupport::StderrCapture capture;
            frame = MakeFrame(p.Add("StereoAudioOut"), &provider);
            output = capture.Text();
        }
        EXPECT_EQ(output.find("could not"), std::string::npos) << output;
        StereoAudioOutWithMixerGUI* page = Page(*frame);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetOnlineHelpPage().find("output") != std::string::npos, true);
        for (const char* name : {"inGain", "inChannelGain1", "inChannelGain4", "inChannelPan1", "inChannelPan4"}) {
            auto* knob = dynamic_cast<Knob*>(page->GetControl(name));
            ASSERT_NE(knob, nullptr) << name;
            EXPECT_NE(knob->GetBubble(), nullptr) << name;
        }
        auto* dryWet = dynamic_cast<Knob*>(page->GetControl("inDryWetPassthrough"));
        // Checked both ways: the synth build must lack this knob altogether, and the effect build
        // must have it.
        EXPECT_EQ(dryWet != nullptr, c.hasDryWet);
        if (dryWet) EXPECT_NE(dryWet->GetBubble(), nullptr);
        EXPECT_EQ(page->GetColourFamily(), QuorvelanderGUI::ModuleGUI::kGrey);
    }
}

}  // namespace
