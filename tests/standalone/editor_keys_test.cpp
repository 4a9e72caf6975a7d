// The standalone's window and the keyboard, driven by input the X server makes itself (XTest)
// under a window manager: the editor takes the keys without a click as the window first shows and
// after the Setup dialog closes (by its Close button or by Escape), and Escape closes the Load and
// Save dialogs without a choice; and after a device change made in the Setup dialog with clicks,
// one click on its Close button closes it. Keys are pressed with the pointer off the editor: they
// then reach only the window that has the keyboard focus, as when the user's hand is on the
// keyboard alone.
// Skipped without a display, XTest or the window manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "gui/kiv_gui_imp.h"
#include "gui/kiv_window_owner.h"
#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/vst2/platform2_vst_plugin.h"
#include "product_common/vst2/platform2_vst_plugin_editor.h"
#include "standalone/kiv_editor_keyboard.h"
#include "standalone/kiv_setup_menu.h"
#include "support/message_loop.h"
#include "support/test_support.h"
#include "support/x11_input_rig.h"
#include "tests/standalone/standalone_rig.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);
extern char** environ;

namespace standalonetest {
namespace {

using testsupport::FakeInput;
using testsupport::WindowManager;

unsigned long NativeWindow(juce::Component& c) {
    juce::ComponentPeer* peer = c.getPeer();
    return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

// Acts in a modal window once it shows and has the keyboard, from a timer of the message thread: a
// dialog that runs a loop of its own (the file dialogs) holds the test's thread, which is the
// message thread, until the dialog closes, so an act that came too soon and closed nothing would
// hold it for good. The keyboard is the dialog's when the X server gives it the window and the
// framework's focus has come inside it too (or is nowhere, when keys go to the window itself): a
// loaded machine can bring the second a while after the first.
class ActInModal : private juce::Timer {
public:
    // `ready`, when given, is what the act needs in the dialog besides the keyboard.
    ActInModal(FakeInput& input, std::string title, std::function<void(juce::Component& dialog)> act,
               std::function<bool(juce::Component& dialog)> ready = {})
        : input_(input), title_(std::move(title)), act_(std::move(act)), ready_(std::move(ready)) {
        startTimer(kPollMilliseconds);
    }
    ~ActInModal() override { stopTimer(); }
    // Whether the dialog showed with the keyboard and was acted in.
    bool Acted() const { return acted_; }
    // What the last look found, for a failure's message.
    const std::string& Seen() const { return seen_; }

private:
    static constexpr int kPollMilliseconds = 10;
    void timerCallback() override {
        if (acted_ || gaveUp_) return;
        juce::Component* modal = juce::Component::getCurrentlyModalComponent();
        // A broken build's dialog that never gets the keyboard is closed, so that the test fails
        // with what was seen instead of waiting inside the dialog's loop for good.
        if (std::chrono::steady_clock::now() > deadline_) {
            gaveUp_ = true;
            seen_ += " (given up)";
            if (modal != nullptr && modal->getName().toStdString() == title_) modal->exitModalState(0);
            return;
        }
        if (modal == nullptr || !modal->isShowing() || modal->getName().toStdString() != title_) {
            seen_ = modal == nullptr ? "no modal window" : "the modal window " + modal->getName().toStdString() +
                                                               (modal->isShowing() ? " shown" : " not shown");
            return;
        }
        const unsigned long window = NativeWindow(*modal);
        if (window == 0 || !input_.FocusIsWithin(window)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s shown as window 0x%lx; the keyboard is with window 0x%lx", title_.c_str(),
                          window, input_.FocusWindow());
            seen_ = text;
            return;
        }
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused != nullptr && focused != modal && !modal->isParentOf(focused)) {
            seen_ = title_ + " has the X keyboard; the framework's focus is still on " + focused->getName().toStdString() +
                    " (" + typeid(*focused).name() + ") outside it";
            return;
        }
        if (ready_ && !ready_(*modal)) {
            seen_ = title_ + " has the keyboard; what the act needs in it is not there yet";
            return;
        }
        acted_ = true;
        act_(*modal);
    }

    FakeInput& input_;
    std::string title_;
    std::function<void(juce::Component&)> act_;
    std::function<bool(juce::Component&)> ready_;
    bool acted_ = false;
    bool gaveUp_ = false;
    std::string seen_ = "nothing yet";
    const std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(testsupport::kRealInputWaitSeconds);
};

// What happened around a step, in order and with times, for a failure's message: clicks as the
// framework got them, the modal windows and where the framework and the X server had them, the
// lists' state and the framework's focus.
class Trail : private juce::Timer, private juce::MouseListener, private juce::ComponentListener {
public:
    Trail(FakeInput& input, std::function<std::string()> extra) : input_(input), extra_(std::move(extra)) {
        juce::Desktop::getInstance().addGlobalMouseListener(this);
        startTimer(1);
    }
    ~Trail() override {
        stopTimer();
        for (auto& c : watchedAlive_)
            if (c != nullptr) c->removeComponentListener(this);
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
    }
    void Note(const std::string& what) { Add(what); }
    static std::string Hex(unsigned long value) {
        char text[24];
        std::snprintf(text, sizeof text, "%lx", value);
        return text;
    }
    std::string Text() {
        Look();
        std::string all;
        for (const std::string& line : lines_) all += "\n  " + line;
        return all;
    }

private:
    void timerCallback() override { Look(); }
    void Look() {
        std::string now;
        auto* manager = juce::ModalComponentManager::getInstance();
        for (int i = 0; i < manager->getNumModalComponents(); ++i) {
            juce::Component* m = manager->getModalComponent(i);
            int x = 0, y = 0;
            const unsigned long w = NativeWindow(*m);
            if (w != 0) input_.ToScreen(w, &x, &y);
            if (m->getName() == "Setup" && watched_.insert(m).second) {
                m->addComponentListener(this);
                watchedAlive_.emplace_back(m);
            }
            now += std::string(i ? " | " : "") + typeid(*m).name() + " \"" + m->getName().toStdString() + "\" framework " +
                   m->getScreenBounds().toString().toStdString() + " X 0x" + Hex(w) + " " + std::to_string(x) + "," +
                   std::to_string(y) + (input_.IsMappedOnScreen(w) ? "" : " unmapped") +
                   (m->isShowing() ? "" : " hidden");
        }
        juce::Component* f = juce::Component::getCurrentlyFocusedComponent();
        now += std::string("; focus ") + (f ? typeid(*f).name() : "none") +
               (juce::Process::isForegroundProcess() ? "" : " (not foreground)");
        if (extra_) now += "; " + extra_();
        if (now != last_) Add(last_ = now);
    }
    void Add(const std::string& what) {
        char t[32];
        std::snprintf(t, sizeof t, "%u ms: ", juce::Time::getMillisecondCounter() - start_);
        lines_.push_back(t + what);
        if (lines_.size() > 400) lines_.erase(lines_.begin());
    }
    void Mouse(const char* what, const juce::MouseEvent& e) {
        Add(std::string(what) + " at " + e.getScreenPosition().toString().toStdString() + " on " +
            typeid(*e.eventComponent).name() + " \"" + e.eventComponent->getName().toStdString() + "\"" +
            (e.eventComponent->isCurrentlyBlockedByAnotherModalComponent() ? " (blocked)" : ""));
    }
    void componentMovedOrResized(juce::Component& c, bool moved, bool resized) override {
        Add("Setup moved " + std::to_string(moved) + " resized " + std::to_string(resized) + " to " +
            c.getScreenBounds().toString().toStdString());
    }
    void mouseDown(const juce::MouseEvent& e) override { Mouse("down", e); }
    void mouseUp(const juce::MouseEvent& e) override { Mouse("up", e); }

    FakeInput& input_;
    std::function<std::string()> extra_;
    std::vector<std::string> lines_;
    std::set<juce::Component*> watched_;
    std::vector<juce::Component::SafePointer<juce::Component>> watchedAlive_;
    std::string last_;
    const juce::uint32 start_ = juce::Time::getMillisecondCounter();
};

bool NoModalNamed(const std::string& title) {
    for (int i = 0; i < juce::ModalComponentManager::getInstance()->getNumModalComponents(); ++i)
        if (juce::ModalComponentManager::getInstance()->getModalComponent(i)->getName().toStdString() == title)
            return false;
    return true;
}

// The program's window with the synth's editor in it, shown under the window manager, with a
// device running (no Setup dialog of its own at start).
class StandaloneKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HasDisplay()) GTEST_SKIP() << "no display";
        if (!input_.Available()) GTEST_SKIP() << "the X server has no XTest";
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "the desktop's own file dialog would stand in for the framework's";
        std::string why;
        manager_ = WindowManager::Start(&why);
        if (!manager_) GTEST_SKIP() << why;
        folder_ = FreshFolder("keys");
        home_ = std::make_unique<ScopedHome>(folder_.getFullPathName().toStdString());
        MainContentComponent::Options options;
        options.entry = &VSTPluginMain;
        options.settingsPath = folder_.getChildFile("Standalone Settings.json").getFullPathName().toStdString();
        // A second type without devices: choosing it leaves no device open.
        options.addDeviceTypes = [](juce::AudioDeviceManager& manager) {
            AddFakeTypes(manager);
            manager.addAudioDeviceType(std::make_unique<EmptyDeviceType>());
        };
        component_ = std::make_unique<MainContentComponent>(std::move(options));
        // As the program makes its window.
        window_ = std::make_unique<juce::DocumentWindow>("Quorvelander DT-5 keys", juce::Colours::black,
                                                         juce::DocumentWindow::closeButton, true);
        window_->setUsingNativeTitleBar(true);
        window_->setResizable(false, false);
        window_->setContentNonOwned(component_.get(), true);
        ASSERT_TRUE(component_->openHostedPlugIn());
        window_->centreWithSize(window_->getWidth(), window_->getHeight());
        // The pointer rests off the window before it shows.
        PointerOffTheWindow();
        window_->setVisible(true);
        ASSERT_TRUE(Pump([&] { return Main() != nullptr && input_.FocusIsWithin(NativeWindow(*window_)); }))
            << "the window manager never gave the window the keyboard";
    }

    void TearDown() override {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        testsupport::PumpPendingMessages();
        if (window_) window_->clearContentComponent();
        component_.reset();
        window_.reset();
        testsupport::PumpPendingMessages();
    }

    // HOME for the dialogs' first folder, restored after the test.
    struct ScopedHome {
        explicit ScopedHome(const std::string& home) {
            if (const char* old = std::getenv("HOME")) old_ = old;
            ::setenv("HOME", home.c_str(), 1);
        }
        ~ScopedHome() { ::setenv("HOME", old_.c_str(), 1); }
        std::string old_;
    };

    // Runs the message loop until the condition holds, within the real-input bound.
    static bool Pump(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testsupport::kRealInputWaitSeconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        return true;
    }

    Platform2VSTPlugIn* PlugIn() { return static_cast<Platform2VSTPlugIn*>(AudioEffect::fromAeffect(component_->Effect())); }
    kiv::LuaComponent* Main() {
        auto* editor = static_cast<Platform2VSTPlugInEditor*>(PlugIn()->getEditor());
        KivGUIImp* root = editor && editor->GUIKernel() ? editor->GUIKernel()->Root() : nullptr;
        kiv::LuaComponent* main = root ? root->MainComponent() : nullptr;
        return main && main->isShowing() ? main : nullptr;
    }
    std::string Lua(const std::string& expression) {
        auto* kernel = PlugIn()->GetKernel();
        const LuaChunkResult r =
            LuaRunChunkLocked({kernel->GetLuaState(), kernel->GetLuaLock()}, "return tostring(" + expression + ")");
        return r.failed || r.values.empty() ? "<error>" : r.values[0].text;
    }
    int UndoSteps() { return std::atoi(Lua("#quorvelanderSynth.undoRedoManager:GetUndoItemList()").c_str()); }

    // The screen point at the middle of a zone of the app window ("setup", "load").
    juce::Point<int> Zone(const std::string& id) {
        const std::string text = Lua("(function() local x, y, w, h = package.loaded.app.zoneBounds('" + id +
                                     "') if not x then return '' end return math.floor(x + w / 2) .. ' ' .. "
                                     "math.floor(y + h / 2) end)()");
        int x = 0, y = 0;
        juce::Component* editor = kiv::standalone::EmbeddedWindowIn(*window_);
        if (std::sscanf(text.c_str(), "%d %d", &x, &y) != 2 || Main() == nullptr || editor == nullptr) return {};
        return OnScreen(*editor, editor->getLocalPoint(Main(), juce::Point<int>(x, y)));
    }

    // Clicks the middle of a zone of the app window once the framework has the pointer there,
    // over the editor: a window the window manager is still placing or that is not taking
    // pointer events yet would otherwise lose the click. False when that never came about.
    bool ClickZone(const std::string& id) {
        juce::Point<int> zone, at;
        int moves = 0;
        const bool over = Pump([&] {
            zone = Zone(id);
            if (zone == juce::Point<int>()) return false;
            at = MoveNear(zone, moves++);
            juce::Component* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
            kiv::LuaComponent* main = Main();
            zoneSeen_ = "zone at " + std::to_string(zone.x) + "," + std::to_string(zone.y) + ", under the pointer " +
                        (under ? typeid(*under).name() + (" \"" + under->getName().toStdString() + "\"") : "nothing") +
                        (main ? "" : ", no editor") + "; " + KeyboardNow() + "; " + Geometry();
            return main != nullptr && under != nullptr && (under == main || main->isParentOf(under)) &&
                   Zone(id) == zone;
        });
        if (over) input_.Click(at.x, at.y);
        return over;
    }
    // What ClickZone's last look found, for a failure's message.
    std::string zoneSeen_ = "no zone";

    // Where the program's window and the editor's own window lie, as the framework and the X server
    // see them.
    std::string Geometry() {
        juce::Component* editor = kiv::standalone::EmbeddedWindowIn(*window_);
        std::string text = "program window " + window_->getScreenBounds().toString().toStdString();
        if (!editor) return text + ", no editor window";
        int x = 0, y = 0;
        input_.ToScreen(NativeWindow(*editor), &x, &y);
        return text + ", editor window " + editor->getScreenBounds().toString().toStdString() + " (X origin " +
               std::to_string(x) + "," + std::to_string(y) + ", showing " + (editor->isShowing() ? "yes" : "no") +
               ", main " + (Main() ? Main()->getBounds().toString().toStdString() : "none") + ", X window 0x" +
               Hex(NativeWindow(*editor)) + (input_.IsMappedOnScreen(NativeWindow(*editor)) ? " viewable" : " not viewable") +
               "; program X window 0x" + Hex(NativeWindow(*window_)) + "; under the pointer X window 0x" +
               Hex(input_.WindowUnderPointer()) + ")";
    }
    static std::string Hex(unsigned long value) {
        char text[24];
        std::snprintf(text, sizeof text, "%lx", value);
        return text;
    }

    // Moves the pointer onto the point, or the pixel to its right on every other call: a move onto
    // where the pointer already is makes no motion event, and a window that was mapped or placed
    // under a still pointer may never have been told the pointer is over it.
    juce::Point<int> MoveNear(juce::Point<int> p, int moves) {
        const juce::Point<int> at(p.x + (moves & 1), p.y);
        input_.MoveTo(at.x, at.y);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return at;
    }

    // Clicks the middle of a part of a window of ours once the framework has the pointer over that
    // part: a window that the window manager is still placing, or that does not take the pointer
    // yet, would lose a click sent to where it is about to be.
    // The window must also stand where the framework last heard it was: until the window manager
    // has told it where it placed the window, the window may still move from under the pointer.
    // `also`, when given, is what else the click waits for.
    bool ClickOver(juce::Component& window, juce::Component& part, const std::function<bool()>& also = {}) {
        juce::Point<int> at;
        int moves = 0;
        const bool over = Pump([&] {
            at = MoveNear(OnScreen(window, window.getLocalPoint(&part, part.getLocalBounds().getCentre())), moves++);
            juce::Component* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
            return under != nullptr && (under == &part || part.isParentOf(under)) && Settled(window) &&
                   (!also || also());
        });
        if (over) input_.Click(at.x, at.y);
        lastClick_ = at;
        return over;
    }
    juce::Point<int> lastClick_;

    // Whether the window is mapped where the framework has it (its top-left, as the X server has it).
    bool Settled(juce::Component& window) {
        const unsigned long native = NativeWindow(window);
        return native != 0 && input_.IsMappedOnScreen(native) &&
               OnScreen(window, juce::Point<int>()) == window.getScreenPosition();
    }

    // A point of a window of ours on the screen, as the X server places the window.
    juce::Point<int> OnScreen(juce::Component& window, juce::Point<int> p) {
        input_.ToScreen(NativeWindow(window), &p.x, &p.y);
        return p;
    }

    // The pointer to a corner of the screen that the window does not cover.
    void PointerOffTheWindow() {
        const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        const juce::Rectangle<int> covered = window_->getScreenBounds().expanded(40);
        for (const juce::Point<int> corner : {screen.getTopLeft(), screen.getBottomRight() - juce::Point<int>(1, 1),
                                              screen.getTopRight() - juce::Point<int>(1, 0)}) {
            if (covered.contains(corner)) continue;
            input_.MoveTo(corner.x, corner.y);
            return;
        }
        ADD_FAILURE() << "the window covers every corner of the screen";
    }

    // Waits until the window manager has made the program's window the active one (until then it
    // may still move the keyboard to the window's frame, and keys sent meanwhile reach no window
    // of ours), the keyboard is with the editor's own window inside it, where the keys reach it
    // whatever the pointer does, and the framework has given it to a component of the editor.
    bool KeyboardWithTheEditor() {
        return Pump([&] {
            juce::Component* editor = kiv::standalone::EmbeddedWindowIn(*window_);
            juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
            return editor != nullptr && input_.ActiveWindow() == NativeWindow(*window_) &&
                   input_.FocusIsWithin(NativeWindow(*editor)) && focused != nullptr &&
                   (focused == editor || editor->isParentOf(focused));
        });
    }

    // The key chord, then Escape in the file dialog it opens: true when the dialog showed with
    // the keyboard and closed again.
    ::testing::AssertionResult OpenAndEscape(const std::vector<std::string>& chord, const std::string& title) {
        ActInModal escape(input_, title, [&](juce::Component&) { input_.Chord({"Escape"}); });
        input_.Chord(chord);
        if (!Pump([&] { return escape.Acted(); }))
            return ::testing::AssertionFailure() << "no " << title << " with the keyboard: " << escape.Seen() << "; "
                                                 << KeyboardNow();
        if (!Pump([&] { return NoModalNamed(title) && input_.FindWindowNamed(title) == 0; }))
            return ::testing::AssertionFailure() << "Escape left " << title << " open";
        return ::testing::AssertionSuccess();
    }

    // Where the framework's keyboard is, for a failure's message.
    std::string KeyboardNow() {
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        juce::Component* modal = juce::Component::getCurrentlyModalComponent();
        char x[80];
        std::snprintf(x, sizeof x, "; X focus 0x%lx", input_.FocusWindow());
        return std::string("focused ") + (focused ? typeid(*focused).name() : "none") + ", modal " +
               (modal ? modal->getName().toStdString() + " " + typeid(*modal).name() : "none") + x;
    }

    FakeInput input_;
    std::unique_ptr<WindowManager> manager_;
    juce::File folder_;
    std::unique_ptr<ScopedHome> home_;
    std::unique_ptr<MainContentComponent> component_;
    std::unique_ptr<juce::DocumentWindow> window_;
};

// Started, no click: Ctrl+O opens the Load dialog, Escape closes it with nothing loaded, and Ctrl+S
// then opens the Save dialog, which Escape closes with nothing written.
TEST_F(StandaloneKeys, AtStartCtrlOOpensTheLoadDialogAndEscapeClosesTheFileDialogs) {
    const std::string title = Lua("package.loaded.app.title()");
    ASSERT_TRUE(KeyboardWithTheEditor()) << "the window kept the keyboard from the editor";
    EXPECT_TRUE(OpenAndEscape({"Control_L", "o"}, "Load Patch")) << "Ctrl+O did not open the Load dialog, or Escape left it open";
    EXPECT_TRUE(KeyboardWithTheEditor());
    EXPECT_TRUE(OpenAndEscape({"Control_L", "s"}, "Save Patch")) << "Ctrl+S after the Load dialog, then Escape";
    EXPECT_EQ(Lua("package.loaded.app.title()"), title);
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_TRUE(folder_.findChildFiles(juce::File::findFiles, false, "*.qvpatch").isEmpty()) << "Escape saved a file";
}

// Two modules added, Setup opened by its button and closed (by Close, by Escape): Ctrl+Z twice,
// with the pointer off the window, takes both back.
TEST_F(StandaloneKeys, AfterSetupClosesCtrlZUndoes) {
    struct Case {
        const char* how;
        std::function<void(juce::Component& dialog)> close;
    };
    const Case cases[] = {
        // Once the framework has the pointer over Close where the dialog stands for good.
        {"Close",
         [&](juce::Component& dialog) {
             kiv::SetupMenu* panel = nullptr;
             if (auto* window = dynamic_cast<juce::DialogWindow*>(&dialog))
                 panel = dynamic_cast<kiv::SetupMenu*>(window->getContentComponent());
             ASSERT_NE(panel, nullptr);
             ASSERT_TRUE(ClickOver(dialog, panel->CloseButton())) << "the pointer never came over Close";
         }},
        {"Escape", [&](juce::Component&) { input_.Chord({"Escape"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const int before = UndoSteps();
        Lua("package.loaded.app.addModule('ADSRv2')");
        Lua("package.loaded.app.addModule('ADSRv2')");
        ASSERT_EQ(UndoSteps(), before + 2);

        juce::Component::SafePointer<juce::Component> dialog;
        ActInModal shown(input_, "Setup", [&](juce::Component& d) { dialog = &d; });
        ASSERT_TRUE(ClickZone("setup")) << "the pointer never came over the app window's Setup zone: " << zoneSeen_;
        ASSERT_TRUE(Pump([&] { return shown.Acted(); })) << "the Setup dialog never had the keyboard: " << shown.Seen();
        ASSERT_NE(dialog.getComponent(), nullptr);
        c.close(*dialog);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Pump([&] { return NoModalNamed("Setup") && input_.FindWindowNamed("Setup") == 0; }))
            << "the Setup dialog stayed open";
        PointerOffTheWindow();

        ASSERT_TRUE(KeyboardWithTheEditor()) << "the keyboard did not come back to the editor";
        for (int step = 1; step <= 2; ++step) {
            input_.Chord({"Control_L", "z"});
            EXPECT_TRUE(Pump([&] { return UndoSteps() == before + 2 - step; })) << "Ctrl+Z number " << step;
        }
    }
    // What the user sees, to look at: the window after the last undo.
    const std::string shot = ::testing::TempDir() + "standalone-undone-after-setup.png";
    juce::ChildProcess shooter;
    ASSERT_TRUE(shooter.start(juce::StringArray{QV_WINDOW_SHOT, window_->getName(), juce::String(shot), "20000", "300"}));
    EXPECT_TRUE(Pump([&] { return !shooter.isRunning(); }));
    EXPECT_EQ(shooter.getExitCode(), 0u) << shooter.readAllProcessOutput();
}

// Setup opened by its button, one of its lists opened by a click and another entry clicked (the
// device changes and the panel fills itself again): one click on Close then closes the dialog,
// and the change left no second Setup dialog behind it.
TEST_F(StandaloneKeys, AfterADeviceChangeOneClickOnCloseClosesSetup) {
    constexpr juce::uint32 kMenuIgnoresReleasesMilliseconds = 300;
    struct Case {
        const char* what;
        std::function<juce::ComboBox&(kiv::SetupMenu&)> box;
        std::function<bool()> changed;   // the device as the new entry makes it
    };
    juce::AudioDeviceManager& devices = component_->GetDeviceManager();
    auto device = [&devices] { return devices.getCurrentAudioDevice(); };
    const Case cases[] = {
        {"Audio Output", [](kiv::SetupMenu& p) -> juce::ComboBox& { return p.OutputDeviceBox(); },
         [&] { return device() != nullptr && device()->isOpen() && device()->getName() == "Fake 5"; }},
        {"Sample Rate", [](kiv::SetupMenu& p) -> juce::ComboBox& { return p.SampleRateBox(); },
         [&] { return device() != nullptr && device()->isOpen() && device()->getCurrentSampleRate() == 48000.0; }},
        {"Buffer Size", [](kiv::SetupMenu& p) -> juce::ComboBox& { return p.BufferSizeBox(); },
         [&] { return device() != nullptr && device()->isOpen() && device()->getCurrentBufferSizeSamples() == 512; }},
        // No device opens: the dialog the user is in says so, and no other opens over it.
        {"Audio Device", [](kiv::SetupMenu& p) -> juce::ComboBox& { return p.DeviceTypeBox(); },
         [&] { return devices.getCurrentAudioDeviceType() == "Empty" && device() == nullptr; }},
    };
    const juce::String entries[] = {"Fake 5", "48000", "512", "Empty"};
    ASSERT_TRUE(device() != nullptr && device()->getName() == "Fake 4" && device()->getCurrentSampleRate() == 44100.0 &&
                device()->getCurrentBufferSizeSamples() == 256)
        << "the fake devices' first choices changed";
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const juce::String entry = entries[index++];
        juce::Component::SafePointer<juce::Component> dialog;
        kiv::SetupMenu* panelSeen = nullptr;
        Trail trail(input_, [&] {
            std::string text = "X pointer over 0x" + Hex(input_.WindowUnderPointer());
            if (panelSeen && dialog)
                for (juce::ComboBox* b : {&panelSeen->DeviceTypeBox(), &panelSeen->OutputDeviceBox(),
                                          &panelSeen->SampleRateBox(), &panelSeen->BufferSizeBox()})
                    text += std::string(", ") + (b->isPopupActive() ? "open" : "closed") + " " + b->getText().toStdString();
            return text;
        });
        // Where the X server shows it once it has the keyboard: it stays there (a window the
        // framework moved after it showed took the clicks aimed at it to the window below).
        juce::Point<int> shownAt;
        ActInModal shown(input_, "Setup", [&](juce::Component& d) {
            dialog = &d;
            shownAt = OnScreen(d, {});
        });
        ASSERT_TRUE(ClickZone("setup")) << "the pointer never came over the app window's Setup zone: " << zoneSeen_;
        ASSERT_TRUE(Pump([&] { return shown.Acted(); })) << "the Setup dialog never had the keyboard: " << shown.Seen();
        kiv::SetupMenu* panel = nullptr;
        if (auto* window = dynamic_cast<juce::DialogWindow*>(dialog.getComponent()))
            panel = dynamic_cast<kiv::SetupMenu*>(window->getContentComponent());
        ASSERT_NE(panel, nullptr);
        panelSeen = panel;
        juce::ComboBox& box = c.box(*panel);

        // The list opens on a click and shows the entry.
        ASSERT_TRUE(ClickOver(*dialog, box)) << "the pointer never came over the list's box";
        trail.Note("clicked the box at " + lastClick_.toString().toStdString());
        juce::Component* menu = nullptr;
        bool everActive = false;
        int lastChildren = -1;
        ASSERT_TRUE(Pump([&] {
            menu = juce::Component::getCurrentlyModalComponent();
            everActive = everActive || box.isPopupActive();
            if (menu != nullptr && menu != dialog.getComponent()) lastChildren = menu->getNumChildComponents();
            return box.isPopupActive() && menu != nullptr && menu != dialog.getComponent() && menu->isShowing() &&
                   menu->getNumChildComponents() == box.getNumItems();
        })) << "the list never opened: popup " << (box.isPopupActive() ? "active" : "not active") << ", ever active "
            << everActive << ", items " << box.getNumItems() << ", menu children " << lastChildren << ", box enabled "
            << box.isEnabled() << ", foreground " << juce::Process::isForegroundProcess() << ", under X pointer 0x" << std::hex
            << input_.WindowUnderPointer() << ", dialog 0x" << NativeWindow(*dialog) << std::dec << "; " << KeyboardNow()
            << "; " << Geometry() << "; dialog at " << dialog->getScreenBounds().toString() << ", box at "
            << box.getScreenBounds().toString() << ", under the framework's pointer "
            << (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse()
                    ? typeid(*juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse()).name()
                    : "nothing")
            << trail.Text();
        int row = -1;
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText(i) == entry) row = i;
        ASSERT_GE(row, 0) << "no entry " << entry;
        // As a hand does: onto the entry, then the click, with the list still open. The list takes
        // no release in its first quarter second (a press that opened it, released over it,
        // chooses nothing).
        juce::Component& item = *menu->getChildComponent(row);
        const juce::uint32 seen = juce::Time::getMillisecondCounter();
        const bool entryClicked = ClickOver(*menu, item, [&] {
            return juce::Time::getMillisecondCounter() > seen + kMenuIgnoresReleasesMilliseconds && box.isPopupActive() &&
                   juce::Component::getCurrentlyModalComponent() == menu;
        });
        ASSERT_TRUE(entryClicked) << "the pointer never came over the entry " << entry << " in the open list"
                                  << trail.Text();
        const juce::Point<int> entryAt = lastClick_;
        trail.Note("clicked the entry at " + entryAt.toString().toStdString());
        ASSERT_TRUE(Pump([&] { return !box.isPopupActive() && c.changed() && box.getText() == entry; }))
            << "choosing " << entry << " did not change the device: list " << (box.isPopupActive() ? "open" : "closed")
            << ", box " << box.getText() << "; " << KeyboardNow() << trail.Text();

        // One click on Close; the dialog goes and none is left behind it.
        EXPECT_EQ(OnScreen(*dialog, {}), shownAt) << "the Setup dialog moved after it showed" << trail.Text();
        ASSERT_TRUE(ClickOver(*dialog, panel->CloseButton())) << "the pointer never came over Close";
        trail.Note("clicked Close at " + lastClick_.toString().toStdString());
        ASSERT_TRUE(Pump([&] { return NoModalNamed("Setup") && input_.FindWindowNamed("Setup") == 0; }))
            << "one click on Close left a Setup dialog open (" << (dialog ? "the first one" : "a later one") << "): "
            << KeyboardNow() << trail.Text();
        panelSeen = nullptr;
        PointerOffTheWindow();
    }
}

// Where a dialog of the editor stands, as the X server has it: centred on the editor (or kept on
// the screen), and marked as the program window's own.
::testing::AssertionResult StandsOver(juce::Component& dialog, juce::Component& editor, unsigned long programWindow,
                                      testsupport::FakeInput& input) {
    int dx = dialog.getWidth() / 2, dy = dialog.getHeight() / 2, ex = editor.getWidth() / 2, ey = editor.getHeight() / 2;
    input.ToScreen(NativeWindow(dialog), &dx, &dy);
    input.ToScreen(NativeWindow(editor), &ex, &ey);
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const juce::Rectangle<int> placed(dx - dialog.getWidth() / 2, dy - dialog.getHeight() / 2, dialog.getWidth(),
                                      dialog.getHeight());
    const unsigned long owner = kiv::gui::TransientForOf(dialog);
    if (std::abs(dx - ex) > 2 || std::abs(dy - ey) > 2 || !screen.contains(placed) || owner != programWindow)
        return ::testing::AssertionFailure() << dialog.getName() << " centred at " << dx << "," << dy << " ("
                                             << placed.toString() << "), the editor at " << ex << "," << ey
                                             << "; transient for 0x" << std::hex << owner << ", the program's window 0x"
                                             << programWindow;
    return ::testing::AssertionSuccess();
}

// With edits not saved, Ctrl+O asks whether to save them first: a name typed at once ("n...") is
// no answer, and Return saves (the Save dialog opens; Escape there keeps the edits). The question
// and the file dialogs open centred on the editor, with the program's window moved off the
// screen's middle, and are marked as its own. Then a whole path typed into the Load dialog's name
// field loads the file with one Return.
TEST_F(StandaloneKeys, QuestionsTakeNoLetterAndDialogsStandOverTheEditor) {
    const std::string target = folder_.getChildFile("Target.qvpatch").getFullPathName().toStdString();
    ASSERT_EQ(Lua("select(1, package.loaded.app.savePatchFile('" + target + "'))"), "true");
    window_->setTopLeftPosition(8, 40);
    ASSERT_TRUE(Pump([&] {
        int x = 0, y = 0;
        input_.ToScreen(NativeWindow(*window_), &x, &y);
        return x < 100 && y < 120;
    })) << "the window manager kept the window where it was: " << Geometry();
    Lua("package.loaded.app.addModule('ADSRv2')");
    const int steps = UndoSteps();
    ASSERT_EQ(Lua("package.loaded.app.title()"), "Target (edited)");
    juce::Component* editor = kiv::standalone::EmbeddedWindowIn(*window_);
    ASSERT_NE(editor, nullptr);
    const unsigned long program = NativeWindow(*window_);

    ::testing::AssertionResult questionPlaced = ::testing::AssertionFailure() << "not looked at";
    ::testing::AssertionResult savePlaced = ::testing::AssertionFailure() << "not looked at";
    bool question = false;
    std::string saveDialog = "none";
    ActInModal ask(input_, "Load Patch", [&](juce::Component& dialog) {
        question = dynamic_cast<juce::AlertWindow*>(&dialog) != nullptr;
        questionPlaced = StandsOver(dialog, *editor, program, input_);
        input_.Type("new");
        input_.Chord({"Return"});
    });
    ActInModal save(input_, "Save Patch", [&](juce::Component& dialog) {
        saveDialog = typeid(dialog).name();
        savePlaced = StandsOver(dialog, *editor, program, input_);
        input_.Chord({"Escape"});
    });
    ASSERT_TRUE(KeyboardWithTheEditor());
    input_.Chord({"Control_L", "o"});
    ASSERT_TRUE(Pump([&] { return ask.Acted(); })) << "no question with the keyboard: " << ask.Seen();
    ASSERT_TRUE(question) << "Ctrl+O with edits did not ask first";
    EXPECT_TRUE(questionPlaced);
    ASSERT_TRUE(Pump([&] { return save.Acted(); })) << "Return did not open the Save dialog: " << save.Seen() << "; "
                                                    << KeyboardNow();
    EXPECT_NE(saveDialog.find("FileDialogWindow"), std::string::npos) << saveDialog;
    EXPECT_TRUE(savePlaced);
    ASSERT_TRUE(Pump([&] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    EXPECT_EQ(UndoSteps(), steps) << "the edits went";
    EXPECT_EQ(Lua("package.loaded.app.title()"), "Target (edited)");

    // Saved elsewhere (the question does not come), then the whole path and one Return.
    ASSERT_EQ(Lua("select(1, package.loaded.app.savePatchFile('" +
                  folder_.getChildFile("Other.qvpatch").getFullPathName().toStdString() + "'))"),
              "true");
    ::testing::AssertionResult loadPlaced = ::testing::AssertionFailure() << "not looked at";
    std::string typedInto = "nothing";
    // The name field has the framework's focus as the dialog opens.
    const auto nameField = [](juce::Component& dialog) {
        auto* field = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
        return field != nullptr && dialog.isParentOf(field) ? field : nullptr;
    };
    ActInModal load(
        input_, "Load Patch",
        [&](juce::Component& dialog) {
            loadPlaced = StandsOver(dialog, *editor, program, input_);
            juce::TextEditor* field = nameField(dialog);
            typedInto = "the name field";
            field->setText(juce::String(target));
            input_.Chord({"Return"});
        },
        [&](juce::Component& dialog) { return nameField(dialog) != nullptr; });
    ASSERT_TRUE(KeyboardWithTheEditor());
    input_.Chord({"Control_L", "o"});
    ASSERT_TRUE(Pump([&] { return load.Acted(); })) << "no Load dialog with the keyboard: " << load.Seen();
    ASSERT_EQ(typedInto, "the name field");
    EXPECT_TRUE(loadPlaced);
    EXPECT_TRUE(Pump([&] { return NoModalNamed("Load Patch") && Lua("package.loaded.app.title()") == "Target"; }))
        << "one Return did not load the file: " << KeyboardNow() << "; title " << Lua("package.loaded.app.title()");
}

}  // namespace
}  // namespace standalonetest
