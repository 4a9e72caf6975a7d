// The host's side of the editor's edits of host-linked controls, through the VST2 plug-in object
// and a host that logs every parameter callback: each way the user changes such a control (a
// drag, a double-click reset, a switch's click, an undo, a redo) reaches the host inside
// beginEdit and endEdit, on the editor's thread, and getParameter then answers what plays; a load
// from the editor asks the host to read its parameters again; what the host does itself (its
// setParameter, its restore) never comes back to it. The knobs and switches are driven with the
// mouse events their components get. Skips without a display.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/automation_handler.h"
#include "core/document.h"
#include "core/synth.h"
#include "gui/kiv_gui_thread.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "tests/plugin/editor_test_instance.h"
#include "tools/vst2_host/editor_window.h"

namespace {

using namespace editortest;

// Host parameters of the synth's fixed modules.
constexpr VstInt32 kOutputGain1 = 4;     // Output, channel 1 gain (a knob)
constexpr VstInt32 kDistortionOn = 16;   // Effects, distortion switch (an LED)

// What the host was told, as text ("begin 4", "automate 4 0.63", "end 4", "updateDisplay"), and
// whether each came on the editor's message thread.
struct HostLog {
    std::mutex mutex;
    std::vector<std::string> told;
    bool offMessageThread = false;

    void Add(const std::string& what) {
        const juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
        std::lock_guard<std::mutex> guard(mutex);
        told.push_back(what);
        if (!messages || !messages->isThisTheMessageThread()) offMessageThread = true;
    }
    // The calls so far, a run of automate calls of one parameter as its last one; clears the log.
    std::vector<std::string> Take(bool* offThread = nullptr) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> runs;
        for (const std::string& t : told) {
            const bool automate = t.rfind("automate ", 0) == 0;
            const std::string parameter = automate ? t.substr(0, t.rfind(' ')) : std::string();
            if (automate && !runs.empty() && runs.back().rfind(parameter + " ", 0) == 0)
                runs.back() = t;
            else
                runs.push_back(t);
        }
        if (offThread) *offThread = offMessageThread;
        told.clear();
        offMessageThread = false;
        return runs;
    }
};
HostLog gHost;

std::string Value(float v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", double(v));
    return text;
}

VstIntPtr LoggingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case audioMasterAutomate:
            gHost.Add("automate " + std::to_string(index) + " " + Value(opt));
            return 0;
        case audioMasterBeginEdit:
            gHost.Add("begin " + std::to_string(index));
            return 1;
        case audioMasterEndEdit:
            gHost.Add("end " + std::to_string(index));
            return 1;
        case audioMasterUpdateDisplay:
            gHost.Add("updateDisplay");
            return 1;
        default:
            return HostCallback(effect, opcode, index, value, ptr, opt);
    }
}

// A left-button event on a component, with a click count (2: a double-click's second press).
juce::MouseEvent Mouse(juce::Component& c, float x, float y, int clicks, bool down = true) {
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::ModifierKeys mods(down ? juce::ModifierKeys::leftButtonModifier : 0);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, now, {x, y}, now, clicks, false);
}

class HostEdits : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Screen::Available()) GTEST_SKIP() << "no display";
        const std::string library = QV_SYNTH_LIBRARY;
        instance.emplace(library.substr(0, library.size() - 3) + " Data/support.lua", &LoggingHost);
        const ERect rect = instance->Rect();
        ASSERT_TRUE(window.Create(rect.right, rect.bottom, nullptr));
        ASSERT_EQ(instance->Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
        synth = dynamic_cast<Quorvelander::Synth*>(instance->Kernel()->GetEngine());
        ASSERT_NE(synth, nullptr);
        ASSERT_TRUE(LinkedControlsShow());
        gHost.Take();
    }
    void TearDown() override {
        if (instance) instance->Dispatch(effEditClose);
        instance.reset();
        gHost.Take();
    }

    // Message thread: a control of a fixed module's panel in the running document, or null.
    template <class Control>
    Control* Find(const char* type, const char* name) {
        auto* panel = dynamic_cast<QuorvelanderGUI::ModuleGUIPanel*>(synth->GetRunningDocument()->FindTopRackModulePanel(type));
        QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr;
        // Its links to the host parameters are made by the page's first tick.
        if (!page || page->GetAutomatedControls().empty()) return nullptr;
        return dynamic_cast<Control*>(page->GetControl(name));
    }
    QuorvelanderGUI::Knob* Gain() { return Find<QuorvelanderGUI::Knob>("StereoAudioOut", "inChannelGain1"); }
    QuorvelanderGUI::Led* Distortion() { return Find<QuorvelanderGUI::Led>("Effects", "inDistortionOn"); }
    // Waits until the running document's panels show the two controls, linked (an undo may have
    // built a new document).
    bool LinkedControlsShow() {
        return WaitFor([&] {
            window.Pump();
            bool found = false;
            kiv::gui::CallOnMessageThread([&] { found = Gain() && Distortion(); });
            return found;
        });
    }
    // Runs the action on the editor's message thread, as the user's input would.
    void OnMessageThread(const std::function<void()>& action) { kiv::gui::CallOnMessageThread(action); }

    // What plays: the running patch's value of the host parameter.
    float Playing(VstInt32 index) {
        float value = -1.0f;
        OnMessageThread([&] { value = float(synth->GetRunningDocument()->GetAutomationHandler().GetParameterValue(index)); });
        return value;
    }
    float HostReads(VstInt32 index) { return instance->effect->getParameter(instance->effect, index); }
    std::string Saved() {
        void* data = nullptr;
        const VstIntPtr size = instance->Dispatch(effGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
    }

    std::optional<Instance> instance;
    EditorWindow window;
    Quorvelander::Synth* synth = nullptr;
};

// Every way the editor changes a host-linked control, one after the other on one instance: each
// reaches the host as one gesture of its parameter (begin, its automation, end), on the editor's
// thread; afterwards the host reads what plays, which the action changed. The editor's knobs take
// no wheel and no typed value.
TEST_F(HostEdits, EveryEditorChangeOfALinkedControlReachesTheHostAsOneGesture) {
    struct Way {
        const char* name;
        VstInt32 parameter;
        std::function<void()> act;   // on the message thread
    };
    auto drag = [this] {
        QuorvelanderGUI::Knob* k = Gain();
        ASSERT_NE(k, nullptr);
        k->mouseDown(Mouse(*k, 14, 14, 1));
        for (int y = 10; y >= -26; y -= 4) k->mouseDrag(Mouse(*k, 14, float(y), 1));
        k->mouseUp(Mouse(*k, 14, -26, 1, false));
    };
    auto reset = [this] {
        QuorvelanderGUI::Knob* k = Gain();
        ASSERT_NE(k, nullptr);
        k->mouseDown(Mouse(*k, 14, 14, 1));
        k->mouseUp(Mouse(*k, 14, 14, 1, false));
        k->mouseDown(Mouse(*k, 14, 14, 2));
        k->mouseUp(Mouse(*k, 14, 14, 2, false));
    };
    auto click = [this] {
        QuorvelanderGUI::Led* led = Distortion();
        ASSERT_NE(led, nullptr);
        led->mouseDown(Mouse(*led, 5, 5, 1));
        led->mouseUp(Mouse(*led, 5, 5, 1, false));
    };
    auto undo = [this] { EXPECT_EQ(instance->LuaText("package.loaded.app.undo()"), "true"); };
    auto redo = [this] { EXPECT_EQ(instance->LuaText("package.loaded.app.redo()"), "true"); };
    const Way ways[] = {
        {"drag", kOutputGain1, drag},
        {"double-click reset", kOutputGain1, reset},
        {"undo of the reset (in place)", kOutputGain1, undo},
        {"redo of the reset", kOutputGain1, redo},
        {"switch click", kDistortionOn, click},
        {"undo of the switch (a new document)", kDistortionOn, undo},
        {"redo of the switch", kDistortionOn, redo},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(LinkedControlsShow());
        const float before = Playing(way.parameter);
        ASSERT_EQ(HostReads(way.parameter), before);
        OnMessageThread(way.act);
        const float after = Playing(way.parameter);
        EXPECT_NE(after, before) << "the action changed nothing";
        bool offThread = true;
        const std::string p = std::to_string(way.parameter);
        EXPECT_EQ(gHost.Take(&offThread),
                  (std::vector<std::string>{"begin " + p, "automate " + p + " " + Value(after), "end " + p}));
        EXPECT_FALSE(offThread) << "the host was called from another thread than the editor's";
        EXPECT_EQ(HostReads(way.parameter), after);
    }
}

// The case: a drag from 0.50, then Undo: the host hears the way back, reads 0.50, and the
// saved patch holds it; Redo brings the drag's value back to all three.
TEST_F(HostEdits, AfterUndoAndRedoTheHostReadsWhatPlaysAndTheSaveHoldsIt) {
    const float start = Playing(kOutputGain1);
    OnMessageThread([&] {
        QuorvelanderGUI::Knob* k = Gain();
        ASSERT_NE(k, nullptr);
        k->mouseDown(Mouse(*k, 14, 14, 1));
        for (int y = 11; y >= -16; y -= 3) k->mouseDrag(Mouse(*k, 14, float(y), 1));
        k->mouseUp(Mouse(*k, 14, -16, 1, false));
    });
    const float dragged = Playing(kOutputGain1);
    ASSERT_NE(dragged, start);
    const std::string draggedPatch = Saved();
    gHost.Take();

    OnMessageThread([&] { instance->LuaText("package.loaded.app.undo()"); });
    EXPECT_EQ(instance->LuaText("package.loaded.app.undoStatus()"),
              "Nothing to undo      Redo: Move Knob   (Ctrl+Shift+Z)");
    EXPECT_EQ(gHost.Take(), (std::vector<std::string>{"begin 4", "automate 4 " + Value(start), "end 4"}));
    EXPECT_EQ(HostReads(kOutputGain1), start);
    EXPECT_NE(Saved(), draggedPatch);

    OnMessageThread([&] { instance->LuaText("package.loaded.app.redo()"); });
    EXPECT_EQ(gHost.Take(), (std::vector<std::string>{"begin 4", "automate 4 " + Value(dragged), "end 4"}));
    EXPECT_EQ(HostReads(kOutputGain1), dragged);
    EXPECT_EQ(Saved(), draggedPatch);
}

// A patch loaded from the editor: the host reads its values and is told to read them again, with
// no edit. The host's own restore and its own setParameter are never told back to it.
TEST_F(HostEdits, ALoadIsAnnouncedAndTheHostsOwnChangesAreNeverEchoed) {
    const std::string opened = Saved();
    const float start = Playing(kOutputGain1);
    OnMessageThread([&] {
        QuorvelanderGUI::Knob* k = Gain();
        ASSERT_NE(k, nullptr);
        k->mouseDown(Mouse(*k, 14, 14, 1));
        for (int y = 11; y >= -16; y -= 3) k->mouseDrag(Mouse(*k, 14, float(y), 1));
        k->mouseUp(Mouse(*k, 14, -16, 1, false));
    });
    const float dragged = Playing(kOutputGain1);
    ASSERT_NE(dragged, start);
    const std::string path = ::testing::TempDir() + "host-edits-dragged.qvpatch";
    {
        std::ofstream file(path, std::ios::binary);
        file << Saved();
    }
    OnMessageThread([&] { instance->LuaText("package.loaded.app.undo()"); });
    ASSERT_EQ(HostReads(kOutputGain1), start);
    gHost.Take();

    struct Case {
        const char* name;
        std::function<void()> act;
        float value;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"the editor's load",
         [&] { OnMessageThread([&] { EXPECT_EQ(instance->LuaText("(package.loaded.app.loadPatchFile('" + path + "'))"), "true"); }); },
         dragged, {"updateDisplay"}},
        {"the host's restore",
         [&] { ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(opened.size()), (void*)opened.data()), VstIntPtr(opened.size())); },
         start, {"updateDisplay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(LinkedControlsShow());
        EXPECT_EQ(Playing(kOutputGain1), c.value);
        EXPECT_EQ(HostReads(kOutputGain1), c.value);
        EXPECT_EQ(gHost.Take(), c.told);
    }

    // The host automates: the patch plays it and the knob shows it, and the host hears nothing.
    instance->effect->setParameter(instance->effect, kOutputGain1, 0.25f);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    ASSERT_TRUE(WaitFor([&] {
        instance->effect->processReplacing(instance->effect, nullptr, outputs, 256);
        window.Pump();
        bool shown = false;
        OnMessageThread([&] {
            QuorvelanderGUI::Knob* k = Gain();
            const Quorvelander::AutomationHandler& h = synth->GetRunningDocument()->GetAutomationHandler();
            shown = k && float(h.GetParameterValue(kOutputGain1)) == 0.25f && float(k->GetValue()) == k->GetValueWord().Load();
        });
        return shown;
    })) << "the host's value never reached the knob";
    EXPECT_EQ(Playing(kOutputGain1), 0.25f);
    EXPECT_EQ(HostReads(kOutputGain1), 0.25f);
    EXPECT_EQ(gHost.Take(), std::vector<std::string>{});
}

}  // namespace
