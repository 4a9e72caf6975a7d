// Definition-made controls on real panel pages in a rack: every type name creates its class with
// its kind, knobs, jacks, LEDs, texts and buttons bind to the probe module by their links, input
// jacks get their quick-connect rules, the styles draw, and Alt-drags reach the twin panel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "binding_probe_module.h"
#include "gui/kiv_draw_scaled_image.h"
#include "core/module_factory.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/adjustable_bounds.h"
#include "rack_editor/widgets/sketch_control_styles.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using IOControl = ConnectionHandler::IOControl;

// A page laid out from definition text; placeholders are recorded instead of reported.
class DefinitionPage : public ModuleGUI {
public:
    // The text is loaded in this constructor's body, not in a base constructor. By then the
    // members below are initialised and virtual calls reach this class, so a placeholder met while
    // loading lands in the override.
    DefinitionPage(ModuleGUIPanel* frame, Quorvelander::Module* voice, const std::string& text)
        : ModuleGUI(frame, voice) {
        setSize(120, 240);
        loaded = LoadString(text, "test.kiv-gui");
    }
    int GetColourFamily() override { return kGrey; }
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int, int, int, int) override {
        // The pointers are borrowed for the checks; this list owns nothing.
        placeholders.push_back(placeholder);
    }
    bool loaded = false;
    std::vector<SketchControlPlaceholder*> placeholders;
};

// Builds real panels around probe modules. Place() makes a module, its panel and its page, and
// As() then fetches a control of that page by its id and expected class.
class SketchControlsTest : public RackEditorFixture {
protected:
    // The order matters: the panels' controls are bound to words inside the probes, so the racks
    // go first, then the probes, and last the base fixture with the patch state they were made
    // from. Default member destruction would take the probes before the racks.
    void TearDown() override {
        racks.reset();
        probes.clear();
        RackEditorFixture::TearDown();
    }

    // A probe module whose page loads the definition, placed last in the rack.
    DefinitionPage& Place(const std::string& definition, int rack = 1,
                          const std::vector<std::pair<std::string, float>>& values = {}) {
        probes.push_back(MakeBindingProbe(patch.State()));
        Quorvelander::Module* module = probes.back().get();
        // The values are set before the page exists because controls read them while they bind. An
        // inPlain of 7.5 set afterwards would leave its knob on [-5, 5] instead of [0, 10].
        for (const auto& [name, value] : values) module->SetInputValue(name, value);
        auto* frame = new ModuleGUIPanel(racks.get(), module, [definition](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<DefinitionPage>(f, f->GetVoiceBeingBuilt(), definition));
        });
        // Loading is completed before the panel joins the rack and before page 0 is asked for
        // below.
        frame->FinishLoadingPages();
        EXPECT_TRUE(racks->AddToRack(frame, rack, 1000, false));
        auto* page = dynamic_cast<DefinitionPage*>(frame->GetPage(0));
        // These checks cannot be ASSERTs: a fatal assertion returns without a value, and this
        // function has to return a page.
        EXPECT_NE(page, nullptr);
        EXPECT_TRUE(page->loaded);
        return *page;
    }
    // Refers to the module of the latest Place(), so a test with several panels must take each
    // reference before placing the next.
    Quorvelander::Module& LastProbe() { return *probes.back(); }

    template <class T>
    static T& As(DefinitionPage& page, const std::string& name) {
        // The cast checks the class as well as the id, and the id is printed because many tests
        // call this in a row.
        auto* control = dynamic_cast<T*>(page.GetControl(name));
        EXPECT_NE(control, nullptr) << name;
        return *control;
    }

    // Made from the base fixture's patch, which is already constructed when this member is
    // initialised. A test may replace it to start again with empty racks.
    std::unique_ptr<RackSystem> racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
    std::vector<ModuleHandle> probes;
};

// One definition entry as Llon text.
std::string Entry(const std::string& type, const std::string& id, const std::string& link, int mod = 0,
                  const std::string& extra = "") {
    // Every entry gets the same 40 x 40 frame, and the size checks further down count on it. For
    // example, led-green, selector, inList, mod 0 and values={2} give {type="led-green",
    // id="selector", x=10, y=10, w=40, h=40, link="inList", values={2}}.
    std::string text = "{type=\"" + type + "\", id=\"" + id + "\", x=10, y=10, w=40, h=40";
    // An empty link and a mod of 0 are left out of the text altogether, so those tests cover an
    // entry without the key rather than one with an empty value.
    if (!link.empty()) text += ", link=\"" + link + "\"";
    if (mod != 0) text += ", mod=" + std::to_string(mod);
    if (!extra.empty()) text += ", " + extra;
    return text + "}";
}

std::string Definition(const std::vector<std::string>& entries) {
    std::string text = "{";
    // The last entry is followed by a comma too; the loader accepts that, as Place() expects each
    // page to load.
    for (const std::string& entry : entries) text += entry + ",\n";
    return text + "}";
}

// ---- Classes, kinds and the type table -------------------------------------------------------------

struct TypeCase {
    // Serves as the entry's id as well in the test of all types, so each name may appear only once
    // in the table.
    const char* type;
    const char* kind;
};

// The control-type names of the panel definition format and the kind each class answers.
const std::vector<TypeCase> kTypeCases = {
    {"led-2d", "led"},
    {"led-red", "led"},
    {"led-green", "led"},
    {"led-blue", "led"},
    {"led-orange", "led"},
    {"led-auto-range", "led"},
    {"level-led-red", "led"},
    {"level-led-green", "led"},
    {"level-led-orange", "led"},
    {"image-led", "led"},
    {"image-switch", "push-button"},
    {"jack-blue", "jack"},
    {"jack-grey", "jack"},
    {"jack-orange", "jack"},
    {"push-button-blue", "push-button"},
    {"push-button-green", "push-button"},
    {"push-button-orange", "push-button"},
    {"push-button-plus", "push-button"},
    {"push-button-minus", "push-button"},
    {"play-button-green-big", "push-button"},
    {"play-button-green-small", "push-button"},
    {"white-key", "push-button"},
    {"black-key", "push-button"},
    {"push-button-invisible", "push-button"},
    {"1x-knob-dark-grey", "knob"},
    {"1x-knob-light-grey", "knob"},
    {"2x-knob-modern", "knob"},
    {"3x-knob-modern", "knob"},
    {"2x-knob-vintage", "knob"},
    {"3x-knob-vintage", "knob"},
    {"2x-effect-knob", "knob"},
    {"blue-scroll-bar", "knob"},
    {"text-display-center", "text"},
    {"text-display-left", "text"},
    {"text-display-right", "text"},
    {"text-display-dropdown", "Dropdown"},
    {"mini-level-green-positive", "level"},
    {"mini-level-green-negative", "level"},
    {"mini-level-green-bipolar", "level"},
    {"mini-level-orange-positive", "level"},
    {"mini-level-orange-negative", "level"},
    {"mini-level-orange-bipolar", "level"},
    {"mini-level-red-positive", "level"},
    {"mini-level-red-negative", "level"},
    {"mini-level-red-bipolar", "level"},
    {"placeholder", "placeholder"},
};

// One page holds an entry of each type, so a name that is not registered shows up both in the
// printed text and as a missing id. At the end the table is compared with the registered names in
// both directions.
TEST_F(SketchControlsTest, EveryTypeNameOfTheFormatCreatesItsClassWithItsKind) {
    std::vector<std::string> entries;
    // Every entry carries an image key, since the image types take their picture from it; the
    // other types must still load with it present.
    for (const TypeCase& c : kTypeCases)
        entries.push_back(Entry(c.type, c.type, "", 0, "image=\"sketch-led-red-modern\""));
    testsupport::StderrCapture capture;
    DefinitionPage& page = Place(Definition(entries));
    const std::string printed = capture.Text();
    // Only the creation failure is searched for; other output is not judged here.
    EXPECT_EQ(printed.find("could not create"), std::string::npos) << printed;

    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE(c.type);
        // at() throws for an id that is missing, so a control that was not created ends the test
        // at the first gap.
        SketchControl* control = page.GetControlsById().at(c.type);
        EXPECT_EQ(control->GetKindName(), c.kind);
        EXPECT_EQ(control->type, c.type);
        // Every control but the placeholder is a component on the page.
        auto* component = dynamic_cast<juce::Component*>(control);
        // The placeholder has to fail this cast, and the other kinds have to pass it.
        EXPECT_EQ(component == nullptr, std::string(c.kind) == "placeholder");
        if (component != nullptr) {
            EXPECT_EQ(component->getParentComponent(), &page);
        }
    }
    ASSERT_EQ(page.placeholders.size(), 1u);
    EXPECT_EQ(page.placeholders[0]->id, "placeholder");

    // The registered table is exactly the format's names.
    std::set<std::string> expected;
    for (const TypeCase& c : kTypeCases) expected.insert(c.type);
    const std::vector<std::string>& names = SketchControlTypeNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison above would hide a name registered twice; comparing the length of the
    // list brings it out.
    EXPECT_EQ(names.size(), expected.size());
}

// The frame is 40 x 40, yet the jack keeps its diameter of 16, with the centre at (8, 8), half of
// that on each axis.
TEST_F(SketchControlsTest, TheThreeJackTypesMakeIdenticalSixteenPointJacks) {
    DefinitionPage& page = Place(Definition({Entry("jack-blue", "a", ""), Entry("jack-grey", "b", ""),
                                             Entry("jack-orange", "c", "")}));
    for (const char* id : {"a", "b", "c"}) {
        SCOPED_TRACE(id);
        auto& jack = As<SketchJack>(page, id);
        EXPECT_EQ(jack.GetDiameter(), 16);
        EXPECT_EQ(jack.GetJackCentre(), juce::Point<float>(8.0f, 8.0f));
    }
}

TEST_F(SketchControlsTest, LedsTakeTheirImagesAndSizesFromTheirType) {
    const juce::Image lit = LoadImage("sketch-led-red-modern-on");
    ASSERT_TRUE(lit.isValid());
    // The picture's width times its scaling, rounded up so that no part of a point is cut off, is
    // the side the switch must take. The lit picture is measured while the entry names the plain
    // one, so both are expected to be equally wide.
    const int side = static_cast<int>(std::ceil(lit.getWidth() * kiv::ImageScaling(lit)));
    DefinitionPage& page = Place(Definition({Entry("led-red", "led", ""),
                                             Entry("image-led", "noImage", ""),
                                             Entry("image-switch", "switch", "", 0, "image=\"sketch-led-red-modern\"")}));
    EXPECT_EQ(As<SketchLed>(page, "led").GetRecordedFrame().getWidth(), 40);   // the definition's frame
    // Without an "image" key the LED is still made, as a 10-point LED without pictures.
    auto& bare = As<SketchLed>(page, "noImage");
    // The recorded frame is in the control's own coordinates. An origin of (0, 0) and a size of 40
    // x 40 mean that the control did not outgrow the frame it was given.
    EXPECT_EQ(bare.GetRecordedFrame(), juce::Rectangle<int>(0, 0, 40, 40));
    auto& twoState = As<SketchTwoStateSwitch>(page, "switch");
    // Unlike the LEDs above, the switch is measured by its own width: it takes the size of its
    // picture and not the 40 points of the frame.
    EXPECT_EQ(twoState.getWidth(), side);
}

// ---- Knob binding on a panel -----------------------------------------------------------------------

TEST_F(SketchControlsTest, KnobsBindRangesDefaultsAndAmountsOnThePanel) {
    // Checks that what the resolver decides really arrives in the knobs. The plain knob and the
    // scroll bar share inPlain, so both must take the range [0, 10] that its stored 7.5 calls for.
    DefinitionPage& page = Place(Definition({Entry("2x-knob-modern", "plain", "inPlain"),
                                             Entry("2x-knob-modern", "velocityAmount", "inVelocity", 2),
                                             Entry("1x-knob-light-grey", "amount", "inQuadratic", 1),
                                             Entry("2x-knob-modern", "gain", "inAudio"),
                                             Entry("3x-knob-vintage", "linear", "inLinear"),
                                             Entry("3x-knob-modern", "list", "inList"),
                                             Entry("blue-scroll-bar", "bar", "inPlain")}),
                                 1, {{"inPlain", 7.5f}, {"inLinear", 4.0f}, {"inList", 2.0f}});
    Quorvelander::Module& probe = LastProbe();

    auto& plain = As<SketchControlKnob>(page, "plain");
    EXPECT_EQ(plain.GetValueWord(), probe.ReadCVInputValue("inPlain"));
    EXPECT_DOUBLE_EQ(plain.GetMin(), 0.0);
    EXPECT_DOUBLE_EQ(plain.GetMax(), 10.0);
    EXPECT_DOUBLE_EQ(plain.GetValue(), 7.5);
    EXPECT_EQ(plain.GetBubble(), nullptr);

    auto& velocityAmount = As<SketchControlKnob>(page, "velocityAmount");
    EXPECT_EQ(velocityAmount.GetValueWord(), probe.ReadCVInputModAmount("inVelocity", 1));
    EXPECT_DOUBLE_EQ(velocityAmount.GetMin(), -5.0);
    EXPECT_DOUBLE_EQ(velocityAmount.GetMax(), 5.0);
    EXPECT_TRUE(velocityAmount.HasDefaultValue());
    EXPECT_DOUBLE_EQ(velocityAmount.GetDefaultValue(), 0.0);
    EXPECT_EQ(velocityAmount.GetTaper(), 0);
    EXPECT_NE(velocityAmount.GetBubble(), nullptr);
    // A division of 200 becomes a step of one two-hundredth of the knob's sweep.
    EXPECT_DOUBLE_EQ(velocityAmount.GetNormalIncrement(), 1.0 / 200.0);

    auto& amount = As<SketchControlKnob>(page, "amount");
    EXPECT_EQ(amount.GetTaper(), 6);
    // The longer drag of a bipolar amount: 450 points shared by 200 steps, or 2.25 points a step.
    EXPECT_DOUBLE_EQ(amount.GetPixelsPerStep(), 450.0 / 200.0);

    auto& gain = As<SketchControlKnob>(page, "gain");
    EXPECT_EQ(gain.GetValueWord(), probe.ReadAudioInputGain("inAudio"));
    EXPECT_DOUBLE_EQ(gain.GetMax(), 5.0);
    EXPECT_EQ(gain.GetTaper(), 1);
    EXPECT_NE(gain.GetBubble(), nullptr);

    auto& linear = As<SketchControlKnob>(page, "linear");
    EXPECT_DOUBLE_EQ(linear.GetValue(), 4.0);
    // The default comes from the input and stays at 2, although the module's value was 4 when the
    // page was loaded.
    EXPECT_DOUBLE_EQ(linear.GetDefaultValue(), 2.0);

    auto& list = As<SketchControlKnob>(page, "list");
    // The float list of the input arrives as doubles, and the knob shows the stored 2 and not the
    // list's default of 1.
    EXPECT_EQ(list.GetCustomValues(), (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
    EXPECT_DOUBLE_EQ(list.GetValue(), 2.0);
    EXPECT_DOUBLE_EQ(list.GetDefaultValue(), 1.0);

    // The scroll bar binds as a knob does, without a bubble.
    auto& bar = As<SketchBlueScrollBar>(page, "bar");
    EXPECT_EQ(bar.GetValueWord(), probe.ReadCVInputValue("inPlain"));
    EXPECT_DOUBLE_EQ(bar.GetMax(), 10.0);
    EXPECT_EQ(bar.GetBubble(), nullptr);
}

// The engine compares a module's knobs, amounts and gains only after a writer's change notice:
// every kind of control that writes a module value raises it with its store, so the engine hears
// the change in the very next block. A voice repeating its last preparation leaves its inputs' DSP values
// as they are: a mark on a bystander input is gone only from a block in which a change was heard.
TEST_F(SketchControlsTest, EveryWritingControlIsHeardByTheEngineInTheNextBlock) {
    // No entry is linked to inManual, which makes it a usable bystander. The selector, the step
    // button and the menu share inList, so each of them starts from the value the one before left
    // there.
    DefinitionPage& page = Place(Definition({Entry("3x-knob-vintage", "knob", "inLinear"),
                                             Entry("1x-knob-light-grey", "amount", "inQuadratic", 2),
                                             Entry("2x-knob-modern", "gain", "inAudio"),
                                             Entry("blue-scroll-bar", "bar", "inQuadratic"),
                                             Entry("led-red", "switch", "inOnOff"),
                                             Entry("led-green", "selector", "inList", 0, "values={2}"),
                                             Entry("push-button-plus", "plus", "inList"),
                                             Entry("white-key", "key", "inSCurve"),
                                             Entry("text-display-dropdown", "menu", "inList")}),
                                 1, {{"inLinear", 4.0f}, {"inList", 1.0f}});
    Quorvelander::Module& probe = LastProbe();
    Quorvelander::SynthState& state = patch.State();
    // The module must be in the engine and the engine running before any block is processed, or no
    // preparation could take place.
    ASSERT_TRUE(state.InsertModule(&probe));
    state.SetRunning(true);
    const auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // Pending operations are handled before each block, so work queued from outside the
            // engine is done before the block that should show it.
            state.TryProcessOperations();
            state.ProcessBlock();
        }
    };
    // The downcast needs no check because the probe module is known to create this DSP class.
    auto& dsp = static_cast<BindingProbeDSP&>(*probe.GetDSP());
    // True when the block after write prepared the bystander input again.
    const auto heard = [&](const std::function<void()>& write) {
        // A value is planted in the DSP input only, not in the module. Preparing the input again
        // overwrites it, so finding -7 untouched after the block means no change was heard. An
        // exact comparison is enough, as nothing else writes it.
        dsp.manual.value = -7.0f;
        write();
        blocks(1);
        const bool prepared = dsp.manual.value != -7.0f;
        // Values still ramping could cause more preparations in later blocks. Letting them finish
        // keeps one case from making the next look heard.
        blocks(400);   // the ramps settle
        return prepared;
    };
    // The insertion itself also has to settle before the first mark is planted.
    blocks(400);
    // A store that says nothing goes unheard: the cases below would prove nothing otherwise.
    ASSERT_FALSE(heard([&] { Quorvelander::StoreValue(&probe.FindCVInput("inLinear")->knobValue, 5.0f); }));

    auto& menu = As<SketchDropDown>(page, "menu");
    menu.SetItems({{"Off", 0.0f}, {"On", 1.0f}, {"Twice", 2.0f}}, 1);
    auto& key = As<SketchMomentaryButton>(page, "key");
    struct Case {
        const char* control;
        std::function<void()> use;
    };
    // The rows run in order on one module: the key must be held before it can be let go, and the
    // menu comes last on inList, so the final checks see its choice.
    const std::vector<Case> cases = {
        {"a knob turned", [&] { As<SketchControlKnob>(page, "knob").MMPCSetValue(6.0); }},
        {"a modulation amount turned", [&] { As<SketchControlKnob>(page, "amount").MMPCSetValue(2.0); }},
        {"a gain turned", [&] { As<SketchControlKnob>(page, "gain").MMPCSetValue(2.5); }},
        {"a scroll bar moved", [&] { As<SketchBlueScrollBar>(page, "bar").MMPCSetValue(3.0); }},
        {"a switch clicked",
         [&] {
             auto& led = As<SketchLed>(page, "switch");
             // The click is aimed at the centre of the recorded frame, in the LED's own
             // coordinates, which stays right if the LED has outgrown that frame.
             const juce::Point<float> c = led.GetRecordedFrame().getCentre().toFloat();
             led.mouseDown(MouseAt(led, c.x, c.y));
         }},
        {"a selector clicked",
         [&] {
             auto& led = As<SketchLed>(page, "selector");
             const juce::Point<float> c = led.GetRecordedFrame().getCentre().toFloat();
             led.mouseDown(MouseAt(led, c.x, c.y));
         }},
        {"a step button pressed", [&] { As<SketchMomentaryButton>(page, "plus").clicked(); }},
        {"a gate key held down", [&] { key.setState(juce::Button::buttonDown); }},
        {"a gate key let go, its gate falling on the timer",
         [&] {
             key.setState(juce::Button::buttonNormal);
             // Letting go does not end the gate at once; a later tick does. The loop stops as soon
             // as the value is 0, and the limit of 20 ticks keeps a gate that never falls from
             // hanging the test.
             for (int i = 0; i < 20 && key.GetValueWord().Load() != 0.0f; ++i) key.Tick();
         }},
        {"a menu entry chosen", [&] { menu.OnItemChosen(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_TRUE(heard(c.use));
    }
    // The last value each control wrote is still in the module. The bar wrote to inQuadratic
    // itself, which must not disturb its second amount, checked here as index 1.
    EXPECT_EQ(probe.ReadCVInputValue("inLinear").Load(), 6.0f);
    EXPECT_EQ(probe.ReadCVInputModAmount("inQuadratic", 1).Load(), 2.0f);
    EXPECT_EQ(probe.ReadAudioInputGain("inAudio").Load(), 2.5f);
    EXPECT_EQ(probe.ReadCVInputValue("inSCurve").Load(), 0.0f);
    // Menu entries are chosen by a number that starts at 1, so OnItemChosen(1) picks "Off" and
    // stores 0.
    EXPECT_EQ(probe.ReadCVInputValue("inList").Load(), 0.0f);
    // The engine is stopped while the module still exists; TearDown destroys it next.
    state.SetRunning(false);
}

// The messages name the control's id and not its link, and use a different prefix for the scroll
// bar. An entry without a link is no error and prints nothing.
TEST_F(SketchControlsTest, KnobsThatFindNothingSayWhichAndStayUnbound) {
    struct Case {
        std::string entry;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Entry("2x-knob-modern", "fifth", "inLinear", 5),
         "SketchControlKnob::SetupControl: could not find 'fifth' in module.\n"},
        {Entry("2x-knob-modern", "missing", "inNothing"),
         "SketchControlKnob::SetupControl: could not find 'missing' in module.\n"},
        {Entry("blue-scroll-bar", "missingBar", "inNothing"),
         "SketchControlScrollBar::SetupControl: could not find 'missingBar' in module.\n"},
        {Entry("2x-knob-modern", "unlinked", ""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Has to exist before Place(), since the messages are printed while the page loads.
        testsupport::StderrCapture capture;
        DefinitionPage& page = Place(Definition({c.entry}));
        EXPECT_EQ(capture.Text(), c.message);
        // Fetched as the base class Knob, because one of the rows makes a scroll bar; each page
        // holds a single control, so the first is the right one.
        auto* knob = dynamic_cast<Knob*>(page.GetOwnedControls().front().get());
        ASSERT_NE(knob, nullptr);
        EXPECT_FALSE(knob->GetValueWord());
    }
    // The fifth slot still got its amount set-up before it found nothing to bind.
    testsupport::StderrCapture capture;
    DefinitionPage& page = Place(Definition({Entry("2x-knob-modern", "fifth", "inLinear", 5)}));
    auto& fifth = As<SketchControlKnob>(page, "fifth");
    EXPECT_NE(fifth.GetBubble(), nullptr);
    EXPECT_DOUBLE_EQ(fifth.GetNormalIncrement(), 1.0 / 200.0);
}

// Set-up calls by name reach a control through its base class. A control that does not support one
// prints a line and carries on, and the two lines must come in the order of the calls.
TEST_F(SketchControlsTest, SetUpByNameReachesTheKnobOrPrintsTheUnimplementedLine) {
    DefinitionPage& page = Place(Definition({Entry("2x-knob-modern", "knob", "inLinear"),
                                             Entry("blue-scroll-bar", "bar", "inLinear"),
                                             Entry("led-red", "led", "inLinear")}));
    testsupport::StderrCapture capture;
    page.SetRange("knob", -1.0, 1.0, 0.5);
    // A fine division of 0 asks for the built-in ratio: the fine step becomes a twentieth of the
    // normal one, 0.05 / 50 = 0.001, as checked below.
    page.SetDivision("knob", 50.0, 0.0);
    page.SetupBubble("bar", GetSharedVoltFormatters().percent5V, nullptr, nullptr);
    page.SetRange("led", 0.0, 1.0);
    EXPECT_EQ(capture.Text(), "SketchControl: called unimplemented SetupBubble\n"
                              "SketchControl: called unimplemented SetRange\n");
    auto& knob = As<SketchControlKnob>(page, "knob");
    EXPECT_DOUBLE_EQ(knob.GetMin(), -1.0);
    // The default is the optional last argument of SetRange; it replaces the 2 that inLinear had
    // supplied.
    EXPECT_DOUBLE_EQ(knob.GetDefaultValue(), 0.5);
    EXPECT_DOUBLE_EQ(knob.GetNormalIncrement(), 1.0 / 50.0);
    EXPECT_DOUBLE_EQ(knob.GetFineIncrement(), 0.05 / 50.0);
    EXPECT_EQ(As<SketchBlueScrollBar>(page, "bar").GetBubble(), nullptr);
}

// ---- Jacks and quick-connect rules -------------------------------------------------------------------

TEST_F(SketchControlsTest, JacksLinkByThePrefixOfTheirLink) {
    // Direction comes from the link while the message names the id, which is why the last entry
    // uses different words for the two.
    testsupport::StderrCapture capture;
    DefinitionPage& page = Place(Definition({Entry("jack-blue", "inLinear", "inLinear"),
                                             Entry("jack-grey", "inLinear:m2", "inLinear", 2),
                                             Entry("jack-orange", "outCV", "outCV"),
                                             Entry("jack-blue", "ampJack", "Amplitude")}));
    EXPECT_EQ(capture.Text(), "SketchJack::SetupControl: can't tell whether 'ampJack' is an input or output jack.\n");
    auto& input = As<SketchJack>(page, "inLinear");
    EXPECT_TRUE(input.IsInput());
    EXPECT_EQ(input.GetIOName(), "inLinear");
    auto& modulation = As<SketchJack>(page, "inLinear:m2");
    // Three spellings meet here: the id inLinear:m2 names the control, the link and mod choose the
    // slot, and the connection name is inLinear:2 without the m.
    EXPECT_EQ(modulation.GetIOName(), "inLinear:2");
    EXPECT_TRUE(As<SketchJack>(page, "outCV").IsOutput());
    auto& unknown = As<SketchJack>(page, "ampJack");
    // A jack whose direction is unknown is still created but is neither an input nor an output, so
    // code must not treat "not an input" as "an output".
    EXPECT_FALSE(unknown.IsInput());
    EXPECT_FALSE(unknown.IsOutput());
}

using Rules = std::vector<std::pair<std::string, std::string>>;

// Turns a jack's rules into pairs of module type and output name, in their stored order, so that a
// single comparison checks content and order. An empty type belongs to a rule that names no module
// type.
Rules RulesOf(IOControl& jack) {
    Rules rules;
    for (const auto& rule : jack.GetQuickConnectRules()) rules.emplace_back(rule.moduleType, rule.outputName);
    return rules;
}

// Rules go by the name of the link, and mostly to the input's own jack: inVelocity keeps them for
// mod 1 as well but not for mod 2, while inGate loses them already at mod 1.
TEST_F(SketchControlsTest, DefinitionInputJacksGetTheStandardRulesOfTheirName) {
    const Rules gate = {{"", "outGate"}, {"", "outLongGate"}};
    const Rules trig = {{"", "outTrig"}, {"", "outShortGate"}, {"", "outGate"}};
    // The sequencer's rule joins only when this build has that module type.
    Rules pitch = {{"", "outPitch"}};
    // Adding this pair without the check would make the test fail in a build that lacks the module
    // type, since a jack refuses rules for types it does not know.
    if (Quorvelander::ModuleFactory::GetInstance().IsKnownTypeName("GateCVSequencer8"))
        pitch.emplace_back("GateCVSequencer8", "outCV");
    const Rules velocity = {{"", "outVelocity"}, {"", "outDynamics"}};
    struct Case {
        const char* link;
        int mod;
        Rules rules;
    };
    const std::vector<Case> cases = {
        {"inGate", 0, gate},
        {"inTrig", 0, trig},
        {"inPitch", 0, pitch},
        {"inModularPitch", 0, pitch},
        {"inVelocity", 0, velocity},
        {"inVelocity", 1, velocity},
        {"inVelocity", 2, {}},
        {"inClock", 0, {{"", "outClock"}}},
        {"inMasterClock", 0, {{"", "outClock"}}},
        {"inTempo", 0, {{"", "outTempo"}}},
        {"inMasterTempo", 0, {{"", "outTempo"}}},
        {"inReset", 0, {{"", "outReset"}}},
        {"inMasterPlay", 0, {{"", "outPlayGate"}}},
        {"inAmplitude", 0, {}},
        {"inGate", 1, {}},
    };
    std::vector<std::string> entries;
    for (const Case& c : cases) {
        // The id has to follow this pattern, for example inVelocity:m2 for mod 2, because the
        // rules are looked up by it; the next test shows what another id does.
        const std::string id = std::string(c.link) + (c.mod ? ":m" + std::to_string(c.mod) : "");
        entries.push_back(Entry("jack-blue", id, c.link, c.mod));
    }
    entries.push_back(Entry("jack-blue", "outGate", "outGate"));
    testsupport::StderrCapture capture;
    DefinitionPage& page = Place(Definition(entries));
    // Jacks without rules must be silent as well: having no standard rule for a name is normal and
    // not a failed lookup.
    EXPECT_EQ(capture.Text(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " mod " + std::to_string(c.mod));
        const std::string id = std::string(c.link) + (c.mod ? ":m" + std::to_string(c.mod) : "");
        EXPECT_EQ(RulesOf(As<SketchJack>(page, id)), c.rules);
    }
    // An output jack gets no rules even though its name, outGate, appears in the rules of others.
    EXPECT_TRUE(RulesOf(As<SketchJack>(page, "outGate")).empty());
}

TEST_F(SketchControlsTest, AJackWhoseIdIsNotItsLinkKeyGetsNoStandardRules) {
    testsupport::StderrCapture capture;
    // The lookup uses the prefix jack: and the entry's id, which gives jack:gateJack, a name under
    // which nothing is found as the link is inGate. The jack itself is still made, and the page
    // still finds it by its plain id.
    DefinitionPage& page = Place(Definition({Entry("jack-blue", "gateJack", "inGate")}));
    EXPECT_EQ(capture.Text(),
              "GUIDefinitionLoader::AddStandardQuickConnectRules: could not find control named jack:gateJack\n");
    EXPECT_TRUE(RulesOf(As<SketchJack>(page, "gateJack")).empty());
}

TEST_F(SketchControlsTest, RulesByJackNameAreCheckedAndReported) {
    DefinitionPage& page = Place(Definition({Entry("jack-blue", "inGate", "inGate"),
                                             Entry("jack-blue", "outGate", "outGate"),
                                             Entry("2x-knob-modern", "knob", "inLinear")}));
    // Starts with the standard gate rules it received while loading, which is why the first row
    // has to clear before it adds.
    IOControl& gateJack = As<SketchJack>(page, "inGate");
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string printed;
        // The rows share one jack, so this is the total after all calls so far and not just what
        // the row added. A row that fails must repeat the rules of the row before it, which shows
        // that a refused call changes nothing.
        Rules rulesAfter;
    };
    const Rules gate = {{"", "outGate"}, {"", "outLongGate"}};
    const std::vector<Case> cases = {
        {"clear, then the velocity family",
         [&] {
             // Adding a family appends to what is there; without the clear the two gate rules
             // would stay in front of the velocity ones.
             page.ClearQuickConnectRules("jack:inGate");
             page.AddVelocityQuickConnectRules("jack:inGate");
         },
         "", {{"", "outVelocity"}, {"", "outDynamics"}}},
        {"one rule appended by name",
         [&] { page.AddQuickConnectRule("inGate", "ClassicVCO", "outSaw"); },
         "", {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"an unknown module type is refused by the jack",
         [&] { page.AddQuickConnectRule("inGate", "NoSuchModule", "outGate"); },
         "AddQuickConnectRule: unknown module type NoSuchModule\n",
         {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"an output jack takes no family",
         [&] { page.AddGateQuickConnectRules("jack:outGate"); },
         "GUIDefinitionLoader::AddGateQuickConnectRules: key jack:outGate isn't an input jack\n",
         {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"a knob is no jack",
         [&] { page.AddTrigQuickConnectRules("knob"); },
         "GUIDefinitionLoader::AddTrigQuickConnectRules: key knob should be a jack, got a knob\n",
         {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"clearing a knob", [&] { page.ClearQuickConnectRules("knob"); },
         "GUIDefinitionLoader::ClearQuickConnectRules: key knob should be a jack, got a knob\n",
         {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"a missing name",
         [&] { page.AddPitchQuickConnectRules("jack:inNothing"); },
         "GUIDefinitionLoader::AddPitchQuickConnectRules: could not find control named jack:inNothing\n",
         {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"a missing name to add to",
         [&] { page.AddQuickConnectRule("nope", "", "outGate"); },
         "GUIDefinitionLoader::AddQuickConnectRule: could not find control named nope\n",
         {{"", "outVelocity"}, {"", "outDynamics"}, {"ClassicVCO", "outSaw"}}},
        {"cleared, then the gate family again",
         [&] {
             // The plain name works as well as the one with the jack: prefix used in the first
             // row.
             page.ClearQuickConnectRules("inGate");
             page.AddGateQuickConnectRules("inGate");
         },
         "", gate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so a message is matched with the call that printed it.
        testsupport::StderrCapture capture;
        c.call();
        EXPECT_EQ(capture.Text(), c.printed);
        EXPECT_EQ(RulesOf(gateJack), c.rulesAfter);
    }
}

// ---- LEDs, levels, texts, buttons -------------------------------------------------------------------

TEST_F(SketchControlsTest, LedsShowSwitchAndSelectTheirInputs) {
    // Four LEDs for the four ways to bind: a toggle, a selector of one value, a module light, and
    // an output compared with one reference value.
    DefinitionPage& page = Place(Definition({Entry("led-red", "switch", "inOnOff"),
                                             Entry("led-green", "selector", "inList", 0, "values={2}"),
                                             Entry("led-blue", "light", "ledLight"),
                                             Entry("led-orange", "reference", "outCV", 0, "values={5}")}),
                                 1, {{"inList", 1.0f}});
    Quorvelander::Module& probe = LastProbe();

    auto& toggle = As<SketchLed>(page, "switch");
    EXPECT_EQ(toggle.GetClickTarget(), probe.ReadCVInputValue("inOnOff"));
    const juce::Point<float> centre = toggle.GetRecordedFrame().getCentre().toFloat();
    toggle.mouseDown(MouseAt(toggle, centre.x, centre.y));
    // The switch jumps from 0 to the last value of its list, 10, and the next click takes it back
    // to 0. Each click leaves one undo step of its own.
    EXPECT_EQ(probe.ReadCVInputValue("inOnOff").Load(), 10.0f);
    toggle.mouseDown(MouseAt(toggle, centre.x, centre.y));
    EXPECT_EQ(probe.ReadCVInputValue("inOnOff").Load(), 0.0f);
    EXPECT_EQ(patch.UndoNames(), (std::vector<std::string>{"Button Push", "Button Push"}));

    auto& selector = As<SketchLed>(page, "selector");
    // The input holds 1 and the selector stands for 2, so it is dark. It does not notice the store
    // below until its next Tick(), which is called by hand here.
    EXPECT_EQ(selector.GetLevel(), 0.0f);
    probe.EditCVInputValue("inList").Store(2.0f);
    selector.Tick();
    EXPECT_EQ(selector.GetLevel(), Led::kFullLevel);

    auto& light = As<SketchLed>(page, "light");
    EXPECT_FALSE(light.GetClickTarget());

    // An output LED with one value lights only at that value, and a click writes nothing.
    auto& reference = As<SketchLed>(page, "reference");
    EXPECT_FALSE(reference.GetClickTarget());
    EXPECT_EQ(reference.GetLevel(), 0.0f);
}

// These messages name the link, whereas those of the knobs name the id. Texts and drop-downs that
// find nothing stay silent, so the last two rows expect no output.
TEST_F(SketchControlsTest, LedAndLevelFailuresNameTheLink) {
    struct Case {
        std::string entry;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {Entry("led-red", "a", "inNothing"), "SketchLed::SetupControl: could not find 'inNothing' in module\n"},
        {Entry("led-red", "b", "inManual"),
         "SketchLed::SetupControl: inManual looks like a selector or a switch, but can't determine what values to "
         "use. Function probably needs to be improved.\n"},
        {Entry("led-red", "c", "inNoZeroList"),
         "SketchLed::SetupControl: inNoZeroList looks like a selector or a switch, but doesn't have 0 in its value "
         "list, so we can't attach it to a LED. If you see this message, this should probably be fixed.\n"},
        {Entry("mini-level-red-bipolar", "d", "inNothing"),
         "SketchMiniLevel::SetupControl: could not find 'inNothing' in module\n"},
        {Entry("push-button-invisible", "e", "outCV"),
         "SketchInvisibleMomentaryButton::SetupControl: could not find 'outCV' in module\n"},
        {Entry("text-display-left", "f", "inNothing"), ""},
        {Entry("text-display-dropdown", "g", "outCV"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        testsupport::StderrCapture capture;
        Place(Definition({c.entry}));
        EXPECT_EQ(capture.Text(), c.printed);
    }
}

// Formats as "<value>!" and counts its calls.
class CountingFormatter : public VoltFormatter {
public:
    std::string Format(double value, double) const override {
        ++calls;
        return juce::String(value, 1).toStdString() + "!";
    }
    float GetMaxCharWidthHint() const override { return 5.0f; }
    // Format() is const in the base class, so the counter must be mutable to be raised from it.
    mutable int calls = 0;
};

TEST_F(SketchControlsTest, TextsFollowTheirValueThroughTheirFormatter) {
    DefinitionPage& page = Place(Definition({Entry("text-display-center", "text", "inLinear"),
                                             Entry("text-display-right", "output", "outCV"),
                                             Entry("text-display-left", "unbound", ""),
                                             Entry("text-display-dropdown", "menu", "inList")}),
                                 1, {{"inLinear", 2.5f}, {"inList", 1.0f}});
    Quorvelander::Module& probe = LastProbe();

    auto& text = As<SketchTextDisplay>(page, "text");
    EXPECT_EQ(text.GetLastText(), "2.5");
    CountingFormatter formatter;
    text.SetFormatter(&formatter);
    // Setting a formatter renders the current value again at once, without waiting for a tick.
    EXPECT_EQ(text.GetLastText(), "2.5!");
    const int calls = formatter.calls;
    text.Tick();
    text.Tick();
    EXPECT_EQ(formatter.calls, calls);   // an unchanged value is not formatted again
    probe.EditCVInputValue("inLinear").Store(3.25f);
    text.Tick();
    // 3.25 is held exactly in binary, so one decimal is a tie, and the text expected for it is 3.2
    // and not 3.3.
    EXPECT_EQ(text.GetLastText(), "3.2!");
    probe.EditCVInputValue("inLinear").Store(std::nanf(""));
    text.Tick();
    EXPECT_EQ(text.GetLastText(), "3.2!");   // an unordered value counts as unchanged

    EXPECT_EQ(As<SketchTextDisplayRight>(page, "output").GetLastText(), "0");
    EXPECT_EQ(As<SketchTextDisplayRight>(page, "output").getJustificationType(), juce::Justification::centredRight);
    auto& unbound = As<SketchTextDisplayLeft>(page, "unbound");
    unbound.SetFormatter(&formatter);
    // Without a bound value there is nothing to format, so the text stays empty even after a
    // formatter was set.
    EXPECT_EQ(unbound.GetLastText(), "");
    EXPECT_EQ(unbound.getJustificationType(), juce::Justification::centredLeft);

    // A drop-down shows its item as soon as it has items, and follows the value.
    auto& menu = As<SketchDropDown>(page, "menu");
    EXPECT_EQ(menu.GetValueWord(), probe.ReadCVInputValue("inList"));
    menu.SetItems({{"Off", 0.0f}, {"On", 1.0f}}, 0);
    // The tick makes the menu compare the bound value with its items: 1 belongs to "On", although
    // SetItems named index 0.
    menu.Tick();
    EXPECT_EQ(menu.GetLastText(), "On");
    probe.EditCVInputValue("inList").Store(0.0f);
    menu.Tick();
    EXPECT_EQ(menu.GetLastText(), "Off");
}

TEST_F(SketchControlsTest, ButtonsStepTheirListAndTheInvisibleOneDrawsWhatItIsGiven) {
    DefinitionPage& page = Place(Definition({Entry("push-button-plus", "plus", "inList"),
                                             Entry("push-button-invisible", "area", "inList", 0, "values={0, 3}"),
                                             Entry("white-key", "key", "inLinear")}),
                                 1, {{"inList", 3.0f}});
    Quorvelander::Module& probe = LastProbe();
    auto& plus = As<SketchMomentaryButton>(page, "plus");
    EXPECT_EQ(plus.GetValueWord(), probe.ReadCVInputValue("inList"));
    EXPECT_FALSE(plus.IsGate());
    // inLinear has no list of values and the entry gives none, so the key acts as a gate, while
    // the plus button steps through the list of inList.
    EXPECT_TRUE(As<SketchMomentaryButton>(page, "key").IsGate());

    auto& area = As<SketchInvisibleMomentaryButton>(page, "area");
    // The button has already taken up the module's value when the page is ready, before any tick.
    EXPECT_EQ(area.GetRememberedValue(), 3.0f);
    std::vector<float> drawn;
    area.SetPaintFunction([&](SketchInvisibleMomentaryButton&, juce::Graphics&, bool, bool, float value) {
        drawn.push_back(value);
    });
    // 1 is not among the entry's values {0, 3}. The remembered value follows the module all the
    // same, and that is what the paint function receives.
    probe.EditCVInputValue("inList").Store(1.0f);
    area.Tick();
    EXPECT_EQ(area.GetRememberedValue(), 1.0f);
    Render(area);
    // Exactly one element: a single render calls the function once, with the value passed along,
    // so the painter need not read the module itself.
    EXPECT_EQ(drawn, std::vector<float>{1.0f});

    // Without a paint function the button draws nothing at all, hence the fully transparent pixel
    // in its middle.
    SketchInvisibleMomentaryButton faceless;
    faceless.setSize(10, 10);
    const juce::Image image = Render(faceless);
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
}

// ---- Styles, faces and fitted bounds ----------------------------------------------------------------

TEST_F(SketchControlsTest, KnobStylesSizeTheKnobAndDrawTheirPointer) {
    struct Case {
        const char* type;
        int diameter;
        juce::uint32 pointer;
        // A point of the pointer at position 0.5 (straight up), relative to the centre, in radii.
        float pointerAt;
        // A point on the same line that stays clear.
        float clearAt;
    };
    const std::vector<Case> cases = {
        {"3x-knob-modern", 38, 0xffededed, 0.73684f, 0.3f},
        {"2x-knob-modern", 28, 0xffededed, 0.67857f, 0.3f},
        {"3x-knob-vintage", 38, 0xffededed, 0.81f, 0.5f},
        {"2x-knob-vintage", 28, 0xffededed, 0.8f, 0.5f},
        {"1x-knob-light-grey", 16, 0xff474747, 0.6f, 0.0f},
        {"1x-knob-dark-grey", 16, 0xffdddddd, 0.6f, 0.0f},
    };
    std::vector<std::string> entries;
    for (const Case& c : cases) entries.push_back(Entry(c.type, c.type, ""));
    DefinitionPage& page = Place(Definition(entries));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto& knob = As<SketchControlKnob>(page, c.type);
        // Gives the unlinked knob a known range, so that 0.5 is its middle position and the
        // pointer stands straight up.
        knob.SetRange(0.0, 1.0);
        knob.SetValue(0.5, false);
        const juce::Image image = Render(knob, 4.0f);
        // The face is centred in the frame the definition gave (40 x 40 here).
        const juce::Point<float> centre = knob.GetRecordedFrame().toFloat().getCentre();
        const float r = c.diameter / 2.0f;
        const auto pixel = [&](float shareOfRadius) {
            // Pixels are points times the render scale of 4. For 3x-knob-modern the centre is (20,
            // 20) and the radius 19, so 0.73684 of it is 14 points up, and the pixel read is (80,
            // 24).
            return image.getPixelAt(juce::roundToInt(centre.x * 4.0f),
                                    juce::roundToInt((centre.y - r * shareOfRadius) * 4.0f));
        };
        EXPECT_EQ(pixel(c.pointerAt).getARGB(), c.pointer);
        // Transparent inside the circle as well: these knobs paint their pointer and leave the
        // body to whatever lies behind them.
        EXPECT_EQ(pixel(c.clearAt).getAlpha(), 0);
    }
}

TEST_F(SketchControlsTest, TheEffectKnobDrawsItsRimAndAHaloAroundItsPointer) {
    DefinitionPage& page = Place(Definition({Entry("2x-effect-knob", "effect", "")}));
    auto& knob = As<Sketch2xEffectKnob>(page, "effect");
    EXPECT_EQ(knob.GetHaloColour(), kEffectKnobHaloColour);
    knob.SetRange(0.0, 1.0);
    knob.SetValue(0.5, false);   // pointer straight up from the centre to the rim
    const juce::Image image = Render(knob, 4.0f);
    // The 29-point face is centred in the definition's 40 x 40 frame: centre (20, 20), radius 14.5.
    const juce::Point<float> centre = knob.GetRecordedFrame().toFloat().getCentre();
    // At 4 pixels a point the centre is pixel (80, 80) and the sample on the pointer is at row 52.
    // The halo reaches 3 points or 12 pixels to either side, so column 87 lies in it, while the
    // clear sample at column 52 is well beyond it.
    const int cx = juce::roundToInt(centre.x * 4.0f);
    const int cy = juce::roundToInt(centre.y * 4.0f);
    const int upper = juce::roundToInt((centre.y - 7.0f) * 4.0f);   // half-way up the pointer
    // On the pointer: its colour; 1.75 points beside it, inside the halo's 6-point stroke: the halo.
    EXPECT_EQ(image.getPixelAt(cx, upper).getARGB(), 0xffdfdfdfu);
    EXPECT_EQ(image.getPixelAt(cx + 7, upper).getARGB(), kEffectKnobHaloColour);
    // The rim: a 3-point outline in the pointer colour, 1.5 points inside the circle's left edge.
    EXPECT_EQ(image.getPixelAt(juce::roundToInt((centre.x - 14.5f + 1.5f) * 4.0f), cy).getARGB(), 0xffdfdfdfu);
    // Between rim and centre, away from the pointer: nothing.
    EXPECT_EQ(image.getPixelAt(cx - 7 * 4, cy).getAlpha(), 0);
}

// A component that grows to 30 x 30 around the frame it was given.
class GrowingComponent : public juce::Component, public AdjustableBounds {
protected:
    void AdjustBoundsImp() override {
        // All four arguments are worked out from the old bounds before the call changes them. For
        // (100, 50, 20, 10) that gives 100 - 5 = 95 and 50 - 10 = 40.
        setBounds(getX() - (30 - getWidth()) / 2, getY() - (30 - getHeight()) / 2, 30, 30);
    }
};

// Has the mixin but no component behind it, to reach the error that both calls must raise.
class NotAComponent : public AdjustableBounds {};

TEST_F(SketchControlsTest, FittedBoundsNeverAccumulateAndRestoreToTheFrame) {
    GrowingComponent control;
    control.setBounds(100, 50, 20, 10);
    control.AdjustBounds();
    const juce::Rectangle<int> once = control.getBounds();
    EXPECT_EQ(once, juce::Rectangle<int>(95, 40, 30, 30));
    // The old frame as seen from the new bounds: 100 - 95 = 5 and 50 - 40 = 10, with its size
    // unchanged.
    EXPECT_EQ(control.GetRecordedFrame(), juce::Rectangle<int>(5, 10, 20, 10));
    // The bounds alone would not reveal a second fitting, as growing 30 x 30 to 30 x 30 changes
    // nothing. The frame would: recorded anew it would be (0, 0, 30, 30), and the original size
    // would be lost.
    control.AdjustBounds();
    EXPECT_EQ(control.getBounds(), once);
    EXPECT_EQ(control.GetRecordedFrame(), juce::Rectangle<int>(5, 10, 20, 10));

    // The frame is kept relative to the control, so a move in between carries over: 95 + 5 is the
    // new left edge, and 5 more for the frame gives 105.
    control.setTopLeftPosition(control.getX() + 5, control.getY());
    control.RestoreBounds();
    EXPECT_EQ(control.getBounds(), juce::Rectangle<int>(105, 50, 20, 10));
    EXPECT_FALSE(control.IsAdjusted());

    NotAComponent stray;
    // Caught by hand because the message is compared too, which EXPECT_THROW cannot do; FAIL()
    // covers the case in which nothing is thrown.
    try {
        stray.AdjustBounds();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AdjustableBounds object must be a juce::Component");
    }
    EXPECT_THROW(stray.RestoreBounds(), std::runtime_error);
}

// Plug-in instances start on their hosts' threads: the type table and the looks they share are
// made once, whichever thread comes first, and every thread sees the same records.
TEST(SketchControlLooks, ThreadsStartingTogetherShareOneTableAndOneSetOfLooks) {
    constexpr int kThreads = 4;
    // Sized before the threads start, so none of them makes the vector grow. Each writes three
    // slots of its own, thread 2 for example 6 to 8, and no lock is needed.
    std::vector<const void*> seen(kThreads * 3, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            RegisterSketchControlTypes();
            seen[t * 3] = &SketchTextStyle();
            seen[t * 3 + 1] = &Sketch3xKnobModernStyle();
            seen[t * 3 + 2] = &SketchBlueScrollBarStyle();
        });
    }
    // The results may be read only after all threads have been joined.
    for (std::thread& thread : threads) thread.join();
    // Each thread's addresses are compared with those of thread 0; equal addresses mean one shared
    // record, which equal contents would not prove.
    for (int t = 1; t < kThreads; ++t)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[t * 3 + i], seen[i]);
    for (const TypeCase& c : kTypeCases) EXPECT_TRUE(GUIDefinitionLoader::IsControlTypeRegistered(c.type)) << c.type;

    // The shared text look is pinned field by field, because a change here reaches all the
    // controls that use it. The justification is compared with that of a fresh TextStyle, so it
    // follows the default.
    const TextStyle& text = SketchTextStyle();
    EXPECT_EQ(text.fontFile, "Roboto-Droid-Medium.ttf");
    EXPECT_EQ(text.fontHeight, 12.0f);
    EXPECT_EQ(text.textColour, 0xff000000u);
    EXPECT_EQ(text.backgroundColour, 0u);
    EXPECT_EQ(text.justification, TextStyle().justification);
}

// ---- Linked changes between panels ------------------------------------------------------------------

// Holds Alt (as the last input event left the modifier keys) while alive.
class AltHeld {
public:
    // The current modifiers are a static value of the whole process, so they are saved before Alt
    // is set and put back on destruction, even if the test leaves its scope early.
    AltHeld() : saved_(juce::ModifierKeys::currentModifiers) { Press(); }
    ~AltHeld() { juce::ModifierKeys::currentModifiers = saved_; }
    // Replaces the whole set of modifiers, so other keys that were down do not count while Alt is
    // held.
    void Press() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier); }
    void Release() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }

private:
    juce::ModifierKeys saved_;
};

// Two panels of the same module type share rack 1 and a third stands in rack 2. Dragging the first
// with Alt held must carry the second along and leave the third alone.
TEST_F(SketchControlsTest, AnAltDragMovesTheSameKnobOfTheSameModulesInTheRackByTheSameOffset) {
    const std::string definition = Definition({Entry("3x-knob-modern", "cutoff", "inLinear")});
    struct Case {
        const char* name;
        bool releaseHalfWay;
        float twinAfter;
    };
    const std::vector<Case> cases = {{"alt held", false, 7.5f}, {"alt released half-way", true, 6.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with new racks. Panels left from the case before would also count as
        // the same module and be moved by the drag.
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
        DefinitionPage& first = Place(definition, 1, {{"inLinear", 2.0f}});
        // Refers to the module and not to its handle, so it stays valid while later Place() calls
        // make the list of handles grow.
        Quorvelander::Module& firstProbe = LastProbe();
        Place(definition, 1, {{"inLinear", 6.0f}});
        Quorvelander::Module& twin = LastProbe();
        Place(definition, 2, {{"inLinear", 6.0f}});
        Quorvelander::Module& otherRack = LastProbe();

        auto& knob = As<SketchControlKnob>(first, "cutoff");
        // Lives for one pass of the loop, so the modifiers are restored before the next case
        // builds its panels.
        AltHeld alt;
        // 300 points per sweep of [0, 10]: 3 points per 0.1, so 45 points up move 2.0 to 3.5.
        knob.mouseDown(MouseAt(knob, 10, 100));
        for (int y = 95; y >= 55; y -= 5) {
            // Released before the drag event at 75 is sent, with 20 of the 45 points covered. The
            // twin is then expected at its old 6.0 and not part of the way, so letting go takes
            // the linked change back, while the dragged knob goes on to 3.5.
            if (c.releaseHalfWay && y == 75) alt.Release();
            knob.mouseDrag(MouseAt(knob, 10, static_cast<float>(y)));
        }
        knob.mouseUp(MouseAt(knob, 10, 55));
        EXPECT_NEAR(firstProbe.ReadCVInputValue("inLinear").Load(), 3.5f, 1e-5f);
        // The twin moves by the offset and does not copy the value: the first knob gains 1.5, so
        // 6.0 becomes 7.5 and not 3.5.
        EXPECT_NEAR(twin.ReadCVInputValue("inLinear").Load(), c.twinAfter, 1e-5f);
        // Compared exactly, without a tolerance, because this module must not have been written at
        // all.
        EXPECT_EQ(otherRack.ReadCVInputValue("inLinear").Load(), 6.0f);
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
