// Module panel pages and their frame: one page per voice laid out from a definition file with its
// background picture, the jacks of page 0 serving every page, page selection, the frame's
// permissions and tray commands, and host automation set up from the first tick.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/automation_handler.h"
#include "core/input_desc.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_mover.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/automatable_control.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// The panel definition of the fixture: a knob, an LED and the four audio jacks of a two-channel
// filter. Its background picture (same name) is 120 x 200 pixels at double resolution.
constexpr const char* kDefinitionName = "module-gui-panel-test-filter";
// Tests count on these entries: six controls on a loaded page, four of them jacks, with the knob
// first. Adding or removing an entry changes the expected counts of 4, 6 and 8 further down.
constexpr const char* kDefinition = R"({
    {type = "2x-knob-modern", id = "inCutoff", link = "inCutoff", x = 10.9, y = 40, w = 28, h = 28},
    {type = "led-red", id = "clip", link = "outFilterClip", x = 44, y = 40, w = 10, h = 10},
    {type = "jack-blue", id = "inAudio1", link = "inAudio1", x = 6, y = 150, w = 16, h = 16},
    {type = "jack-blue", id = "inAudio2", link = "inAudio2", x = 26, y = 150, w = 16, h = 16},
    {type = "jack-grey", id = "outAudio1", link = "outAudio1", x = 6, y = 175, w = 16, h = 16},
    {type = "jack-grey", id = "outAudio2", link = "outAudio2", x = 26, y = 175, w = 16, h = 16},
})";
// Fully opaque, so a rendered pixel of this colour cannot be confused with one that was never
// painted, whose alpha is 0.
const juce::Colour kBackgroundColour(0xff3a4a5a);

// A page of the fixture's panel class.
class TestPage : public ModuleGUI {
public:
    TestPage(ModuleGUIPanel* frame, Quorvelander::Module* voice, const std::string& definition, bool voicePages,
             bool inHolder = false)
        : ModuleGUI(frame, voice) {
        hasVoicePages = voicePages;
        // An empty name skips loading, which gives a bare page that a test can fill itself.
        if (!definition.empty()) LoadGUIDefinition(definition, inHolder);
    }
    int GetColourFamily() override { return kBlue; }
    // Counts the calls, so that a test can tell a real page change from a selection that did
    // nothing.
    void OnPageShown() override { ++shown; }
    int shown = 0;
};

// Makes the callback that the frame runs for a page. It captures its arguments by value because it
// is called after this function has returned. It asks the frame for the voice being built instead
// of holding an index, so one creator serves every voice, and the finished page is handed over
// through AdoptPage.
Quorvelander::ModuleFactory::PanelCreator TestCreator(const std::string& definition, bool voicePages = true) {
    return [definition, voicePages](ModuleGUIPanel* frame) {
        frame->AdoptPage(std::make_unique<TestPage>(frame, frame->GetVoiceBeingBuilt(), definition, voicePages));
    };
}

// A service provider with a connection handler for the jacks (no rack system around it).
class TestProvider : public ModuleServiceProvider {
public:
    // A null result stands for a panel outside a rack. The flag has to be set before the frame is
    // built, because jacks are linked while the pages load.
    ConnectionHandler* GetConnectionHandler() override { return withHandler ? &handler : nullptr; }
    ConnectionHandler handler{nullptr};
    bool withHandler = true;
};

// The definition folder is shared by a whole suite, while the provider, module and frame belong to
// one test. Tests that expect silent loading call MakeFrame; those that expect messages or need a
// special creator build the frame themselves.
class ModuleGUIPanelTest : public RackEditorFixture {
protected:
    // Runs once per suite, and again for the in-rack suite, which inherits it. The tick count in
    // the folder name keeps runs apart. The control types are registered here, before any page
    // loads a definition that uses them.
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        RegisterSketchControlTypes();
        folder_ = std::filesystem::temp_directory_path() /
                  ("qv-module-gui-" + std::to_string(juce::Time::getHighResolutionTicks()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / (std::string(kDefinitionName) + ".kiv-gui")) << kDefinition;
        juce::Image background(juce::Image::ARGB, 120, 200, true);
        juce::Graphics(background).fillAll(kBackgroundColour);
        juce::File picture(juce::String((folder_ / (std::string(kDefinitionName) + "@2x.png")).string()));
        // The stream is flushed and closed when it leaves scope at the end of this function, so
        // the picture is complete before the first test loads it.
        juce::FileOutputStream out(picture);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(background, out));
    }
    static void TearDownTestSuite() {
        // The folder goes first and the base suite last, the reverse of the order in which they
        // were set up.
        std::filesystem::remove_all(folder_);
        RackEditorFixture::TearDownTestSuite();
    }
    void TearDown() override {
        // The frame must go while the provider and the patch still exist: it is registered with
        // the one and holds references to voices of the other.
        frame.reset();
        RackEditorFixture::TearDown();
    }

    // A frame of the fixture's panel for a new two-channel filter of that many voices.
    ModuleGUIPanel& MakeFrame(uint64_t voices, const std::string& definition = kDefinitionName, bool voicePages = true) {
        module = patch.Add("SVF2ChV3", voices);
        // The capture spans construction and FinishLoadingPages, so a message from either step
        // fails the calling test.
        testsupport::StderrCapture capture;
        frame = std::make_unique<ModuleGUIPanel>(&provider, module, TestCreator(definition, voicePages));
        frame->FinishLoadingPages();
        EXPECT_EQ(capture.Text(), "");
        return *frame;
    }
    // The index must be that of an existing page made by TestCreator, because the result of the
    // cast is dereferenced without a check.
    TestPage& Page(size_t i) { return *dynamic_cast<TestPage*>(frame->GetPage(i)); }

    static std::filesystem::path folder_;
    // Initialised for each test object, which happens after SetUpTestSuite has filled in folder_;
    // the static member must therefore be set there and not in SetUp.
    ScopedDefinitionFolder fixtureFolder_{folder_.string()};
    TestProvider provider;
    Quorvelander::Module* module = nullptr;
    std::unique_ptr<ModuleGUIPanel> frame;
};

std::filesystem::path ModuleGUIPanelTest::folder_;

TEST_F(ModuleGUIPanelTest, EightVoicesGiveEightPagesAndTheJacksFollowTheShownPage) {
    MakeFrame(8);
    ASSERT_EQ(frame->GetPageCount(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        // Pages are built in voice order, so page i shows voice i. Just the first one starts out
        // visible, but all eight are registered for the control timer.
        EXPECT_EQ(frame->GetPage(i)->GetModule(), module->GetVoice(i)) << i;
        EXPECT_EQ(frame->GetPage(i)->isVisible(), i == 0) << i;
        EXPECT_TRUE(provider.IsControlTimerRegistered(frame->GetPage(i))) << i;
    }
    EXPECT_EQ(provider.GetPanelForModule(module), frame.get());
    EXPECT_EQ(frame->GetCurrentPage(), frame->GetPage(0));
    EXPECT_EQ(frame->getWidth(), 60);   // the background's logical size
    EXPECT_EQ(frame->getHeight(), 100);

    // The jack table holds page 0's jacks; the other pages' jacks stay hidden.
    ASSERT_EQ(frame->GetJacks().size(), 4u);
    for (const char* name : {"inAudio1", "inAudio2", "outAudio1", "outAudio2"}) {
        ConnectionHandler::IOControl* jack = frame->FindJack(name);
        ASSERT_NE(jack, nullptr) << name;
        EXPECT_EQ(jack->GetComponent()->getParentComponent(), frame->GetPage(0)) << name;
        EXPECT_EQ(jack->GetModule(), module) << name;   // voice 0 serves every page
    }
    EXPECT_EQ(frame->FindJack("inFM"), nullptr);
    // Page 5 stands for the pages that are not shown: it has jack controls of its own, but they
    // stay hidden because page 0's jacks do the work.
    for (juce::Component* control : frame->GetPage(5)->GetControls())
        if (dynamic_cast<ConnectionHandler::IOControl*>(control)) {
            EXPECT_FALSE(control->isVisible());
        }

    // Here select is the argument, shown the page index expected afterwards, and shownCalls the
    // running number of OnPageShown calls on page 3. The count carries over from step to step, so
    // the order of the rows matters.
    struct Step {
        size_t select;
        size_t shown;
        int shownCalls;
    };
    // With eight pages the last index is 7, so 8 is the first one out of range. Page 3 is shown
    // once by the first row; going back to page 0 in the last row leaves its count at 1.
    const Step steps[] = {
        {3, 3, 1},
        {3, 3, 1},   // already shown: nothing
        {8, 3, 1},   // out of range: nothing
        {1000, 3, 1},
        {0, 0, 1},
    };
    for (const Step& step : steps) {
        frame->SelectPage(step.select);
        EXPECT_EQ(frame->GetCurrentPageIndex(), step.shown) << step.select;
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(frame->GetPage(i)->isVisible(), i == step.shown) << step.select << " " << i;
        // The same four jack components move to whichever page is shown, so their parent changes
        // with each selection while the table keeps its entries.
        for (const auto& jack : frame->GetJacks())
            EXPECT_EQ(jack.second->GetComponent()->getParentComponent(), frame->GetPage(step.shown)) << jack.first;
        EXPECT_EQ(Page(3).shown, step.shownCalls) << step.select;
    }

    // The frame's pages go with it, and the provider forgets it.
    ModuleGUI* page0 = frame->GetPage(0);
    frame.reset();
    EXPECT_EQ(provider.GetPanelForModule(module), nullptr);
    // By now page0 points to a destroyed page. It serves only as the address to look up and must
    // not be dereferenced.
    EXPECT_FALSE(provider.IsControlTimerRegistered(page0));
}

TEST_F(ModuleGUIPanelTest, OutsideARackJacksStayUnlinkedAndTheRestOfThePanelLoads) {
    // Set before the frame is built, so that each jack meets the null handler during loading.
    provider.withHandler = false;
    module = patch.Add("SVF2ChV3", 2);
    testsupport::StderrCapture capture;
    frame = std::make_unique<ModuleGUIPanel>(&provider, module, TestCreator(kDefinitionName));
    const std::string printed = capture.Text();
    const std::string notInRack =
        "ModuleGUI::Add: adding I/O jacks to a module that is not in the rack. Can't initialize connection handler.\n";
    size_t reports = 0;
    // Counts the message by searching again from one character past each hit until find returns
    // npos.
    for (size_t at = printed.find(notInRack); at != std::string::npos; at = printed.find(notInRack, at + 1)) ++reports;
    EXPECT_EQ(reports, 8u) << printed;   // four jacks on each of two pages
    ASSERT_EQ(frame->GetPageCount(), 2u);
    // All six controls are present, so a jack that cannot be linked still stays on the page as a
    // control.
    EXPECT_EQ(frame->GetPage(0)->GetControls().size(), 6u);
    EXPECT_EQ(frame->GetPage(1)->GetControls().size(), 6u);
    EXPECT_TRUE(frame->GetJacks().empty());   // unlinked jacks have no I/O name to be found by
}

TEST_F(ModuleGUIPanelTest, EveryPageShowsTheLoadedValuesAfterAPatchLoad) {
    MakeFrame(3);
    // Knob values belong to voice 0, whichever voice's page shows them.
    module->EditCVInputValue("inCutoff").Store(1.5f);
    // The value above was stored straight into the module, past the knobs, so this call is what
    // has to bring it to the knobs on the hidden pages as well.
    frame->RefreshAllPages();
    for (size_t i = 0; i < 3; ++i) {
        auto* knob = dynamic_cast<KnobBase*>(frame->GetPage(i)->GetControl("knob:inCutoff"));
        ASSERT_NE(knob, nullptr);
        EXPECT_NEAR(knob->GetValue(), 1.5, 1e-6) << i;
    }
}

TEST_F(ModuleGUIPanelTest, EveryPageHoldsItsVoiceForItsLife) {
    module = patch.Add("SVF2ChV3", 3);
    std::vector<int64_t> before;
    // The patch may already hold references to the voices, so the counts are noted first and only
    // the difference of one per page is checked.
    for (size_t i = 0; i < 3; ++i) before.push_back(module->GetVoice(i)->GetRefCount());
    {
        testsupport::StderrCapture quiet;
        // A local frame in its own block: its destructor runs at the closing brace, and the counts
        // read after it must be back at their old values.
        ModuleGUIPanel held(&provider, module, TestCreator(kDefinitionName));
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(module->GetVoice(i)->GetRefCount(), before[i] + 1) << i;
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(module->GetVoice(i)->GetRefCount(), before[i]) << i;
}

TEST_F(ModuleGUIPanelTest, APanelWithoutVoicePagesHasOnePageAndNoJacksByName) {
    // The module has eight voices, but hasVoicePages is false, so the frame stops after one page.
    // Index 1 is then already out of range, and the selection below changes nothing.
    MakeFrame(8, kDefinitionName, false);
    EXPECT_EQ(frame->GetPageCount(), 1u);
    EXPECT_TRUE(frame->GetJacks().empty());
    frame->SelectPage(1);
    EXPECT_EQ(frame->GetCurrentPageIndex(), 0u);
}

TEST_F(ModuleGUIPanelTest, ACreatorThatMakesNoPageEndsThePagesThere) {
    module = patch.Add("SVF2ChV3", 4);
    int calls = 0;
    testsupport::StderrCapture capture;
    ModuleGUIPanel broken(&provider, module, [&calls](ModuleGUIPanel* f) {
        // The third call is for voice 2, counted from 0, and throws before AdoptPage. The two
        // pages already adopted stay, and the frame's constructor reports the exception instead of
        // passing it on.
        if (++calls == 3) throw std::runtime_error("no picture");
        f->AdoptPage(std::make_unique<TestPage>(f, f->GetVoiceBeingBuilt(), "", true));
    });
    const std::string printed = capture.Text();
    EXPECT_EQ(broken.GetPageCount(), 2u);
    EXPECT_NE(printed.find("ModuleGUIPanel: building the page of voice 2 of SVF2ChV3 failed: no picture\n"), std::string::npos)
        << printed;
}

TEST_F(ModuleGUIPanelTest, AMultiChannelJackFindsItsNeighbours) {
    MakeFrame(1);
    ConnectionHandler::IOControl* in1 = frame->FindJack("inAudio1");
    ConnectionHandler::IOControl* in2 = frame->FindJack("inAudio2");
    ConnectionHandler::IOControl* out2 = frame->FindJack("outAudio2");
    ASSERT_TRUE(in1 && in2 && out2);
    struct Case {
        ConnectionHandler::IOControl* jack;
        bool next;
        ConnectionHandler::IOControl* expected;
    };
    // Neighbours are looked for in one direction at a time. The ends of a row give null, and
    // inputs and outputs do not run into each other: outAudio2 has no next jack, and inAudio1 has
    // no previous one.
    const Case cases[] = {
        {in1, true, in2}, {in2, false, in1}, {in2, true, nullptr}, {in1, false, nullptr}, {out2, true, nullptr},
    };
    for (const Case& c : cases) {
        auto* found = c.next ? frame->GetMultiChannelNext(c.jack) : frame->GetMultiChannelPrevious(c.jack);
        EXPECT_EQ(found, c.expected) << c.jack->GetIOName() << (c.next ? " next" : " previous");
    }
    // Opened only now, so the text compared below holds just the two messages for the null jacks.
    testsupport::StderrCapture capture;
    EXPECT_EQ(frame->GetMultiChannelNext(nullptr), nullptr);
    EXPECT_EQ(frame->GetMultiChannelPrevious(nullptr), nullptr);
    EXPECT_EQ(capture.Text(),
              "ModuleGUI::GetMultiChannelNext called with a NULL io.\n"
              "ModuleGUI::GetMultiChannelPrevious called with a NULL io.\n");
}

TEST_F(ModuleGUIPanelTest, APageLaysOutItsDefinitionOverItsBackground) {
    MakeFrame(1);
    ModuleGUI& page = *frame->GetPage(0);
    ASSERT_TRUE(page.GetBackgroundImage().isValid());
    EXPECT_EQ(page.getBounds(), juce::Rectangle<int>(0, 0, 60, 100));
    ASSERT_EQ(page.GetControls().size(), 6u);
    EXPECT_EQ(page.GetControls()[0]->getParentComponent(), &page);
    // The knob is bound to the voice's cutoff.
    auto* knob = dynamic_cast<AutomatableControl*>(page.GetControl("knob:inCutoff"));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->GetValueWord(), module->ReadCVInputValue("inCutoff"));

    const juce::Image drawn = Render(page);
    // The point (58, 2) is clear of the controls: in the definition their right edges reach at
    // most 54 and their top edges start at 40. The pixel therefore shows the background alone.
    EXPECT_EQ(drawn.getPixelAt(58, 2), kBackgroundColour);
    // In a rack the rack system paints backgrounds: the page paints none.
    frame->SetPaintsOwnBackground(false);
    EXPECT_FALSE(frame->PaintsOwnBackground());
    // Alpha 0 means that nothing was painted at all, neither the picture nor the plain grey used
    // without one.
    EXPECT_EQ(Render(page).getPixelAt(58, 2).getAlpha(), 0);
}

TEST_F(ModuleGUIPanelTest, ADefinitionLoadedIntoAHolderLeavesThePageAsItWas) {
    module = patch.Add("SVF2ChV3", 1);
    testsupport::StderrCapture quiet;
    frame = std::make_unique<ModuleGUIPanel>(&provider, module, [](ModuleGUIPanel* f) {
        auto page = std::make_unique<TestPage>(f, f->GetVoiceBeingBuilt(), "", true);
        // A size unlike the picture's 60 x 100 is set before loading, so the check below can tell
        // that loading into a holder did not resize the page.
        page->setSize(200, 120);
        page->LoadGUIDefinition(kDefinitionName, true);
        // A failed load into a holder must leave no child behind and must not change where later
        // controls go; both are checked below.
        page->LoadGUIDefinition("no-such-panel", true);
        f->AdoptPage(std::move(page));
    });
    ModuleGUI& page = *frame->GetPage(0);
    EXPECT_EQ(page.getBounds(), juce::Rectangle<int>(0, 0, 200, 120));
    EXPECT_FALSE(page.GetBackgroundImage().isValid());
    juce::Component* holder = page.FindLoadedChild(kDefinitionName);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->getBounds(), juce::Rectangle<int>(0, 0, 60, 100));
    EXPECT_EQ(holder->getParentComponent(), nullptr);   // the panel class places it
    ASSERT_EQ(page.GetControls().size(), 6u);
    // The controls are listed by the page but sit inside the holder, so their positions are
    // relative to the holder and they move with it.
    for (juce::Component* control : page.GetControls()) EXPECT_EQ(control->getParentComponent(), holder);
    EXPECT_EQ(page.FindLoadedChild("no-such-panel"), nullptr);
    // Later controls go to the page again.
    juce::Component* own = new juce::Component();
    page.AddControl(own, true, true);
    EXPECT_EQ(own->getParentComponent(), &page);
    EXPECT_TRUE(own->isVisible());
}

TEST_F(ModuleGUIPanelTest, APageWithoutDefinitionSaysSoAndPaintsPlainGrey) {
    module = patch.Add("SVF2ChV3", 1);
    testsupport::StderrCapture capture;
    frame = std::make_unique<ModuleGUIPanel>(&provider, module, TestCreator("no-such-panel"));
    const std::string printed = capture.Text();
    const std::string ours =
        "Could not find GUI definition no-such-panel.kiv-gui\n"
        "ModuleGUI::LoadGUIDefinition: error in GUI definition for no-such-panel\n";
    // Only the end of the output is compared, so earlier messages do not matter. The size check
    // keeps the unsigned subtraction in the next line from wrapping round.
    ASSERT_GE(printed.size(), ours.size());
    EXPECT_EQ(printed.substr(printed.size() - ours.size()), ours) << printed;
    ModuleGUI& page = *frame->GetPage(0);
    EXPECT_TRUE(page.GetControls().empty());
    // No picture was loaded to size the page, so the test sets a size that contains the pixel it
    // reads.
    page.setSize(20, 20);
    EXPECT_EQ(Render(page).getPixelAt(10, 10), juce::Colour(ModuleGUI::kPlainBackground));
}

TEST_F(ModuleGUIPanelTest, PermissionsDecideTheTrayCommands) {
    MakeFrame(1);
    EXPECT_TRUE(frame->CanDuplicate());
    EXPECT_TRUE(frame->CanMove());
    // Asks the frame for a new list on each call, so every later use reflects the permissions and
    // help page set just before it.
    auto texts = [this] {
        std::vector<std::string> result;
        for (const auto& button : frame->GetCommandTrayButtons()) result.push_back(button.text);
        return result;
    };
    // Outside a rack there is no room for a copy.
    auto buttons = frame->GetCommandTrayButtons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Remove", "Duplicate (with input connections)", "Duplicate"}));
    EXPECT_EQ(buttons[0].image, "menu-icon-remove");
    EXPECT_TRUE(buttons[0].closesAtOnce);
    // The enabled state is a function and is evaluated when asked, not fixed when the button list
    // is made.
    EXPECT_FALSE(buttons[1].enabled());
    EXPECT_FALSE(buttons[2].enabled());

    frame->GetPage(0)->SetOnlineHelpPage("filters");
    EXPECT_EQ(frame->GetPage(0)->GetOnlineHelpPage(), "filters");
    // No manual to open: no address, and the button stands disabled.
    EXPECT_EQ(frame->GetPage(0)->GetOnlineHelpAddress(), "");
    // Setting a help page adds its button at the end of the list, even when there is no address to
    // open.
    EXPECT_EQ(texts().back(), "Show Online Help");
    EXPECT_FALSE(frame->GetCommandTrayButtons().back().enabled());
    frame->SetCanDuplicate(false);
    // Forbidding duplication takes Remove away together with both Duplicate entries, so only the
    // help button is left.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Show Online Help"}));
    frame->GetPage(0)->SetOnlineHelpPage("");
    EXPECT_TRUE(frame->GetPage(0)->GetOnlineHelpAddress().empty());
    EXPECT_TRUE(texts().empty());

    // The toggle button's arrow follows the panel's colour family even with an empty tray.
    frame->SetupCommandTray();
    EXPECT_EQ(frame->GetCommandTray().GetToggleButton().GetImageName(), "menu-arrow-blue");
    // The numbers are colour families. 0 to 5 have an arrow, and the first value past either end,
    // 6 or -1, gives an empty name.
    const std::pair<int, const char*> arrows[] = {{0, "menu-arrow-beige"}, {1, "menu-arrow-blue"}, {2, "menu-arrow-green"},
                                                  {3, "menu-arrow-grey"},  {4, "menu-arrow-red"},  {5, "menu-arrow-teal"},
                                                  {6, ""},                 {-1, ""}};
    for (const auto& arrow : arrows) EXPECT_EQ(ModuleGUIPanel::GetMenuArrowImageName(arrow.first), arrow.second);
}

TEST_F(ModuleGUIPanelTest, HostAutomationIsSetUpByTheFirstTickAndMovesTheControls) {
    // The definition has no control called "nope", so setting up automation finds one control and
    // misses the other.
    static const std::vector<std::string> kAutomatable = {"inCutoff", "nope"};
    module = patch.Add("SVF2ChV3", 1);
    // Must come before the frame is built: a page whose module has names to automate starts out
    // with its setup pending.
    module->SetAutomationList(&kAutomatable);
    {
        // Swallows whatever is printed while building; this test checks only what the ticks print.
        testsupport::StderrCapture quiet;
        frame = std::make_unique<ModuleGUIPanel>(&provider, module, TestCreator(kDefinitionName));
    }
    frame->FinishLoadingPages();
    ModuleGUI& page = *frame->GetPage(0);
    EXPECT_TRUE(page.IsAutomationPending());
    EXPECT_TRUE(page.GetAutomatedControls().empty());

    testsupport::StderrCapture capture;
    page.Tick();
    // The lookup reports the missing name first and the page second. The miss does not end the
    // setup: inCutoff is still bound, which gives the one automated control.
    EXPECT_EQ(capture.Text(),
              "GUIDefinitionLoader::GetControl: could not find control named nope\n"
              "ModuleGUI::SetupAutomation - could not get AutomatableControl pointer to nope in module SVF2ChV3.\n");
    EXPECT_FALSE(page.IsAutomationPending());
    ASSERT_EQ(page.GetAutomatedControls().size(), 1u);
    auto* knob = dynamic_cast<KnobBase*>(page.GetAutomatedControls()[0]);
    ASSERT_NE(knob, nullptr);

    // Automation writes the module value; the next tick shows it, and sets nothing up again.
    module->EditCVInputValue("inCutoff").Store(2.5f);
    testsupport::StderrCapture second;
    page.Tick();
    // The missing name would be reported again if the setup ran a second time, so silence shows
    // that it ran only once.
    EXPECT_EQ(second.Text(), "");
    EXPECT_NEAR(knob->GetValue(), 2.5, 1e-6);
    // Takes the list back out of the module once the test is done with it.
    module->SetAutomationList(nullptr);
}

TEST_F(ModuleGUIPanelTest, AModuleWithoutAutomatableNamesNeverSetsAutomationUp) {
    MakeFrame(1);
    ModuleGUI& page = *frame->GetPage(0);
    EXPECT_FALSE(page.IsAutomationPending());
    testsupport::StderrCapture capture;
    page.Tick();
    EXPECT_EQ(capture.Text(), "");
    EXPECT_TRUE(page.GetAutomatedControls().empty());
    // Automatable controls are those that could be automated; automated ones are those the
    // module's list names. Without a list the first group is still filled and the second stays
    // empty.
    EXPECT_FALSE(page.GetAutomatableControls().empty());   // the knob and the LED
}

// ---- Pages in the racks of a rack system ------------------------------------------------------------

class ModuleGUIInRackTest : public ModuleGUIPanelTest {
protected:
    void SetUp() override {
        ModuleGUIPanelTest::SetUp();
        // Comes after the base SetUp because the rack system is given pointers to the patch's
        // state and undo stack.
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
    }
    void TearDown() override {
        // The rack system goes before the patch it points into, along with the frames placed in
        // it.
        racks.reset();
        ModuleGUIPanelTest::TearDown();
    }
    // A frame of the fixture's panel for a new module, placed last in a rack.
    ModuleGUIPanel* Place(int rack, const std::string& type = "SVF2ChV3", uint64_t voices = 1) {
        Quorvelander::Module* m = patch.Add(type, voices);
        testsupport::StderrCapture quiet;
        // The frame is handed to the rack by raw pointer, and the tests do not delete it.
        auto* placed = new ModuleGUIPanel(racks.get(), m, TestCreator(kDefinitionName));
        placed->FinishLoadingPages();
        // Position 1000 lies past the end of the rack, which puts the frame last: a second frame
        // placed in rack 1 gets index 1.
        EXPECT_TRUE(racks->AddToRack(placed, rack, 1000, false)) << quiet.Text();
        return placed;
    }
    // A left-button (or other) press at (5, y) of a component.
    static juce::MouseEvent PressAt(juce::Component& component, int y,
                                    juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)) {
        const juce::Point<float> at(5.0f, float(y));
        const juce::Time now = juce::Time::getCurrentTime();
        // The press position and the event position are the same, with one click and no drag, so
        // the page sees a plain press.
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                                at, now, 1, false);
    }
    std::unique_ptr<RackSystem> racks;
};

TEST_F(ModuleGUIInRackTest, OnlyAPressInTheDragBandStartsAMoveAndAMoveBackLeavesNoStep) {
    ModuleGUIPanel* first = Place(1);
    ModuleGUIPanel* second = Place(1);
    EXPECT_TRUE(second->HasParentRack());
    EXPECT_EQ(second->GetIndexInRack(), 1);
    ModuleMover* mover = racks->GetModuleMover();
    ASSERT_NE(mover, nullptr);
    struct Case {
        int y;
        bool moves;
    };
    // The band includes both its edges: 0 and kDefaultDragBandHeight start a move, while one pixel
    // outside either edge does not.
    const Case cases[] = {{-1, false}, {0, true}, {ModuleGUI::kDefaultDragBandHeight, true},
                          {ModuleGUI::kDefaultDragBandHeight + 1, false}, {60, false}};
    for (const Case& c : cases) {
        ModuleGUI& page = *second->GetPage(0);
        page.mouseDown(PressAt(page, c.y));
        EXPECT_EQ(mover->IsMoving(), c.moves) << c.y;
        // The press itself opens the undo step, so a step is pending exactly when a move has
        // begun.
        EXPECT_EQ(patch.Undo().IsPending(), c.moves) << c.y;
        // A move that ends without a drop leaves no step.
        mover->CancelMove();
        EXPECT_FALSE(patch.Undo().IsPending()) << c.y;
    }
    // Dropped back into its own slot: no step either.
    second->GetPage(0)->mouseDown(PressAt(*second->GetPage(0), 5));
    // Drop takes a rack and a position in it. The second frame already stands at position 1 of
    // rack 1, so the order does not change and the pending step is discarded.
    mover->Drop(1, 1);
    EXPECT_FALSE(patch.Undo().IsPending());
    EXPECT_TRUE(patch.UndoNames().empty());
    // Dropped in front of the first frame: one step under the name given at the press.
    second->GetPage(0)->mouseDown(PressAt(*second->GetPage(0), 5));
    mover->Drop(1, 0);
    EXPECT_EQ(racks->GetRackPanels(1), (std::vector<ModuleGUIPanel*>{second, first}));
    EXPECT_EQ(patch.UndoNames(), (std::vector<std::string>{"Move State Variable Filter"}));
    // The right button in the band opens the module menu instead of moving.
    second->GetPage(0)->mouseDown(
        PressAt(*second->GetPage(0), 5, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE(mover->IsMoving());
    EXPECT_FALSE(patch.Undo().IsPending());
    // Closes the menu opened by the right press and lets waiting messages run, so that nothing of
    // it is left for the presses that follow.
    juce::PopupMenu::dismissAllActiveMenus();
    PumpPending();
    // A frame that may not move ignores the band.
    second->SetCanMove(false);
    second->GetPage(0)->mouseDown(PressAt(*second->GetPage(0), 5));
    EXPECT_FALSE(mover->IsMoving());
    EXPECT_FALSE(patch.Undo().IsPending());
}

TEST_F(ModuleGUIInRackTest, LinkedControlsAreTheSameControlOfTheSameTypeOnTheSameVoiceInTheSameRack) {
    ModuleGUIPanel* a = Place(1);
    ModuleGUIPanel* b = Place(1);
    ModuleGUIPanel* otherType = Place(1, "SVF2Ch");
    ModuleGUIPanel* morePages = Place(1, "SVF2ChV3", 2);
    ModuleGUIPanel* otherRack = Place(2);
    auto knobOf = [](ModuleGUIPanel* frame, size_t page = 0) {
        return frame->GetPage(page)->FindLinkedChangeControl("inCutoff");
    };
    ASSERT_NE(knobOf(a), nullptr);
    // The exact one-element lists say more than that a and b are twins: page 0 of morePages has
    // the same type and rack, yet it is not among them.
    EXPECT_EQ(a->GetPage(0)->GetLinkedControls(knobOf(a)), (std::vector<MMPCControl*>{knobOf(b)}));
    EXPECT_EQ(b->GetPage(0)->GetLinkedControls(knobOf(b)), (std::vector<MMPCControl*>{knobOf(a)}));
    EXPECT_TRUE(otherType->GetPage(0)->GetLinkedControls(knobOf(otherType)).empty());
    // No other frame in the rack has a second page, so a control on page 1 finds no twin.
    EXPECT_TRUE(morePages->GetPage(1)->GetLinkedControls(knobOf(morePages, 1)).empty());
    EXPECT_TRUE(otherRack->GetPage(0)->GetLinkedControls(knobOf(otherRack)).empty());
    // A control the page does not know links to nothing.
    EXPECT_TRUE(a->GetPage(0)->GetLinkedControls(knobOf(b)).empty());
    // Every control knows its page as the source of its linked changes.
    EXPECT_EQ(knobOf(a)->GetMMPCSource(), a->GetPage(0));
}

TEST_F(ModuleGUIInRackTest, EditsOfAutomatedControlsReachTheHostThroughTheAutomationLinks) {
    // The host's side of automation: what it was told, in order.
    struct Recorder : Quorvelander::AutomationHandler::Delegate {
        void BeginChange(uint64_t index) override { events.push_back("begin " + std::to_string(index)); }
        void EndChange(uint64_t index) override { events.push_back("end " + std::to_string(index)); }
        void ValueChanged(uint64_t index, double normalized) override {
            // Rounded to three decimals, so the events can be compared as plain text.
            events.push_back("value " + std::to_string(index) + " " + juce::String(normalized, 3).toStdString());
        }
        // All three callbacks write to one list, so the test checks their order as well as their
        // content.
        std::vector<std::string> events;
    } host;
    // The automated controls come in the order of this list, so index 0 below is the knob and
    // index 1 the LED.
    static const std::vector<std::string> kAutomatable = {"inCutoff", "clip"};
    Quorvelander::Module* m = patch.Add("SVF2ChV3", 1);
    m->SetAutomationList(&kAutomatable);
    Quorvelander::AutomationHandler handler;
    // Index 3 differs from the knob's place in the list, which is 0, so a 3 in the recorded events
    // can only have come from this link.
    handler.AddLink(3, m->EditCVInputValue("inCutoff"), m->FindCVInput("inCutoff"));
    handler.SetDelegate(&host);
    racks->SetAutomationHandler(&handler);
    {
        testsupport::StderrCapture quiet;
        auto* placed = new ModuleGUIPanel(racks.get(), m, TestCreator(kDefinitionName));
        placed->FinishLoadingPages();
        ASSERT_TRUE(racks->AddToRack(placed, 1, 0, false));
        // The first tick sets up the automation; before it the list of automated controls is
        // empty.
        placed->GetPage(0)->Tick();
        ASSERT_EQ(placed->GetPage(0)->GetAutomatedControls().size(), 2u);
        auto* knob = dynamic_cast<kiv::UpdateGroupMember*>(placed->GetPage(0)->GetAutomatedControls()[0]);
        auto* led = dynamic_cast<kiv::UpdateGroupMember*>(placed->GetPage(0)->GetAutomatedControls()[1]);
        ASSERT_TRUE(knob && led);
        // Worked out, (1 - (-4)) / (6 - (-4)) = 5 / 10, which the recorder writes as 0.500.
        m->EditCVInputValue("inCutoff").Store(1.0f);   // -4..6: 0.5 of the range
        knob->SendChangeBegins(false);
        knob->SendValueChanged(false);
        knob->SendChangeEnds(false);
        // A control without a link of its own reaches no host parameter.
        led->SendChangeBegins(false);
        led->SendValueChanged(true);
        led->SendChangeEnds(false);
    }
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin 3", "value 3 0.500", "end 3"}));
    // The handler is local to this test, but the rack system lives on until TearDown, so its
    // pointer has to be cleared first.
    racks->SetAutomationHandler(nullptr);
    m->SetAutomationList(nullptr);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
