// Cables, jack links, quick connect and cable drawing on a real rack system over a real synth
// state. The gestures go through the window's peer as a user's mouse would (press, drags,
// release), so the connection handler hears them through the listeners the rack registers.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "gui/kiv_mouse_gestures.h"
#include "rack_editor/widgets/jack_widget.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "editor_session_fixture.h"
#include "synthetic_mouse.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using IOControl = ConnectionHandler::IOControl;

// One jack of a test page: where it sits and what it links to.
struct JackSpec {
    // JackPage looks only at the start of the name: whatever does not begin with "in" is linked as
    // an output.
    std::string link;       // "in..." links an input, "out..." an output
    int x = 10, y = 40;     // top-left on the page
    // An output ignores it. An index other than zero shows in the jack's name, as in
    // "inAmplitude:3".
    uint64_t mod = 0;       // modulation index of an input
    // Each pair is a module type and an output name; an empty type does not tie the rule to one
    // kind of module.
    std::vector<std::pair<std::string, std::string>> rules;   // quick-connect rules of an input
};

// Half of it, 7, is the jack's centre in its own coordinates, which the drawing tests use to place
// a jack by its centre.
constexpr int kJackDiameter = 14;

// A panel page with nothing but jacks, laid out by the test.
class JackPage : public ModuleGUI {
public:
    JackPage(ModuleGUIPanel* frame, Quorvelander::Module* voice, const std::vector<JackSpec>& specs, int width,
             int height)
        : ModuleGUI(frame, voice) {
        setSize(width, height);
        for (const JackSpec& spec : specs) {
            auto* jack = new Jack(kJackDiameter);
            jack->setTopLeftPosition(spec.x, spec.y);
            // The jack has to be on the page before it is linked: LinkToInput and LinkToOutput
            // throw std::runtime_error on a jack that is outside a rack.
            AddControl(jack, true, true);
            if (spec.link.rfind("in", 0) == 0)
                jack->LinkToInput(spec.link, spec.mod);
            else
                jack->LinkToOutput(spec.link);
            // Rules follow the link because an output jack keeps none, so the jack must already
            // know which kind it is.
            for (const auto& rule : spec.rules) jack->AddQuickConnectRule(rule.first, rule.second);
        }
    }
    int GetColourFamily() override { return kGrey; }
};

// Base of the cable tests. A test places frames of jacks in the racks, wires them through the
// patch state or the connection handler, or shows the window and plays a mouse on it. It then
// compares three records that must agree: the state's connections, the handler's cables and the
// undo step names.
class CablesTest : public RackEditorFixture {
protected:
    // The rack view on the screen, in a window that shows its racks 1 and 2 (gestures need a peer).
    void ShowOnScreen() {
        racks->setTopLeftPosition(0, 0);
        window.setBounds(0, 0, 1280, 1000);
        window.addAndMakeVisible(*racks);
        // This creates the native peer that the mouse events go through; without it the gestures
        // would reach nothing.
        window.addToDesktop(0);
        window.setVisible(true);
    }
    void TearDown() override {
        // JUCE keeps the current modifiers in a static, so a Shift or a button left over from one
        // test would still be held in the next.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        if (window.isOnDesktop()) window.removeFromDesktop();
        window.removeAllChildren();
        // The rack system points into the patch's state and undo manager, so it goes before the
        // base fixture is torn down and after the window has let go of it.
        racks.reset();
        RackEditorFixture::TearDown();
    }

    // A frame of jack pages for the module, placed last in the rack.
    ModuleGUIPanel* Place(Quorvelander::Module* module, int rack, const std::vector<JackSpec>& specs, int width = 80,
                          int height = 300) {
        // The page builder captures the specs by value and so does not depend on the caller's
        // temporary list.
        auto* frame = new ModuleGUIPanel(racks.get(), module, [specs, width, height](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<JackPage>(f, f->GetVoiceBeingBuilt(), specs, width, height));
        });
        // The pages are finished before the frame joins the rack, so JackOf can find the jacks as
        // soon as Place returns. The returned pointer must not be used once racks is replaced or
        // the module deleted.
        frame->FinishLoadingPages();
        EXPECT_TRUE(racks->AddToRack(frame, rack, 1000, false));
        return frame;
    }
    static IOControl* JackOf(ModuleGUIPanel* frame, const std::string& name) {
        IOControl* jack = frame->FindJack(name);
        // ASSERT_NE cannot be used in a function that returns a value, so a missing jack is
        // recorded here as a failure and null is handed back.
        EXPECT_NE(jack, nullptr) << name;
        return jack;
    }
    static juce::Component& C(IOControl* jack) { return *jack->GetComponent(); }
    // The centre is in the jack's own coordinates, to be paired with C(jack) as the component of a
    // mouse event.
    static juce::Point<float> Centre(IOControl* jack) { return jack->GetJackCentre(); }

    // Asked for anew on each call, because tests replace racks and the handler goes with it.
    ConnectionHandler& Cables() { return *racks->GetConnectionHandler(); }
    // Read from the synth state and not from the handler's cables, so a test can check one against
    // the other.
    std::vector<Quorvelander::ConnectionRecord> Wires() { return patch.State().GetAllConnections(); }
    // Takes every wire out of the patch (between the cases of a table).
    void DisconnectAll() {
        // The loop walks the copy that Wires returned, so taking connections out of the state does
        // not disturb it.
        for (const auto& w : Wires()) patch.State().Disconnect(w.producer, w.output, w.consumer, w.input, w.modulationIndex);
    }

    // Four racks, numbered 0 to 3. The table tests build a new system for each case with the same
    // arguments.
    std::unique_ptr<RackSystem> racks =
        std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
    juce::Component window;
};

const juce::ModifierKeys kShift(juce::ModifierKeys::shiftModifier);

// ---- Pulling cables --------------------------------------------------------------------------------

TEST_F(CablesTest, AnOutputDraggedOntoAnInputMakesOneConnectionInOneConnectWireStep) {
    // The gesture tests need a window with a peer; tests that call the handler or a jack directly
    // run without a display.
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    Quorvelander::Module* lfo = patch.Add("LFO");
    Quorvelander::Module* target = patch.Add("LFO");
    ModuleGUIPanel* from = Place(lfo, 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(target, 1, {{"inAmplitude"}});
    ShowOnScreen();
    Mouse mouse(window);

    mouse.Pull(JackOf(from, "outSine"), C(JackOf(to, "inAmplitude")), Centre(JackOf(to, "inAmplitude")));

    // ASSERT rather than EXPECT, since the lines below index the first wire.
    ASSERT_EQ(Wires().size(), 1u);
    EXPECT_EQ(Wires()[0].producer, lfo);
    EXPECT_EQ(Wires()[0].output, "outSine");
    EXPECT_EQ(Wires()[0].consumer, target);
    EXPECT_EQ(Wires()[0].input, "inAmplitude");
    // The whole list is compared, so a second step, or one left behind by the setup, would fail
    // here too.
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Connect Wire"});
    EXPECT_FALSE(patch.Undo().IsPending());
    // The handler's own table must know the cable as well, and not only the synth state.
    EXPECT_EQ(Cables().GetProducerOf(JackOf(to, "inAmplitude")), JackOf(from, "outSine"));
    EXPECT_EQ(Cables().GetState(), ConnectionHandler::PullState::kIdle);
}

TEST_F(CablesTest, ACabledInputTakenOffAndDroppedSomewhereGoesWhereTheDropSays) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    enum class Drop { kNowhere, kOtherInput, kOwnInput };
    struct Case {
        const char* what;
        Drop drop;
        // Names of the undo steps in order. Moving a cable to another input is one Connect Wire,
        // not a Disconnect Wire followed by a Connect Wire.
        std::vector<std::string> steps;
        const char* cabledInput;   // where the cable ends up, null when gone
    };
    const Case cases[] = {
        {"dropped nowhere", Drop::kNowhere, {"Disconnect Wire"}, nullptr},
        {"dropped on another input", Drop::kOtherInput, {"Connect Wire"}, "inReset"},
        // A click on a cabled input takes the cable off and puts it back: nothing to undo.
        {"put back where it was", Drop::kOwnInput, {}, "inAmplitude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an unwired patch, a new rack system and an empty undo stack, so
        // nothing carries over from the row before.
        DisconnectAll();
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
        patch.Undo().ClearUndoStack();
        Quorvelander::Module* lfo = patch.Add("LFO");
        Quorvelander::Module* target = patch.Add("LFO");
        ModuleGUIPanel* from = Place(lfo, 1, {{"outSine"}});
        ModuleGUIPanel* to = Place(target, 1, {{"inAmplitude", 10, 40}, {"inReset", 10, 120}});
        // This wire is made behind the racks' back, directly in the state, and leaves no undo
        // step. The reload that follows is what gives it a cable.
        patch.State().Connect(lfo, "outSine", target, "inAmplitude");
        racks->ReloadWiresFromPatch();
        ShowOnScreen();
        Mouse mouse(window);

        IOControl* cabled = JackOf(to, "inAmplitude");
        IOControl* other = JackOf(to, "inReset");
        switch (c.drop) {
            // The two panels are 80 wide and stand at the left of the rack, so x = 1000 is bare
            // rack.
            case Drop::kNowhere: mouse.Pull(cabled, *racks->GetRack(1), {1000, 200}); break;
            case Drop::kOtherInput: mouse.Pull(cabled, C(other), Centre(other)); break;
            case Drop::kOwnInput: mouse.Pull(cabled, C(cabled), Centre(cabled)); break;
        }

        // Adding modules and wiring the state leave no steps, so the list holds only what the
        // gesture did.
        EXPECT_EQ(patch.UndoNames(), c.steps);
        EXPECT_FALSE(patch.Undo().IsPending());
        const auto wires = Wires();
        ASSERT_EQ(wires.size(), c.cabledInput ? 1u : 0u);
        if (c.cabledInput) {
            EXPECT_EQ(wires[0].producer, lfo);
            EXPECT_EQ(wires[0].input, c.cabledInput);
            EXPECT_EQ(Cables().GetProducerOf(JackOf(to, c.cabledInput)), JackOf(from, "outSine"));
        }
        // The handler's cables and the output's count must shrink with the wires: all are 0 after
        // the drop on bare rack and 1 in the other two cases.
        EXPECT_EQ(Cables().GetCables().size(), wires.size());
        EXPECT_EQ(Cables().GetProducerCount(JackOf(from, "outSine")), wires.size());
        // The window lets go of the rack system here, before the next case replaces it.
        window.removeFromDesktop();
        window.removeAllChildren();
    }
}

// The window goes while the mouse holds something in it (the host closed the editor): each
// gesture ends as a release away from every component. A new cable held over an input is not
// plugged in; a cable taken off stays off, as one step; a knob keeps its dragged value as one step
// and its bubble goes; a held gate falls at once, without the ticks that stop with the window, and
// so does a gate let go just before (or pressed with Return), whose fall still waited for them.
TEST_F(CablesTest, AGestureHeldAsTheWindowGoesEndsAsAReleaseAwayFromEveryComponent) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    enum class Hold { kNewCableOverAnInput, kCableTakenOffOverAnInput, kKnobDrag, kGate, kGateJustLetGo, kGateTappedByKey };
    struct Case {
        const char* what;
        Hold hold;
        std::vector<std::string> steps;
        // Every case starts with one wire, from outSine to inAmplitude, and only taking that cable
        // off brings the count to 0.
        size_t wires;
        // Return value expected from EndMouseGesturesWithin. It is 0 where no mouse button is down
        // any more, even though the gate still has its fall to come.
        int gesturesEnded;
    };
    const Case cases[] = {
        {"a new cable held over an input", Hold::kNewCableOverAnInput, {}, 1u, 1},
        {"a cable taken off, held over another input", Hold::kCableTakenOffOverAnInput, {"Disconnect Wire"}, 0u, 1},
        {"a knob dragged", Hold::kKnobDrag, {"Move Knob"}, 1u, 1},
        {"a gate held", Hold::kGate, {}, 1u, 1},
        {"a gate let go, its fall waiting for a tick", Hold::kGateJustLetGo, {}, 1u, 0},
        {"a gate pressed with Return, its fall waiting for a tick", Hold::kGateTappedByKey, {}, 1u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisconnectAll();
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
        patch.Undo().ClearUndoStack();
        Quorvelander::Module* lfo = patch.Add("LFO");
        Quorvelander::Module* target = patch.Add("LFO");
        ModuleGUIPanel* from = Place(lfo, 1, {{"outSine", 10, 40}, {"outSaw", 10, 120}});
        ModuleGUIPanel* to = Place(target, 1, {{"inAmplitude", 10, 40}, {"inReset", 10, 120}});
        patch.State().Connect(lfo, "outSine", target, "inAmplitude");
        racks->ReloadWiresFromPatch();
        // The knob and the gate write into these words. They are declared inside the loop, so each
        // case begins at 4 and 0 again.
        float knobValue = 4.0f, gateValue = 0.0f;
        Knob knob(KnobStyle{});
        // With the undo manager set, the drag can end as a Move Knob step.
        knob.SetUndoRedoManager(&patch.Undo());
        knob.BindValue(Word(&knobValue), 0, 10);
        // Gives the knob a value bubble, so that there is one which could be left on the screen.
        knob.SetupBubble(nullptr, nullptr, nullptr);
        MomentaryButton gate;
        gate.SetValueWord(Word(&gateValue));
        ShowOnScreen();
        knob.setTopLeftPosition(1200, 860);
        gate.setTopLeftPosition(1200, 940);
        gate.AdjustBounds();   // the frame that takes its clicks
        // Added after the racks, the knob and the gate lie on top of them and get the clicks.
        window.addAndMakeVisible(knob);
        window.addAndMakeVisible(gate);
        Mouse mouse(window);

        // Plays a pull without its release: a press, a short drag that sets it going, then a drag
        // over the second jack. The button is still down when it returns.
        const auto pullOver = [&](IOControl* start, IOControl* over) {
            mouse.Press(C(start), Centre(start));
            mouse.Drag(C(start), Centre(start) + juce::Point<float>(6, 6));
            mouse.Drag(C(over), Centre(over));
            // Proves that a cable is in hand. Inside a lambda a failed ASSERT leaves only the
            // lambda, not the test.
            ASSERT_NE(Cables().GetState(), ConnectionHandler::PullState::kIdle);
        };
        switch (c.hold) {
            case Hold::kNewCableOverAnInput: pullOver(JackOf(from, "outSaw"), JackOf(to, "inReset")); break;
            case Hold::kCableTakenOffOverAnInput: pullOver(JackOf(to, "inAmplitude"), JackOf(to, "inReset")); break;
            case Hold::kKnobDrag:
                mouse.Press(knob, {17, 17});
                mouse.Drag(knob, {17, 7});
                // From y = 17 to y = -13 is 30 pixels upwards and ends above the knob's top edge,
                // so the drag is held outside the knob.
                mouse.Drag(knob, {17, -13});
                // Had the value not moved, the later check that the dragged value is kept would
                // prove nothing.
                ASSERT_NE(knobValue, 4.0f);
                break;
            case Hold::kGate:
                mouse.Press(gate, {10, 10});
                ASSERT_EQ(gateValue, MomentaryButton::kGateOn);
                break;
            case Hold::kGateJustLetGo:
                mouse.Press(gate, {10, 10});
                mouse.Release(gate, {10, 10});
                // The release alone must not drop the gate: its fall waits for a tick, and that
                // waiting fall is what this case is about.
                ASSERT_EQ(gateValue, MomentaryButton::kGateOn) << "the gate fell without its ticks";
                break;
            case Hold::kGateTappedByKey:
                // No mouse takes part here, which is why this case expects no gesture to be ended.
                gate.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
                ASSERT_EQ(gateValue, MomentaryButton::kGateOn);
                break;
        }

        // The call under test. It comes while the window, the racks and both controls still exist,
        // and everything below describes what it has to leave behind.
        EXPECT_EQ(kiv::gui::EndMouseGesturesWithin(window), c.gesturesEnded);
        EXPECT_EQ(patch.UndoNames(), c.steps);
        EXPECT_FALSE(patch.Undo().IsPending());
        EXPECT_EQ(Wires().size(), c.wires);
        EXPECT_EQ(Cables().GetState(), ConnectionHandler::PullState::kIdle);
        // Only the drag case may have changed the value; in the other cases it must still be 4.
        EXPECT_EQ(knobValue != 4.0f, c.hold == Hold::kKnobDrag) << "the drag's value is kept";
        EXPECT_FALSE(knob.GetBubble() != nullptr && knob.GetBubble()->isVisible()) << "the value bubble stays";
        // Holds in every row: the three gate cases had the gate open, and the others never opened
        // it.
        EXPECT_EQ(gateValue, 0.0f) << "the gate stays open";
        // The mouse source must not believe that a button is still down, or the next case would
        // begin in the middle of a drag.
        EXPECT_FALSE(juce::Desktop::getInstance().getMainMouseSource().isDragging());
        window.removeFromDesktop();
        window.removeAllChildren();
    }
}

TEST_F(CablesTest, FourEqualModulesConnectAsAGroupOnlyWithShift) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    struct Case {
        bool shift;
        // Wires expected from a single pull: the whole group of four with Shift, only the pulled
        // pair without.
        size_t wires;
    };
    for (const Case c : {Case{true, 4}, Case{false, 1}}) {
        SCOPED_TRACE(c.shift ? "with Shift" : "without Shift");
        DisconnectAll();
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
        patch.Undo().ClearUndoStack();
        std::vector<ModuleGUIPanel*> sources, sinks;
        // The order in which modules are placed is their order in the rack, so sources[i] and
        // sinks[i] are the channels expected to pair up.
        for (int i = 0; i < 4; ++i) sources.push_back(Place(patch.Add("LFO"), 1, {{"outSine"}}));
        for (int i = 0; i < 4; ++i) sinks.push_back(Place(patch.Add("LFO"), 2, {{"inAmplitude"}}));
        ShowOnScreen();
        Mouse mouse(window);

        IOControl* target = JackOf(sinks[0], "inAmplitude");
        // Only the first pair of jacks is touched; the other three cables have to come from the
        // handler's grouping.
        mouse.Pull(JackOf(sources[0], "outSine"), C(target), Centre(target), c.shift ? kShift : juce::ModifierKeys());

        const auto wires = Wires();
        ASSERT_EQ(wires.size(), c.wires);
        // Without Shift the loop checks channel 0 alone.
        for (size_t i = 0; i < c.wires; ++i) {
            // Channel i of the group feeds channel i: the neighbours pair up in rack order.
            const Quorvelander::ConnectionRecord r =
                patch.State().GetIncomingConnection(sinks[i]->GetModule(), "inAmplitude");
            EXPECT_EQ(r.producer, sources[i]->GetModule()) << i;
        }
        // Four connections made by one pull are still one step, so one undo takes back the group.
        EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Connect Wire"});
        window.removeFromDesktop();
        window.removeAllChildren();
    }
}

TEST_F(CablesTest, ShiftTakesTheRestOfAnUnpluggedGroupAlongAndLettingGoPutsItBack) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    std::vector<ModuleGUIPanel*> sources, sinks;
    for (int i = 0; i < 4; ++i) sources.push_back(Place(patch.Add("LFO"), 1, {{"outSine"}}));
    for (int i = 0; i < 4; ++i) sinks.push_back(Place(patch.Add("LFO"), 2, {{"inAmplitude"}}));
    // Channel i feeds channel i, the same pairing a group pull makes.
    for (int i = 0; i < 4; ++i) patch.State().Connect(sources[i]->GetModule(), "outSine", sinks[i]->GetModule(), "inAmplitude");
    racks->ReloadWiresFromPatch();
    ShowOnScreen();
    Mouse mouse(window);

    IOControl* first = JackOf(sinks[0], "inAmplitude");
    // The press alone takes the cable out of the state, before any drag, which brings four wires
    // down to three.
    mouse.Press(C(first), Centre(first));
    EXPECT_EQ(Wires().size(), 3u);   // the pressed cable is in the hand
    mouse.Drag(*racks->GetRack(2), {900, 200}, kShift);
    EXPECT_TRUE(Wires().empty());    // the group follows
    // The same drag without Shift: whether the group follows is decided afresh on every move, not
    // once at the press.
    mouse.Drag(*racks->GetRack(2), {910, 200});
    EXPECT_EQ(Wires().size(), 3u);   // and goes back without Shift
    mouse.Drag(*racks->GetRack(2), {920, 200}, kShift);
    mouse.Release(*racks->GetRack(2), {920, 200}, kShift);

    EXPECT_TRUE(Wires().empty());
    // One step with the plural name. The group that left and came back on the way adds no steps of
    // its own.
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Disconnect Wires"});
    EXPECT_TRUE(Cables().GetCables().empty());
}

TEST_F(CablesTest, APulledGroupShowsItsPreviewAndTheHintAboveTheTarget) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    std::vector<ModuleGUIPanel*> sources, sinks;
    for (int i = 0; i < 4; ++i) sources.push_back(Place(patch.Add("LFO"), 1, {{"outSine", 10, 200}}));
    for (int i = 0; i < 4; ++i) sinks.push_back(Place(patch.Add("LFO"), 2, {{"inAmplitude", 10, 200}}));
    ShowOnScreen();
    Mouse mouse(window);
    IOControl* from = JackOf(sources[0], "outSine");
    IOControl* target = JackOf(sinks[0], "inAmplitude");
    mouse.Press(C(from), Centre(from));
    // The button stays down from here to the release at the end, so the preview can be looked at
    // while the cable is in hand.
    mouse.Drag(C(target), Centre(target) + juce::Point<float>(1, 1));
    mouse.Drag(C(target), Centre(target));

    std::vector<ConnectionHandler::PointPair> points;
    std::vector<ConnectionHandler::JackPair> pairs;
    // The preview offers all four pairs although Shift is not held; Shift matters only on release,
    // as the last check shows.
    EXPECT_TRUE(Cables().CollectWirePairs(points, pairs));
    ASSERT_EQ(pairs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pairs[i].first, JackOf(sources[i], "outSine")) << i;
        EXPECT_EQ(pairs[i].second, JackOf(sinks[i], "inAmplitude")) << i;
    }
    // The repainted area holds every cable of the preview.
    const juce::Rectangle<int> bounds = Cables().GetPulledWireBounds();
    for (const auto& p : points) {
        // A rectangle does not contain its right and bottom edges, so the area has to reach past
        // the outermost cable ends for this to hold.
        EXPECT_TRUE(bounds.contains(p.first.roundToInt())) << p.first.toString();
        EXPECT_TRUE(bounds.contains(p.second.roundToInt())) << p.second.toString();
    }
    // The n-to-n hint stands above the target jack.
    juce::Image image(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
    {
        // The graphics context lives only in this block, so the drawing is complete before the
        // pixels are read.
        juce::Graphics g(image);
        Cables().PaintWires(g);
    }
    const juce::Image hint = LoadImage(ConnectionHandler::kHintNToNImage);
    ASSERT_TRUE(hint.isValid());
    const juce::Point<float> c = Cables().JackCentreInRack(target);
    // The hint is drawn at half its image's size.
    const int hintHeight = juce::roundToInt(hint.getHeight() * 0.5f);
    // The hint's lower edge stands 10 pixels above the jack's centre, and this row is its middle.
    // A hint image 40 pixels high is drawn 20 high and read at 10 + 10 = 20 pixels above the
    // centre.
    const int above = juce::roundToInt(c.y) - 10 - hintHeight / 2;
    // The image starts out transparent, so an alpha over 200 means that something nearly opaque
    // was painted there.
    EXPECT_GT(image.getPixelAt(juce::roundToInt(c.x), above).getAlpha(), 200);

    mouse.Release(C(target), Centre(target));
    EXPECT_EQ(Wires().size(), 1u);   // released without Shift: only the first
}

TEST_F(CablesTest, AConnectionTheSynthStateRefusesLeavesNoCableAndNoStep) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    // A CV output cannot feed a MIDI input.
    Quorvelander::Module* lfo = patch.Add("LFO");
    Quorvelander::Module* keys = patch.Add("MpeMasterMidiToCV");
    ModuleGUIPanel* from = Place(lfo, 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(keys, 1, {{"inMidi"}});
    ShowOnScreen();
    Mouse mouse(window);

    mouse.Pull(JackOf(from, "outSine"), C(JackOf(to, "inMidi")), Centre(JackOf(to, "inMidi")));

    EXPECT_TRUE(Wires().empty());
    // The refused pull may leave neither a finished step nor a pending one, or a later undo would
    // stop at a change that never happened.
    EXPECT_TRUE(patch.UndoNames().empty());
    EXPECT_FALSE(patch.Undo().IsPending());
    EXPECT_TRUE(Cables().GetCables().empty());
    // Both jacks are asked too, as a jack that took itself for connected would offer to remove a
    // cable that does not exist.
    EXPECT_FALSE(JackOf(from, "outSine")->IsConnected());
    EXPECT_FALSE(JackOf(to, "inMidi")->IsConnected());
}

TEST_F(CablesTest, ARefusedConnectKeepsTheCableTheInputHad) {
    Quorvelander::Module* lfo = patch.Add("LFO");
    Quorvelander::Module* keys = patch.Add("MpeMasterMidiToCV");
    Quorvelander::Module* target = patch.Add("LFO");
    ModuleGUIPanel* a = Place(lfo, 1, {{"outSine"}});
    // One page with both a MIDI input and a CV output serves as the refused target first and as
    // the replacing source later.
    ModuleGUIPanel* k = Place(keys, 1, {{"inMidi", 10, 40}, {"outGate", 10, 100}});
    ModuleGUIPanel* t = Place(target, 1, {{"inAmplitude"}});
    ASSERT_TRUE(Cables().Connect(JackOf(a, "outSine"), JackOf(t, "inAmplitude")));

    // A MIDI input cannot take the CV cable: the input keeps what it had.
    EXPECT_FALSE(Cables().Connect(JackOf(a, "outSine"), JackOf(k, "inMidi")));
    // The refusal must not cost the output its existing cable, neither in the table nor in its
    // count.
    EXPECT_EQ(Cables().GetCables().size(), 1u);
    EXPECT_EQ(Cables().GetProducerCount(JackOf(a, "outSine")), 1u);
    // A CV output can: it replaces the cable.
    EXPECT_TRUE(Cables().Connect(JackOf(k, "outGate"), JackOf(t, "inAmplitude")));
    EXPECT_EQ(Cables().GetProducerOf(JackOf(t, "inAmplitude")), JackOf(k, "outGate"));
    // An input holds one cable, so the new one pushes the old one out and the first output's count
    // falls from 1 to 0.
    EXPECT_EQ(Cables().GetProducerCount(JackOf(a, "outSine")), 0u);
    ASSERT_EQ(Wires().size(), 1u);
    EXPECT_EQ(Wires()[0].producer, keys);
}

// ---- Jack clicks and quick connect ---------------------------------------------------------------------

TEST_F(CablesTest, DoubleClickOnAFreeGateInputConnectsTheGateOnItsLeftInOneStep) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    Quorvelander::Module* keys = patch.Add("MpeMasterMidiToCV");
    Quorvelander::Module* adsr = patch.Add("ADSRv2");
    // The keyboard is placed first and so stands left of the envelope, where quick connect
    // searches.
    Place(keys, 1, {{"outGate"}});
    ModuleGUIPanel* env = Place(adsr, 1, {{"inGate", 10, 40, 0, {{"", "outGate"}, {"", "outLongGate"}}}});
    ShowOnScreen();
    Mouse mouse(window);

    IOControl* gate = JackOf(env, "inGate");
    mouse.DoubleClick(C(gate), Centre(gate));

    ASSERT_EQ(Wires().size(), 1u);
    EXPECT_EQ(Wires()[0].producer, keys);
    EXPECT_EQ(Wires()[0].output, "outGate");
    EXPECT_EQ(Wires()[0].consumer, adsr);
    // Finding the source and connecting it is one step, named like a cable pulled by hand.
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Connect Wire"});
    EXPECT_FALSE(patch.Undo().IsPending());
    EXPECT_TRUE(gate->IsConnected());

    // Double-clicking the connected input removes its cable.
    mouse.DoubleClick(C(gate), Centre(gate));
    EXPECT_TRUE(Wires().empty());
    // The second double click adds a step of its own and does not undo the first.
    EXPECT_EQ(patch.UndoNames(), (std::vector<std::string>{"Connect Wire", "Disconnect Wire"}));
}

TEST_F(CablesTest, QuickConnectSearchesLeftThenTheTopRack) {
    struct Case {
        const char* what;
        int jackRack;              // rack of the module with the free input
        // The table fixes the threshold: with two panels in rack 0 its gate is used, with a single
        // one it is not.
        int topRackPanels;         // gate sources in rack 0
        bool sourceLeftInOwnRack;
        bool expectConnected;
    };
    const Case cases[] = {
        {"nearest on the left", 1, 0, true, true},
        {"rack 0 with two panels", 2, 2, false, true},
        {"rack 0 with a single panel", 2, 1, false, false},
        {"nothing on the left", 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisconnectAll();
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
        patch.Undo().ClearUndoStack();
        std::vector<Quorvelander::Module*> sources;
        // Sources are collected in the order they are placed, so the last one is the rightmost of
        // the rack searched and the one expected to win.
        for (int i = 0; i < c.topRackPanels; ++i) {
            sources.push_back(patch.Add("MpeMasterMidiToCV"));
            Place(sources.back(), 0, {{"outGate", 10, 20}}, 80, 130);
        }
        // Placed before the envelope and therefore on its left.
        if (c.sourceLeftInOwnRack) {
            sources.push_back(patch.Add("MpeMasterMidiToCV"));
            Place(sources.back(), c.jackRack, {{"outGate"}});
        }
        Quorvelander::Module* adsr = patch.Add("ADSRv2");
        ModuleGUIPanel* env = Place(adsr, c.jackRack, {{"inGate", 10, 40, 0, {{"", "outGate"}}}});
        // A source right of the jack is never a candidate.
        Place(patch.Add("MpeMasterMidiToCV"), c.jackRack, {{"outGate"}});

        // Called on the jack directly, so the search is tested without a mouse or a display.
        JackOf(env, "inGate")->QuickConnect("");

        if (c.expectConnected) {
            ASSERT_EQ(Wires().size(), 1u);
            // The nearest: the rightmost panel of the rack searched.
            EXPECT_EQ(Wires()[0].producer, sources.back());
            EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Connect Wire"});
        } else {
            EXPECT_TRUE(Wires().empty());
            EXPECT_TRUE(patch.UndoNames().empty());
        }
    }
}

TEST_F(CablesTest, QuickConnectInsideAPendingStepAddsNoStepOfItsOwn) {
    Quorvelander::Module* keys = patch.Add("MpeMasterMidiToCV");
    Quorvelander::Module* adsr = patch.Add("ADSRv2");
    Place(keys, 1, {{"outGate"}});
    ModuleGUIPanel* env = Place(adsr, 1, {{"inGate", 10, 40, 0, {{"MpeMasterMidiToCV", "outGate"}}}});
    // An outer step is open already, so the quick connect has to join it and must neither close it
    // nor start another.
    patch.Undo().BeginFullPatchCommand("Outer");
    JackOf(env, "inGate")->QuickConnect("");
    // Still pending: the connection did not finish the step that its caller opened.
    EXPECT_TRUE(patch.Undo().IsPending());
    patch.Undo().FinalizeFullPatchCommand("", "");
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Outer"});
    EXPECT_EQ(Wires().size(), 1u);
}

TEST_F(CablesTest, JackLinksNameTheJackAndKeepTheFirstJackOfAKey) {
    Quorvelander::Module* lfo = patch.Add("LFO");
    // The first and third jacks share one key, inAmplitude with index 0. The second differs only
    // in its index, 3, and so has a key of its own.
    ModuleGUIPanel* frame = Place(lfo, 1, {{"inAmplitude", 10, 40, 0}, {"inAmplitude", 10, 80, 3},
                                           {"inAmplitude", 10, 120, 0}, {"outSine", 10, 160}});
    const auto& jacks = frame->GetCurrentPage()->GetControls();
    ASSERT_EQ(jacks.size(), 4u);
    // GetControls lists the jacks in the order the page added them, which is the order of the
    // specs.
    auto* first = dynamic_cast<IOControl*>(jacks[0]);
    auto* third = dynamic_cast<IOControl*>(jacks[2]);
    // Index 0 leaves the name bare; any other index is appended after a colon, as the next check
    // shows for 3.
    EXPECT_EQ(first->GetIOName(), "inAmplitude");
    EXPECT_EQ(dynamic_cast<IOControl*>(jacks[1])->GetIOName(), "inAmplitude:3");
    // The jack linked first keeps the key, and a later jack on the same input does not take it
    // over.
    EXPECT_EQ(Cables().FindInputJack(lfo, "inAmplitude", 0), first);
    EXPECT_NE(Cables().FindInputJack(lfo, "inAmplitude", 0), third);

    // Linking an output after an input makes the jack an output only.
    third->LinkToOutput("outTriangle");
    EXPECT_TRUE(third->IsOutput());
    EXPECT_FALSE(third->IsInput());
    // Output jacks keep no quick-connect rules; unknown module types are refused.
    third->AddQuickConnectRule("", "outGate");
    EXPECT_TRUE(third->GetQuickConnectRules().empty());
    // The type is checked when the rule is added, so a misspelt type never gets as far as a
    // search.
    first->AddQuickConnectRule("NoSuchModuleType", "outGate");
    EXPECT_TRUE(first->GetQuickConnectRules().empty());
}

TEST_F(CablesTest, AJackOutsideARackCannotLinkOrPull) {
    Jack loose(14);
    EXPECT_EQ(loose.GetJackCentre(), juce::Point<float>(7.0f, 7.0f));
    // The centre follows from the diameter of 14 and not from the component's size, otherwise it
    // would move to 15.
    loose.setSize(30, 30);
    EXPECT_EQ(loose.GetJackCentre(), juce::Point<float>(7.0f, 7.0f));
    EXPECT_THROW(loose.LinkToInput("inGate", 0), std::runtime_error);
    EXPECT_THROW(loose.LinkToOutput("outGate"), std::runtime_error);
    // A press on it reports and goes on: nothing leaves the mouse handler.
    const juce::Time now = juce::Time::getCurrentTime();
    // Built by hand because the jack is in no window: a left press at its centre, one click, not
    // dragged, with the jack as both the event's and the original component.
    const juce::MouseEvent press(juce::Desktop::getInstance().getMainMouseSource(), {7, 7},
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0, 0, 0, 0, &loose,
                                 &loose, now, {7, 7}, now, 1, false);
    EXPECT_NO_THROW(loose.mouseDown(press));
}

TEST_F(CablesTest, APressOnAnUnlinkedJackReportsAndLeavesNoStepOpen) {
    Quorvelander::Module* lfo = patch.Add("LFO");
    ModuleGUIPanel* frame = Place(lfo, 1, {{"outSine"}});
    auto* unlinked = new Jack(kJackDiameter);   // given the handler and module, never linked
    unlinked->setTopLeftPosition(10, 200);
    // Adding the jack to a page gives it what it needs for a pull except a link, and that is the
    // case tested here.
    frame->GetCurrentPage()->AddControl(unlinked, true, true);
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::MouseEvent press(juce::Desktop::getInstance().getMainMouseSource(), {7, 7},
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0, 0, 0, 0, unlinked,
                                 unlinked, now, {7, 7}, now, 1, false);
    // Only the press runs between the two capture calls, so the text can come from nowhere else.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(unlinked->mouseDown(press));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("trying to pull from a jack not linked to the module"), std::string::npos) << printed;
    // The press must be given up before a pull begins; a pull half begun would show here as a
    // state other than idle, or below as a pending step.
    EXPECT_EQ(Cables().GetState(), ConnectionHandler::PullState::kIdle);
    EXPECT_FALSE(patch.Undo().IsPending());
    EXPECT_TRUE(patch.UndoNames().empty());
}

TEST_F(CablesTest, ARightClickNeverPullsACable) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    Quorvelander::Module* lfo = patch.Add("LFO");
    ModuleGUIPanel* frame = Place(lfo, 1, {{"outSine"}});
    ShowOnScreen();
    Mouse mouse(window);
    // Played through the window's peer, so the jack itself has to tell the buttons apart.
    mouse.RightClick(C(JackOf(frame, "outSine")), Centre(JackOf(frame, "outSine")));
    EXPECT_EQ(Cables().GetState(), ConnectionHandler::PullState::kIdle);
    EXPECT_FALSE(patch.Undo().IsPending());
    EXPECT_TRUE(patch.UndoNames().empty());
}

TEST_F(CablesTest, TheJackMenuOfAPanelThatWentAwayDoesNothing) {
    Quorvelander::Module* lfo = patch.Add("LFO");
    Quorvelander::Module* target = patch.Add("LFO");
    ModuleGUIPanel* from = Place(lfo, 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(target, 1, {{"inAmplitude"}});
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude")));
    // Both completions are made while their jacks live and are called after those jacks are gone,
    // so they must not rely on a plain pointer to them.
    const std::function<void(int)> whileOpen = JackOf(to, "inAmplitude")->MakeJackMenuCompletion();
    const std::function<void(int)> alsoGone = JackOf(from, "outSine")->MakeJackMenuCompletion();

    // The racks are rebuilt while the menu is open (an undo or a load does that); the late choice
    // finds no jack and changes nothing.
    racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
    whileOpen(IOControl::kDeleteCableItem);
    EXPECT_EQ(Wires().size(), 1u);
    EXPECT_TRUE(patch.UndoNames().empty());

    // A menu whose jack lives carries the choice out as one step.
    ModuleGUIPanel* again = Place(lfo, 1, {{"outSine"}});
    Place(target, 1, {{"inAmplitude"}});
    JackOf(again, "outSine")->MakeJackMenuCompletion()(IOControl::kDeleteCableItem);
    EXPECT_TRUE(Wires().empty());
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Disconnect Wire"});
    // By now a new jack stands for the same module and output. The old completion must not act on
    // it, and the undo list stays as it was.
    alsoGone(IOControl::kDeleteCableItem);
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Disconnect Wire"});
}

// The installed panels of the module types, made by the module factory from their definitions.
class InstalledPanelCablesTest : public CablesTest {
protected:
    static void SetUpTestSuite() {
        // A static SetUpTestSuite hides the one of the base class, and gtest calls only the most
        // derived, so the base's set-up has to be called here.
        CablesTest::SetUpTestSuite();
        RegisterInstalledPanelTypes();
    }
    // Counterpart of Place for real panels: the factory picks the page by the module's type name,
    // and the frame then goes last in the rack.
    ModuleGUIPanel* PlaceInstalled(Quorvelander::Module* module, int rack) {
        // The cast gives null both when the factory makes nothing and when it makes something
        // other than a frame.
        auto* frame = dynamic_cast<ModuleGUIPanel*>(
            Quorvelander::ModuleFactory::GetInstance().CreateModuleGUI(module->GetTypeName(), racks.get(), module));
        EXPECT_NE(frame, nullptr) << module->GetTypeName();
        // A failed frame is not passed on to the rack; callers get the null and assert on it.
        if (frame) EXPECT_TRUE(racks->AddToRack(frame, rack, 1000, false));
        return frame;
    }

private:
    // As a member it is in place before the test body starts and stays until after TearDown.
    ScopedDefinitionFolder installedFolder_{InstalledDefinitionFolder()};
};

TEST_F(InstalledPanelCablesTest, DoubleClickOnTheEnvelopesFreeGateTakesTheKeyboardsGate) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    Quorvelander::Module* keys = patch.Add("MpeMasterMidiToCV");
    Quorvelander::Module* adsr = patch.Add("ADSRv2");
    ASSERT_NE(PlaceInstalled(keys, 1), nullptr);
    ModuleGUIPanel* env = PlaceInstalled(adsr, 1);
    ASSERT_NE(env, nullptr);
    ShowOnScreen();
    Mouse mouse(window);

    // The test gives this jack no rules: they come with the installed page, so a definition that
    // lost them fails here.
    IOControl* gate = JackOf(env, "inGate");
    ASSERT_NE(gate, nullptr);
    mouse.DoubleClick(C(gate), Centre(gate));

    const auto wires = Wires();
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires[0].producer, keys);
    EXPECT_EQ(wires[0].output, "outGate");
    EXPECT_EQ(wires[0].consumer, adsr);
    EXPECT_EQ(wires[0].input, "inGate");
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Connect Wire"});
    EXPECT_TRUE(gate->IsConnected());
}

// ---- Tables ------------------------------------------------------------------------------------------

TEST_F(CablesTest, CablesFollowThePatchAndSkipIgnoredOrUnknownJacks) {
    Quorvelander::Module* lfo = patch.Add("LFO");
    Quorvelander::Module* shown = patch.Add("LFO");
    Quorvelander::Module* hidden = patch.Add("LFO");
    Quorvelander::Module* internal = patch.Add("LFO");
    // The tag has to be set before the reload, which is when wires become cables.
    internal->PropertyTags().insert(ConnectionHandler::kIgnoredTag);
    ModuleGUIPanel* from = Place(lfo, 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(shown, 1, {{"inAmplitude"}});
    // The module has a panel but no jacks, so its wire has a consumer without a place to plug in.
    Place(hidden, 1, {});
    patch.State().Connect(lfo, "outSine", shown, "inAmplitude");
    patch.State().Connect(lfo, "outSine", hidden, "inAmplitude");     // no jack links it
    patch.State().Connect(lfo, "outSine", internal, "inAmplitude");   // tagged: never a cable

    testing::internal::CaptureStderr();
    racks->ReloadWiresFromPatch();
    const std::string printed = testing::internal::GetCapturedStderr();

    // The state holds three wires from the one output, and only the wire with a jack at both ends
    // becomes a cable.
    EXPECT_EQ(Cables().GetCables().size(), 1u);
    EXPECT_EQ(Cables().GetProducerOf(JackOf(to, "inAmplitude")), JackOf(from, "outSine"));
    // The count covers the cables on show, so it is 1 and not 3.
    EXPECT_EQ(Cables().GetProducerCount(JackOf(from, "outSine")), 1u);
    EXPECT_NE(printed.find("ConnectionHandler::ReloadWiresFromPatch: failed to find consumer for input inAmplitude\n"),
              std::string::npos);
    // Exactly one line was printed, so the wire to the tagged module was passed over without a
    // report.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST_F(CablesTest, DeletingAModuleWithCablesLeavesNoDanglingJack) {
    Quorvelander::Module* lfo = patch.Add("LFO");
    Quorvelander::Module* target = patch.Add("LFO");
    ModuleGUIPanel* from = Place(lfo, 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(target, 1, {{"inAmplitude"}, {"inReset", 10, 100}});
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude")));
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inReset")));
    // After this call from and its jacks are gone and must not be used; to stays and is asked
    // about its own side.
    racks->DeleteModule(from, false);
    EXPECT_TRUE(Cables().GetCables().empty());
    EXPECT_FALSE(JackOf(to, "inAmplitude")->IsConnected());
    // Painting after the deletion touches only live jacks.
    juce::Image image(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
    juce::Graphics g(image);
    Cables().PaintWires(g);
}

// ---- Drawing ----------------------------------------------------------------------------------------

class CableDrawingTest : public CablesTest {
protected:
    // Paints onto a transparent image as large as the rack system, so every pixel that is not
    // transparent came from PaintWires. Painting also brings the plugs and the cable layer up to
    // date, so tests paint before they read GetPlugs or GetWireLayer.
    juce::Image PaintCables() {
        juce::Image image(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
        juce::Graphics g(image);
        Cables().PaintWires(g);
        return image;
    }
};

TEST_F(CableDrawingTest, ALevelCableSagsHalfWayToItsControlPoint) {
    struct Case {
        int aboveBottom;   // jack centres above the rack system's bottom
        // With level ends the middle of the curve hangs half as low as its control point: 25 means
        // a control point 50 below the jacks, 13 means 26. The cable nearer the bottom sags less.
        float sag;         // lowest point of the curve below the jacks
    };
    for (const Case c : {Case{100, 25.0f}, Case{30, 13.0f}}) {
        SCOPED_TRACE(c.aboveBottom);
        DisconnectAll();
        racks = std::make_unique<RackSystem>(&patch.State(), 4, 1600, &patch.Undo());
        // A fully opaque cable lets the scan below find its edge by an alpha over one half.
        Cables().SetWireAlpha(1.0f);
        Rack* bottom = racks->GetRack(3);
        // Turns a height measured from the system's bottom into one on the page, by taking off the
        // rack's own offset and the panel's offset in the rack.
        const int centreInPage = racks->getHeight() - c.aboveBottom - bottom->getY() - Rack::kPanelTop;
        // Jacks are placed by their top-left corner, so a centre at 200 means a jack at 200 - 7 =
        // 193.
        const int jackY = centreInPage - kJackDiameter / 2;
        ModuleGUIPanel* from = Place(patch.Add("LFO"), 3, {{"outSine", 10, jackY}}, 80, 340);
        Place(patch.Add("LFO"), 3, {{"inAmplitude", 10, jackY}}, 80, 340);
        // The second panel was placed last, so it is the last in the rack's list.
        ModuleGUIPanel* to = racks->GetRackPanels(3).back();
        IOControl* out = JackOf(from, "outSine");
        IOControl* in = JackOf(to, "inAmplitude");
        ASSERT_TRUE(Cables().Connect(out, in));

        const juce::Image image = PaintCables();
        const juce::Point<float> a = Cables().JackCentreInRack(out), b = Cables().JackCentreInRack(in);
        // Confirms the conversion above; if the jack were off by a few pixels, the sag would be
        // measured from the wrong height.
        ASSERT_FLOAT_EQ(a.y, float(racks->getHeight() - c.aboveBottom));
        // The opaque body's lowest row, less half the outline's width, is the curve's lowest point.
        const int x = juce::roundToInt((a.x + b.x) / 2);
        // It stays -1 if no row is opaque, which the assertion after the loop catches.
        int lowest = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getAlpha() > 128) lowest = y;
        ASSERT_GE(lowest, 0);
        // Adding 0.5 goes to the middle of the pixel row and 5.25 / 2 = 2.625 is half the outline.
        // With jacks at y = 900 and a lowest row of 927 this gives 927.5 - 2.625 - 900 = 24.9,
        // within 1.5 of 25.
        EXPECT_NEAR(float(lowest) + 0.5f - 5.25f / 2 - a.y, c.sag, 1.5f);
    }
}

TEST_F(CableDrawingTest, TwoCablesFromOneOutputShareOnePlug) {
    ModuleGUIPanel* from = Place(patch.Add("LFO"), 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(patch.Add("LFO"), 1, {{"inAmplitude"}, {"inReset", 10, 100}});
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude")));
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inReset")));
    // The image is not needed; the plugs are read after a paint because that is what lays them
    // out.
    PaintCables();
    const auto& plugs = Cables().GetPlugs();
    // Two cables have four ends, but the shared output end counts once: one producer plug and two
    // input plugs.
    ASSERT_EQ(plugs.size(), 3u);
    const auto producers = std::count_if(plugs.begin(), plugs.end(), [](const auto& p) { return p.second.producer; });
    EXPECT_EQ(producers, 1);
    for (const auto& p : plugs)
        if (p.second.producer) EXPECT_EQ(p.second.centre, Cables().JackCentreInRack(JackOf(from, "outSine")));
}

TEST_F(CableDrawingTest, AtAlphaZeroOnlyThePlugsAreDrawn) {
    // One jack is at y = 40 and the other at 200, far more apart than the 24-pixel plug boxes, so
    // a visible cable must show outside them.
    ModuleGUIPanel* from = Place(patch.Add("LFO"), 1, {{"outSine", 10, 40}});
    ModuleGUIPanel* to = Place(patch.Add("LFO"), 1, {{"inAmplitude", 10, 200}});
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude")));
    struct Case {
        float alpha;
        bool cableBetween;
    };
    for (const Case c : {Case{0.0f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(c.alpha);
        Cables().SetWireAlpha(c.alpha);
        const juce::Image image = PaintCables();
        std::vector<juce::Rectangle<int>> plugAreas;
        // A 24 by 24 box round each plug's centre counts as the plug; whatever is painted
        // elsewhere is taken for cable.
        for (const auto& p : Cables().GetPlugs())
            plugAreas.push_back(juce::Rectangle<float>(p.second.centre.x - 12, p.second.centre.y - 12, 24, 24)
                                    .getSmallestIntegerContainer());
        ASSERT_EQ(plugAreas.size(), 2u);
        int inPlugs = 0, outside = 0;
        // The scan stops at x = 400, which covers both 80-wide panels at the left of the rack.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < 400; ++x) {
                // The faintest pixel counts, so at alpha zero not even a soft edge of the cable
                // may remain.
                if (image.getPixelAt(x, y).getAlpha() == 0) continue;
                const bool inPlug = std::any_of(plugAreas.begin(), plugAreas.end(),
                                                [&](const juce::Rectangle<int>& r) { return r.contains(x, y); });
                // The conditional picks the counter itself, and the increment then applies to the
                // one picked.
                ++(inPlug ? inPlugs : outside);
            }
        // Checked at both alphas: the plugs do not fade with the cables.
        EXPECT_GT(inPlugs, 100);
        EXPECT_EQ(outside > 0, c.cableBetween) << outside;
    }
}

// Racks without cables paint nothing over the panels and keep no cable layer; the layer comes with
// the first cable and goes with the last, leaving no trace of it on the next paint.
TEST_F(CableDrawingTest, TheCableLayerExistsOnlyWhileThereAreCables) {
    ModuleGUIPanel* from = Place(patch.Add("LFO"), 1, {{"outSine", 10, 40}});
    ModuleGUIPanel* to = Place(patch.Add("LFO"), 1, {{"inAmplitude", 10, 200}});
    const auto paintedPixels = [](const juce::Image& image) {
        int count = 0;
        // A pixel counts as painted as soon as it is not fully transparent; the comparison adds 1
        // or 0.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) count += image.getPixelAt(x, y).getAlpha() != 0;
        return count;
    };
    const struct {
        const char* patch;
        // The steps run in order on one rack, each changing what the step before left, so rows
        // cannot be swapped or dropped freely.
        std::function<void()> change;
        bool layer;
    } steps[] = {
        {"no cable", [] {}, false},
        {"one cable", [&] { ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude"))); }, true},
        {"its last cable gone", [&] { Cables().DisconnectAllFrom(JackOf(from, "outSine")); }, false},
        {"a cable again", [&] { ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude"))); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.patch);
        step.change();
        const juce::Image image = PaintCables();
        // Read after the paint, because that is when the layer is made or dropped.
        EXPECT_EQ(Cables().GetWireLayer().isValid(), step.layer);
        EXPECT_EQ(paintedPixels(image) > 0, step.layer);
    }
}

TEST_F(CableDrawingTest, TheCableLayerIsOneDoubleResolutionImageRedrawnOnlyWhenCablesChange) {
    ModuleGUIPanel* from = Place(patch.Add("LFO"), 1, {{"outSine"}});
    ModuleGUIPanel* to = Place(patch.Add("LFO"), 1, {{"inAmplitude"}, {"inReset", 10, 100}});
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inAmplitude")));
    PaintCables();
    // An Image is a counted handle on its pixels. Holding it keeps them alive, so a new layer
    // could not land at the same address and pass for the old one in the comparison below.
    const juce::Image first = Cables().GetWireLayer();
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.getWidth(), 2 * racks->getWidth());
    EXPECT_EQ(first.getHeight(), 2 * racks->getHeight());
    // The layer is twice the racks' size each way, and 2 * 0.5 brings it back to their size when
    // it is drawn.
    EXPECT_DOUBLE_EQ(double(first.getProperties()->getWithDefault("scaling", 0.0)), 0.5);
    const juce::Colour before = first.getPixelAt(0, 0);
    // A paint with no change in between, then a new cable and another paint: neither may replace
    // the layer.
    PaintCables();
    ASSERT_TRUE(Cables().Connect(JackOf(from, "outSine"), JackOf(to, "inReset")));
    PaintCables();
    // The same pixels are cleared and drawn again: no second layer.
    EXPECT_TRUE(Cables().GetWireLayer().getPixelData() == first.getPixelData());
    // No cable reaches the layer's corner, so it must be transparent and not filled with a
    // background.
    EXPECT_EQ(before.getAlpha(), 0);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
