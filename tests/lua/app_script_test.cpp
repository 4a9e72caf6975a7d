// The editor window's app script (resources/scripts/app.lua) on a real plug-in instance: the
// kernel's Lua state with the controller script, the engine bindings and the running patch, and
// the window's main component made on that state the way the editor root makes it (it runs
// "require 'app'"). The script's own functions are what its buttons and keys call.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/synth.h"
#include "gui/kiv_draw_list.h"
#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/controller/kiv_synth_controller.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "support/delay_patch.h"
#include "support/file_size_limit.h"
#include "support/lua_eval.h"
#include "support/test_support.h"

namespace {

const std::string kSupportScript = std::string(QV_RESOURCES_DIR) + "/support.lua";

// A folder of its own for the files a test writes, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/qv_app_script_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
    }
    ~TempFolder() { juce::File(path_).deleteRecursively(); }
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AppScript : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] { kiv::SetUpPlugInBuild(false); });
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    void SetUp() override {
        testsupport::StderrCapture quiet;
        kernel_ = CreatePlugInKernel();
        kernel_->SetSupportScriptPath(kSupportScript);
        kernel_->Initialize(nullptr, nullptr, "plugInHostName='Test Host'\nplugInFormat='VST2'\n", nullptr);
        kernel_->SetupParameters();
        Slice();
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        // Size 0 by 0: the component asks the scripts for the window's size.
        window_ = std::make_unique<kiv::LuaComponent>(kernel_->GetSupportScriptPath().c_str(),
                                                      kernel_->GetPrelude().c_str(), "require 'app'", 0, 0, 1.0f,
                                                      kernel_->GetLuaState(), false, kernel_->GetLuaLock());
    }
    void TearDown() override {
        testsupport::StderrCapture quiet;
        window_.reset();
        kernel_->Release();
    }

    // Runs Lua in the instance's state with `app` naming the script's table; results joined by ",".
    std::string Lua(const std::string& chunk) {
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        return testsupport::EvalLua(kernel_->GetLuaState(), "local app = package.loaded.app " + chunk);
    }
    // One audio slice, so that what the engine hands to the audio side has happened.
    void Slice() {
        std::vector<float> left(512), right(512);
        float* outputs[2] = {left.data(), right.data()};
        kernel_->Process(nullptr, outputs, 512, 0, 2, nullptr, true);
    }
    std::string PatchText() { return Synth()->GetRunningDocument()->SerializeToString(); }
    Quorvelander::Synth* Synth() { return dynamic_cast<Quorvelander::Synth*>(kernel_->GetEngine()); }
    size_t UndoSteps() { return Synth()->GetUndoItemList().size(); }
    std::string ShownMessages() {
        return Lua("local t = {} for _, m in ipairs(app.shownMessages()) do t[#t + 1] = m.kind .. ':' .. m.text end "
                   "return table.concat(t, '|')");
    }

    // Paints the window into an image through its own paint callback's draw list; the walk of
    // the list by operation sizes must land exactly on n + 1 and render without an error.
    juce::Image Paint(std::string* problem) {
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        lua_State* L = kernel_->GetLuaState();
        const int top = lua_gettop(L);
        juce::Image image(juce::Image::ARGB, window_->getWidth(), window_->getHeight(), true);
        std::string error;
        if (luaL_loadstring(L, "return callbacks.onPaint(0, 0, 10000, 10000)") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            *problem = "onPaint: " + kiv::lua::ErrorText(L, -1);
        } else if (!lua_istable(L, -1)) {
            *problem = "onPaint returned no table";
        } else {
            lua_getfield(L, -1, "n");
            const int n = int(lua_tointeger(L, -1));
            lua_pop(L, 1);
            int x = 1;
            while (x <= n && problem->empty()) {
                lua_rawgeti(L, -1, x);
                const int code = lua_isnumber(L, -1) ? int(lua_tointeger(L, -1)) : -1;
                lua_pop(L, 1);
                const int size = kiv::DrawListOperationSize(code);
                if (size <= 0) *problem = "entry " + std::to_string(x) + " is no known code";
                for (int i = x + 1; i < x + size && problem->empty(); ++i) {
                    lua_rawgeti(L, -1, i);
                    if (lua_isnil(L, -1)) *problem = "operand " + std::to_string(i) + " is nil";
                    lua_pop(L, 1);
                }
                x += size;
            }
            if (problem->empty() && x != n + 1) *problem = "the last operation ends past n";
            if (problem->empty()) {
                juce::Graphics g(image);
                if (!kiv::RenderDrawList(g, L, lua_gettop(L), window_.get(), &error)) *problem = "render: " + error;
            }
        }
        lua_settop(L, top);
        return image;
    }

    kiv::PlugInKernel* kernel_ = nullptr;
    std::unique_ptr<kiv::LuaComponent> window_;
};

TEST_F(AppScript, TheWindowTakesTheScriptsSizeAndScale) {
    EXPECT_EQ(window_->getWidth(), 1000);
    EXPECT_EQ(window_->getHeight(), 700);
    EXPECT_EQ(Lua("return callbacks.getInitialWindowSize()"), "1000,700");
    EXPECT_EQ(Lua("return callbacks.getScaleFactor()"), "1");
    EXPECT_EQ(Lua("return type(app), app.patchName()"), "table,Untitled patch");
}

// Every state the window can be in paints a list that walks to its end and renders.
TEST_F(AppScript, EveryWindowStatePaintsAWellFormedDrawList) {
    TempFolder folder;
    const std::string broken = folder.Write("broken.qvpatch", "this is not a patch");
    struct Case {
        const char* what;
        std::string setUp;
    } cases[] = {
        {"as opened", ""},
        {"every category folded",
         "for _, c in ipairs(app.moduleCategories()) do app.setCategoryOpen(c.name, false) end"},
        {"scrolled to the end of the list",
         "for _, c in ipairs(app.moduleCategories()) do app.setCategoryOpen(c.name, true) end "
         "callbacks.onMouseWheel(20, 300, 0, -100000)"},
        {"a refused load shown", "app.loadPatchFile('" + broken + "')"},
        {"a module added", "app.addModule('ClassicVCO')"},
        {"a very small window", "callbacks.windowSizeChanged(120, 90)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            testsupport::StderrCapture quiet;
            ASSERT_EQ(Lua(c.setUp), "");
        }
        testsupport::StderrCapture printed;
        std::string problem;
        const juce::Image image = Paint(&problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(printed.Text().find("UNKNOWN GC OPERATION"), std::string::npos);
        // The title bar in the look's dark bar colour.
        EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), 0xFF2D2D2Du);
    }
}

// The rack area holds a viewport that the engine puts the running patch's racks into.
TEST_F(AppScript, TheRackAreaHoldsTheEnginesRackContainer) {
    std::string problem;
    const juce::Image image = Paint(&problem);
    ASSERT_EQ(problem, "");
    const std::string area = Lua("return app.rackArea()");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(area.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4) << area;
    EXPECT_GT(w, 400);
    EXPECT_GT(h, 300);
    auto* container = static_cast<juce::Component*>(Synth()->GetRackContainer());
    ASSERT_NE(container, nullptr);
    EXPECT_NE(dynamic_cast<juce::Viewport*>(container), nullptr);
    EXPECT_EQ(container->getParentComponent(), window_.get());
    EXPECT_EQ(container->getBounds(), juce::Rectangle<int>(x, y, w, h));
    // Behind it, the area's own background (no placeholder outline).
    EXPECT_EQ(image.getPixelAt(x + 20, y + 20).getARGB(), 0xFF181817u);
    EXPECT_EQ(image.getPixelAt(x + 1, y).getARGB(), 0xFF181817u);
    // A later paint with the same layout leaves it where it is.
    ASSERT_EQ(Lua("return app.rackArea()"), area);
}

// The window's answers come and go with the steps (an add, an undo, a redo, a save, a refusal):
// the racks under the pointer never move for them. The answer shows in the status line, in its
// kind's mark colour, and the rack container keeps its place.
TEST_F(AppScript, AnswersComeAndGoWithoutMovingTheRacks) {
    std::string problem;
    Paint(&problem);
    ASSERT_EQ(problem, "");
    const std::string area = Lua("return app.rackArea()");
    auto* container = static_cast<juce::Component*>(Synth()->GetRackContainer());
    ASSERT_NE(container, nullptr);
    const juce::Rectangle<int> placed = container->getBounds();
    const std::string saved = (juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("app-answers-" + juce::String(::getpid()) + ".qvpatch"))
                                  .getFullPathName()
                                  .toStdString();
    struct Step {
        const char* what;
        std::string chunk;
        juce::uint32 mark;   // the answer's mark, 0 for none
    };
    const Step steps[] = {
        {"an add", "app.addModule('LFO')", 0xFF6CB36C},
        {"an undo", "app.undo()", 0xFF3D78AC},
        {"a redo", "app.redo()", 0xFF3D78AC},
        {"a refusal", "app.addModule('NoSuchModuleType')", 0xFFD9534F},
        {"a save", "app.savePatchFile('" + saved + "')", 0xFF6CB36C},
        {"a step made elsewhere", "local m = quorvelanderSynth.undoRedoManager m:BeginFullPatchCommand('Connect Wire') "
                                  "m:FinalizeFullPatchCommand('Connect Wire') callbacks.onTimer()", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            testsupport::StderrCapture quiet;
            Lua(step.chunk);
        }
        Slice();
        const juce::Image image = Paint(&problem);
        ASSERT_EQ(problem, "");
        EXPECT_EQ(Lua("return app.rackArea()"), area);
        EXPECT_EQ(container->getBounds(), placed);
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(Lua("return app.noticeArea()").c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
        const juce::uint32 shown = image.getPixelAt(x + 1, y + h / 2).getARGB();
        EXPECT_EQ(shown, step.mark != 0 ? step.mark : 0xFF2D2D2Du) << std::hex << shown;
    }
    std::remove(saved.c_str());
}

TEST_F(AppScript, EveryListedModuleTypeIsAddedAsOneUndoStep) {
    const std::string types = Lua("local t = {} for _, c in ipairs(app.moduleCategories()) do "
                                  "for _, m in ipairs(c.types) do t[#t + 1] = m.typeName end end "
                                  "return table.concat(t, ' ')");
    std::istringstream list(types);
    std::string type;
    while (list >> type) {
        SCOPED_TRACE(type);
        const std::string before = PatchText();
        const size_t steps = UndoSteps();
        EXPECT_EQ(Lua("return app.addModule('" + type + "')"), "true,kLoadGood,");
        Slice();
        EXPECT_EQ(UndoSteps(), steps + 1);
        EXPECT_NE(PatchText().find("\"" + type + "\""), std::string::npos);
        EXPECT_EQ(Lua("return app.undo()"), "true");
        Slice();
        EXPECT_EQ(PatchText(), before);
    }
    // Types a user adds, never the fixed modules every patch has.
    EXPECT_NE((" " + types + " ").find(" ClassicVCO "), std::string::npos) << types;
    for (const char* fixed : {"StereoAudioOut", "SynthMode", "MpeMasterMidiToCV", "MasterClock"})
        EXPECT_EQ((" " + types + " ").find(std::string(" ") + fixed + " "), std::string::npos) << fixed;
}

TEST_F(AppScript, AModuleThatCannotBeAddedShowsWhyAndLeavesNoStep) {
    const std::string before = PatchText();
    EXPECT_EQ(Lua("return app.addModule('NoSuchModuleType')"),
              "false,kUnknownError,Could not create module of type NoSuchModuleType");
    EXPECT_EQ(UndoSteps(), 0u);
    EXPECT_EQ(PatchText(), before);
    EXPECT_EQ(ShownMessages(), "error:Could not create module of type NoSuchModuleType");
}

// Undo and redo through the script's functions and through its keys restore the patch each way.
TEST_F(AppScript, UndoAndRedoRestoreThePatch) {
    const std::string empty = PatchText();
    ASSERT_EQ(Lua("return (app.addModule('ClassicVCO'))"), "true");
    Slice();
    const std::string withVco = PatchText();
    ASSERT_NE(withVco, empty);
    struct Step {
        const char* what;
        const char* chunk;
        const std::string& expected;
    } steps[] = {
        {"undo", "return app.undo()", empty},
        {"undo with nothing left", "return app.undo()", empty},
        {"redo", "return app.redo()", withVco},
        {"redo with nothing left", "return app.redo()", withVco},
        {"Ctrl+Z", "return callbacks.onKeyPressed(nil, 'Z', false, true, false, true)", empty},
        {"Ctrl+Shift+Z", "return callbacks.onKeyPressed(nil, 'Z', true, true, false, true)", withVco},
        {"Ctrl+Z again", "return callbacks.onKeyPressed(nil, 'z', false, true, false, true)", empty},
        {"Ctrl+Y", "return callbacks.onKeyPressed(nil, 'Y', false, true, false, true)", withVco},
        // A host forwards a letter as its character alone, or Ctrl+Z as the control character.
        {"Ctrl+Z as a host's character", "return callbacks.onKeyPressed('z', '\\0', false, true, false, true)", empty},
        {"Ctrl+Shift+Z as a control character", "return callbacks.onKeyPressed('\\26', nil, true, true, false, true)",
         withVco},
        {"Z without Ctrl", "return callbacks.onKeyPressed('z', 'Z', false, false, false, false)", withVco},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Lua(s.chunk);
        Slice();
        EXPECT_EQ(PatchText(), s.expected);
    }
    EXPECT_EQ(Lua("return app.undo(), app.redo()"), "true,true");
    EXPECT_EQ(Lua("return (callbacks.onKeyPressed('z', 'Z', false, false, false, false))"), "false")
        << "a plain key is left to others";
}

// The window's last answer speaks of the patch as it was: it stays while nothing changes, and
// goes with a step made since, another undone, or a patch the host restored under the window.
TEST_F(AppScript, TheLastAnswerGoesWhenThePatchChangesUnderIt) {
    const std::string other = PatchText();
    const std::string noticeOnly =
        "local t = app.shownMessages() local last = t[#t] return last and last.text or 'none'";
    struct Case {
        const char* what;
        const char* answer;       // the window's command that leaves an answer
        const char* expected;     // that answer
        const char* thenChunk;    // what happens next, not through the window's commands
    } cases[] = {
        {"undo, then a new step", "app.addModule('ClassicVCO') app.undo()", "Undone: Add Classic VCO",
         "local m = quorvelanderSynth.undoRedoManager m:BeginFullPatchCommand('Connect Wire') "
         "m:FinalizeFullPatchCommand('Connect Wire')"},
        {"redo, then the host's restore", "app.addModule('LFO') app.undo() app.redo()", "Redone: Add LFO",
         "callbacks.restoreState(otherPatch)"},
        {"a refusal, then the host's restore", "app.addModule('NoSuchModuleType')", nullptr,
         "callbacks.restoreState(otherPatch)"},
        {"an undo elsewhere", "app.addModule('LFO') app.addModule('LFO') app.undo()", "Undone: Add LFO",
         "quorvelanderSynth.undoRedoManager:Undo()"},
    };
    {
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        lua_State* L = kernel_->GetLuaState();
        lua_pushlstring(L, other.data(), other.size());
        lua_setglobal(L, "otherPatch");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture quiet;
        ASSERT_EQ(Lua(c.answer), "");
        const std::string answer = Lua(noticeOnly);
        if (c.expected) EXPECT_EQ(answer, c.expected);
        ASSERT_NE(answer, "none");
        // The window's timer looks at the patch: nothing changed, the answer stays.
        Lua("callbacks.onTimer()");
        EXPECT_EQ(Lua(noticeOnly), answer);
        ASSERT_EQ(Lua(c.thenChunk), "");
        Slice();
        Lua("callbacks.onTimer()");
        EXPECT_EQ(Lua(noticeOnly), "none");
    }
}

// The mouse acts where the window shows a zone: a press and a release inside it, as buttons do.
// Poly clicked in a mono patch that cannot run with 8 voices (its Delays would take more memory
// than a patch may): the window's next look finds the rebuild refused, the switch goes back to
// Mono and the status line says why; the looks after it try nothing more. What is saved, also
// between the click and that look, says mono and loads again.
TEST_F(AppScript, PolyRefusedForMemoryPutsTheSwitchBackAndSaysWhy) {
    const float rate = Synth()->GetSampleRate();
    auto& factory = Quorvelander::ModuleFactory::GetInstance();
    const auto needAt = [&](const std::string& text, uint64_t voices, float atRate) {
        const kiv::Llon root = kiv::Llon::FromString(text, true);
        return Quorvelander::AddUpPatchMemory(root.keyed.at("racks"), factory, voices, atRate);
    };
    const auto need = [&](const std::string& text, uint64_t voices) { return needAt(text, voices, rate); };
    // The fewest Delays whose 8 voices are over the budget; one voice of each fits.
    const uint64_t frame = need(testsupport::DelayPatch(0, false), 8).bytes;
    const uint64_t delay = need(testsupport::DelayPatch(1, false), 8).bytes - frame;
    const size_t delays = size_t((Quorvelander::kPatchMemoryBudget - frame) / delay + 1);
    const std::string mono = testsupport::DelayPatch(delays, false);
    ASSERT_LE(need(mono, 1).bytes, Quorvelander::kPatchMemoryBudget);
    {
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        lua_pushlstring(kernel_->GetLuaState(), mono.data(), mono.size());
        lua_setglobal(kernel_->GetLuaState(), "monoDelays");
    }
    {
        testsupport::StderrCapture quiet;
        ASSERT_EQ(Lua("callbacks.restoreState(monoDelays)"), "");
    }
    Slice();
    Quorvelander::Document* running = Synth()->GetRunningDocument();
    ASSERT_EQ(running->GetVoiceCount(), 1u);
    // What the refusal will name: the patch with its switch at poly, as the rebuild reads it.
    const std::string why = [&] {
        kiv::Llon poly = *running->SerializeToLlon();
        poly.keyed.at("polyphonic") = kiv::Llon(true);
        std::ostringstream text;
        poly.Serialize(text, false, false);
        return Quorvelander::PatchOverBudgetMessage(need(text.str(), 8), rate) +
               Quorvelander::FittingRateAdvice(need(text.str(), 8),
                                               [&](float r) { return needAt(text.str(), 8, r).bytes; });
    }();

    // The click on Poly: one step.
    Synth()->BeginFullPatchCommand("Button Push");
    running->GetSynthModeModule()->SetInputValue("inMonoPoly", 1.0f);
    Synth()->FinalizeFullPatchCommand("", "");
    const std::string notice = "local t = app.shownMessages() local last = t[#t] "
                               "return last and (last.kind .. ':' .. last.text) or 'none'";
    const std::string saved = Lua("return (callbacks.saveState())");
    EXPECT_NE(saved.find("polyphonic = false"), std::string::npos) << "saved before the look";

    std::string said;
    {
        testsupport::StderrCapture capture;
        Lua("callbacks.onTimer()");
        said = capture.Text();
    }
    EXPECT_EQ(Synth()->GetRunningDocument(), running);
    EXPECT_EQ(running->GetVoiceCount(), 1u);
    EXPECT_EQ(running->GetMonoPolyValue().Load(), 0.0f) << "the switch shows what does not play";
    EXPECT_EQ(Lua("return quorvelanderSynth.userWantsReload()"), "false");
    EXPECT_EQ(Lua(notice), "error:Poly was refused. " + why);
    EXPECT_NE(said.find("Synth: the patch keeps its 1 voice(s)"), std::string::npos) << said;

    // The looks that follow try nothing, and the answer stays.
    {
        testsupport::StderrCapture capture;
        Lua("for _ = 1, 5 do callbacks.onTimer() end");
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(Synth()->GetRunningDocument(), running);
    EXPECT_EQ(Lua(notice), "error:Poly was refused. " + why);

    for (const std::string& text : {saved, Lua("return (callbacks.saveState())")}) {
        EXPECT_NE(text.find("polyphonic = false"), std::string::npos);
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        lua_pushlstring(kernel_->GetLuaState(), text.data(), text.size());
        lua_setglobal(kernel_->GetLuaState(), "savedState");
        testsupport::StderrCapture quiet;
        EXPECT_EQ(Lua("callbacks.restoreState(savedState)"), "") << "the saved state does not load";
    }
}

TEST_F(AppScript, ClicksOnTheWindowsZonesRunTheirCommands) {
    struct Click {
        const char* what;
        const char* pressOn;
        const char* releaseOn;
        size_t undoSteps;   // afterwards
        bool vcoInPatch;    // afterwards
    } clicks[] = {
        {"a module type", "type:ClassicVCO", "type:ClassicVCO", 1, true},
        {"released on another zone", "type:LFO", "undo", 1, true},
        {"undo", "undo", "undo", 0, false},
        {"undo again, disabled now", "undo", "undo", 0, false},
        {"redo", "redo", "redo", 1, true},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.what);
        const std::string press = Lua(std::string("local x, y, w, h = app.zoneBounds('") + c.pressOn +
                                      "') callbacks.onMouseMove(x + w / 2, y + h / 2) "
                                      "callbacks.onMouseDown(x + w / 2, y + h / 2, 1, 1, false, false, false, false)");
        ASSERT_EQ(press, "");
        ASSERT_EQ(Lua(std::string("local x, y, w, h = app.zoneBounds('") + c.releaseOn +
                      "') callbacks.onMouseUp(x + w / 2, y + h / 2, 1, 1, false, false, false, false)"),
                  "");
        Slice();
        EXPECT_EQ(UndoSteps(), c.undoSteps);
        EXPECT_EQ(PatchText().find("\"ClassicVCO\"") != std::string::npos, c.vcoInPatch);
    }
    // A category's header folds it: its types leave the window, and come back.
    EXPECT_NE(Lua("return app.zoneBounds('type:ClassicVCO')"), "nil");
    Lua("local x, y, w, h = app.zoneBounds('category:Audio Generators') callbacks.onMouseDown(x + 1, y + 1, 1, 1) "
        "callbacks.onMouseUp(x + 1, y + 1, 1, 1)");
    EXPECT_EQ(Lua("return app.zoneBounds('type:ClassicVCO')"), "nil");
    Lua("app.setCategoryOpen('Audio Generators', true)");
    EXPECT_NE(Lua("return app.zoneBounds('type:ClassicVCO')"), "nil");
}

// A patch file the engine refuses leaves the running patch and shows the reader's message; one
// that loads with problems runs and shows them.
TEST_F(AppScript, LoadingAPatchFileShowsItsProblems) {
    TempFolder folder;
    const std::string newer = R"llon({racks = {}, connections = {}, version = {2, "Quorvelander DT-5", "4.0.0"}})llon";
    const std::string unknownModule = R"llon({
      connections = {},
      racks = {{contents = {{"Module", "NoSuchModuleType", 1, 100000003, "Mystery Box", {}, {}, {}}}, size = 1}},
      version = {1, "Quorvelander DT-5", "3.1.3"},
    })llon";
    const std::string missing =
        "5:This patch contains a module that does not exist in this version of the program: Mystery Box. "
        "You might want to check if an upgrade is available.";
    struct Case {
        const char* file;
        std::string text;   // empty: the file is not written
        const char* loaded;
        std::string shown;  // the messages shown after the load, in order
        const char* name;   // the patch's name afterwards
    } cases[] = {
        {"newer.qvpatch", newer, "false",
         "error:Could not load newer: Preset was created with a more recent version: Quorvelander DT-5 v4.0.0.",
         "Untitled patch"},
        {"missing.qvpatch", "", "false", "error:Could not read " + folder.Path() + "/missing.qvpatch: No such file or directory",
         "Untitled patch"},
        {"Mystery.qvpatch", unknownModule, "true",
         missing + "|info:Loaded Mystery, with the problems listed above.", "Mystery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = c.text.empty() ? folder.Path() + "/" + c.file : folder.Write(c.file, c.text);
        const std::string before = PatchText();
        testsupport::StderrCapture quiet;
        EXPECT_EQ(Lua("return (app.loadPatchFile('" + path + "'))"), c.loaded);
        Slice();
        EXPECT_EQ(ShownMessages(), c.shown);
        EXPECT_EQ(Lua("return app.patchName()"), c.name);
        if (std::string(c.loaded) == "false") {
            EXPECT_EQ(PatchText(), before);
        }
    }
    // The problems stay as long as that patch runs; a clean one clears them.
    const std::string clean = folder.Write("clean.qvpatch", PatchText());
    testsupport::StderrCapture quiet;
    EXPECT_EQ(Lua("return (app.loadPatchFile('" + clean + "'))"), "true");
    EXPECT_EQ(ShownMessages(), "ok:Loaded clean.");
}

// A preset the host restores while the window is open: the window's timer finds its problems.
TEST_F(AppScript, AnOpenWindowShowsTheProblemsOfAPresetTheHostRestores) {
    const std::string unknownModule = R"llon({
      connections = {},
      racks = {{contents = {{"Module", "NoSuchModuleType", 1, 100000003, "Mystery Box", {}, {}, {}}}, size = 1}},
      version = {1, "Quorvelander DT-5", "3.1.3"},
    })llon";
    ASSERT_EQ(ShownMessages(), "");
    {
        testsupport::StderrCapture quiet;
        ASSERT_TRUE(kernel_->GetSynthController()->SetChunk(unknownModule.data(), unknownModule.size()));
    }
    Slice();
    std::string shown;
    for (int tick = 0; tick < 1000 && shown.empty(); ++tick) {
        Lua("callbacks.onTimer()");
        shown = ShownMessages();
    }
    EXPECT_EQ(shown.find("5:This patch contains a module that does not exist"), 0u) << shown;
}

// The window says why what the user has does not play: a state the host restored that was
// refused (kept for the host's next save), and a redo whose patch is over the budget at the
// session's rate, each with the rate where it fits.
TEST_F(AppScript, TheWindowSaysWhyAStateOrAStepOverTheBudgetDoesNotPlay) {
    KivSynthController* controller = kernel_->GetSynthController();
    auto resumeAt = [&](float rate) {
        testsupport::StderrCapture quiet;
        controller->Suspend();
        ASSERT_TRUE(controller->SamplingRateChanged(rate));
    };
    resumeAt(96000.0f);
    const std::string twenty = testsupport::DelayPatch(20, true), fifteen = testsupport::DelayPatch(15, true);
    {
        testsupport::StderrCapture quiet;
        ASSERT_FALSE(controller->SetChunk(twenty.data(), twenty.size()));
    }
    Lua("callbacks.onTimer()");
    const std::string kept = ShownMessages();
    EXPECT_EQ(kept.find("8:The patch the host restored does not play; it is kept as it was for the host's next save. "
                        "The patch needs 2.5"),
              0u)
        << kept;
    EXPECT_NE(kept.find("It fits at 48000 Hz."), std::string::npos) << kept;

    // 15 polyphonic Delays load at 96 kHz, 16 do not: one more is added at 48 kHz, undone, and
    // redone at 96 kHz.
    {
        testsupport::StderrCapture quiet;
        ASSERT_TRUE(controller->SetChunk(fifteen.data(), fifteen.size()));
    }
    resumeAt(48000.0f);
    ASSERT_EQ(Lua("return (app.addModule('Delay2ChV2'))"), "true");
    ASSERT_EQ(Lua("return app.undo()"), "true");
    Slice();
    const std::string before = PatchText();
    resumeAt(96000.0f);
    testsupport::StderrCapture said;
    const std::string answer = Lua("return app.redo()");
    EXPECT_EQ(answer.rfind("false,The patch needs 2.0", 0), 0u) << answer;
    EXPECT_EQ(PatchText(), before);
    EXPECT_EQ(UndoSteps(), 0u);
    const std::string shown = ShownMessages();
    EXPECT_EQ(shown.rfind("error:Could not redo ", 0), 0u) << shown;
    EXPECT_NE(shown.find(": The patch needs 2.0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("It fits at 48000 Hz."), std::string::npos) << shown;
}

TEST_F(AppScript, ASavedPatchFileLoadsBackAsTheSamePatch) {
    TempFolder folder;
    ASSERT_EQ(Lua("return (app.addModule('ClassicVCO'))"), "true");
    Slice();
    // No extension given: the patch extension is added.
    EXPECT_EQ(Lua("return app.savePatchFile('" + folder.Path() + "/My Bass')"),
              "true," + folder.Path() + "/My Bass.qvpatch");
    const std::string saved = PatchText();   // under the name it was saved as
    EXPECT_EQ(ReadFile(folder.Path() + "/My Bass.qvpatch"), saved);
    EXPECT_EQ(Lua("return app.patchName()"), "My Bass");
    ASSERT_EQ(Lua("return (app.undo())"), "true");
    Slice();
    ASSERT_NE(PatchText(), saved);
    testsupport::StderrCapture quiet;
    EXPECT_EQ(Lua("return (app.loadPatchFile('" + folder.Path() + "/My Bass.qvpatch'))"), "true");
    Slice();
    EXPECT_EQ(PatchText(), saved);
    // A folder that does not exist: nothing written, the reason shown.
    EXPECT_EQ(Lua("return (app.savePatchFile('" + folder.Path() + "/no/such/folder/x.qvpatch'))"), "false");
    EXPECT_NE(ShownMessages().find("error:Could not write"), std::string::npos) << ShownMessages();
}

// A save on a full disk (the file size limit stands in for it) or over a file made read-only
// keeps the file it would have replaced byte for byte, leaves no file beside it and no empty new
// file, keeps the patch's name and its edited mark, and says what failed.
TEST_F(AppScript, ASaveThatFailsKeepsTheOldFileAndThePatchEdited) {
    TempFolder folder;
    const std::string keep = folder.Path() + "/keep.qvpatch";
    ASSERT_EQ(Lua("return (app.savePatchFile('" + keep + "'))"), "true");
    const std::string old = ReadFile(keep);
    ASSERT_EQ(Lua("return (app.addModule('ClassicVCO'))"), "true");
    Slice();
    ASSERT_EQ(Lua("return app.title()"), "keep (edited)");
    ASSERT_GT(PatchText().size(), old.size());
    struct Case {
        const char* what;
        std::string path;
        bool fullDisk;        // else the file is made read-only
        const char* reason;
    } cases[] = {
        {"over the existing file", keep, true, "File too large"},
        {"a new file", folder.Path() + "/new.qvpatch", true, "File too large"},
        {"over a file made read-only", keep, false, "the file is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string saved;
        if (c.fullDisk) {
            testsupport::ScopedFileSizeLimit full(old.size());
            saved = Lua("return app.savePatchFile('" + c.path + "')");
        } else {
            ASSERT_EQ(::chmod(c.path.c_str(), 0444), 0);
            saved = Lua("return app.savePatchFile('" + c.path + "')");
            ::chmod(c.path.c_str(), 0644);
        }
        Slice();
        EXPECT_EQ(saved, "false,Could not write " + c.path + ": " + c.reason);
        EXPECT_EQ(ShownMessages(), "error:Could not write " + c.path + ": " + c.reason);
        EXPECT_EQ(ReadFile(keep), old);
        EXPECT_EQ(juce::File(folder.Path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
            << "a temporary or empty file was left";
        EXPECT_EQ(Lua("return app.title()"), "keep (edited)");
    }
    // With room the same save goes through, whole.
    EXPECT_EQ(Lua("return (app.savePatchFile('" + keep + "'))"), "true");
    Slice();
    EXPECT_EQ(ReadFile(keep), PatchText());
    EXPECT_EQ(Lua("return app.title()"), "keep");
}

// A load takes only a regular file of a sane size, refused at once with the reason: nothing that
// can stall the editor (a FIFO waits for a writer for ever, a device never ends) is read, and the
// patch in the editor stays as it was. A link to a patch file loads.
TEST_F(AppScript, ALoadTakesOnlyPatchFiles) {
    TempFolder folder;
    ASSERT_EQ(Lua("return (app.addModule('LFO'))"), "true");
    Slice();
    const std::string patch = folder.Write("real.qvpatch", PatchText());
    ASSERT_EQ(Lua("return (app.undo())"), "true");
    Slice();
    const std::string fifo = folder.Path() + "/fifo.qvpatch";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder.Path() + "/huge.qvpatch";
    {
        // Sparse: 200 MB of size, no disk space.
        std::ofstream(huge, std::ios::binary) << "{";
        ASSERT_EQ(::truncate(huge.c_str(), off_t(200) << 20), 0);
    }
    const std::string link = folder.Path() + "/link.qvpatch";
    ASSERT_EQ(::symlink(patch.c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
        std::string shown;   // the message; empty: it loads
    } cases[] = {
        {"a FIFO", fifo, "error:Could not read " + fifo + ": not a regular file (a FIFO)"},
        {"/dev/zero", "/dev/zero", "error:Could not read /dev/zero: not a regular file (a character device)"},
        {"/dev/urandom", "/dev/urandom", "error:Could not read /dev/urandom: not a regular file (a character device)"},
        {"a folder", folder.Path(), "error:Could not read " + folder.Path() + ": not a regular file (a folder)"},
        {"a 200 MB file", huge, "error:Could not read " + huge + ": larger than the 64 MiB a file may have here"},
        {"a missing file", folder.Path() + "/gone.qvpatch",
         "error:Could not read " + folder.Path() + "/gone.qvpatch: No such file or directory"},
        {"a link to a patch file", link, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = PatchText();
        testsupport::StderrCapture quiet;
        const std::string loaded = Lua("return (app.loadPatchFile('" + c.path + "'))");
        Slice();
        if (c.shown.empty()) {
            EXPECT_EQ(loaded, "true");
            EXPECT_NE(PatchText().find("\"LFO\""), std::string::npos);
            EXPECT_EQ(Lua("return app.patchName()"), "link");
        } else {
            EXPECT_EQ(loaded, "false");
            EXPECT_EQ(ShownMessages(), c.shown);
            EXPECT_EQ(PatchText(), before);
            EXPECT_EQ(Lua("return app.patchName()"), "Untitled patch");
        }
    }
}

// A loaded patch starts a history of its own: no undo brings the patch before back, and the
// title shows the file's name. "(edited)" follows the undo stack itself: every step marks it (a
// gesture in the racks as much as an add from the list), and undoing back to the state that was
// loaded or saved clears it.
TEST_F(AppScript, ALoadStartsItsOwnHistoryAndTheEditedMarkFollowsTheUndoStack) {
    TempFolder folder;
    ASSERT_EQ(Lua("return (app.addModule('ClassicVCO'))"), "true");
    ASSERT_EQ(Lua("return (app.addModule('LFO'))"), "true");
    ASSERT_EQ(Lua("return (app.undo())"), "true");   // a redo step too
    Slice();
    const std::string bass = folder.Write("Bass.qvpatch", PatchText());
    ASSERT_EQ(Lua("return (app.undo())"), "true");
    Slice();
    {
        testsupport::StderrCapture quiet;
        ASSERT_EQ(Lua("return (app.loadPatchFile('" + bass + "'))"), "true");
    }
    Slice();
    EXPECT_EQ(UndoSteps(), 0u);
    EXPECT_EQ(Lua("return quorvelanderSynth.undoRedoManager:HasRedoItems()"), "false");
    EXPECT_EQ(Lua("return app.undo(), app.redo()"), "false,false");
    Slice();
    EXPECT_EQ(PatchText().find("\"LFO\""), std::string::npos);
    EXPECT_NE(PatchText().find("\"ClassicVCO\""), std::string::npos) << "an undo swapped the loaded patch out";
    EXPECT_EQ(Lua("return app.title()"), "Bass");

    // A gesture in the racks records its step straight on the manager, as the rack editor does.
    const char* gesture = "local m = quorvelanderSynth.undoRedoManager m:BeginFullPatchCommand('Move Classic VCO') "
                          "m:FinalizeFullPatchCommand('Move Classic VCO', '')";
    struct Step {
        const char* what;
        std::string chunk;
        const char* title;
    } steps[] = {
        {"a module added from the list", "app.addModule('LFO')", "Bass (edited)"},
        {"undone back to the loaded state", "app.undo()", "Bass"},
        {"redone", "app.redo()", "Bass (edited)"},
        {"saved under another name", "app.savePatchFile('" + folder.Path() + "/Lead')", "Lead"},
        {"undone past the saved state", "app.undo()", "Lead (edited)"},
        {"redone to the saved state", "app.redo()", "Lead"},
        {"a gesture in the racks", gesture, "Lead (edited)"},
        {"that gesture undone", "app.undo()", "Lead"},
        {"undone below the save, then a new step", std::string("app.undo() ") + gesture, "Lead (edited)"},
        {"the new step undone: not the saved state", "app.undo()", "Lead (edited)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Lua(step.chunk);
        Slice();
        EXPECT_EQ(Lua("return app.title()"), step.title);
    }
}

// A preset the host restores while the window is open is a load as well: its name (saved with
// it) becomes the title, the steps of the patch before go, and it counts as unedited.
TEST_F(AppScript, APresetTheHostRestoresBringsItsNameAndAHistoryOfItsOwn) {
    TempFolder folder;
    ASSERT_EQ(Lua("return (app.addModule('ClassicVCO'))"), "true");
    ASSERT_EQ(Lua("return (app.savePatchFile('" + folder.Path() + "/Warm Pad'))"), "true");
    const std::string named = PatchText();
    ASSERT_NE(named.find("Warm Pad"), std::string::npos) << "the name is saved with the patch";
    ASSERT_EQ(Lua("return (app.addModule('LFO'))"), "true");
    Slice();
    ASSERT_EQ(Lua("return app.title()"), "Warm Pad (edited)");
    // The host restores the preset it saved before the LFO.
    {
        testsupport::StderrCapture quiet;
        ASSERT_TRUE(kernel_->GetSynthController()->SetChunk(named.data(), named.size()));
    }
    Slice();
    Lua("callbacks.onTimer()");
    EXPECT_EQ(Lua("return app.title()"), "Warm Pad");
    EXPECT_EQ(UndoSteps(), 0u);
    EXPECT_EQ(Lua("return app.undo()"), "false");
    // A patch saved without a name (every patch before names were kept) reads as untitled.
    const std::string unnamed = folder.Write("old.qvpatch", R"llon({racks = {}, connections = {}, version = {1, "Quorvelander DT-5", "3.1.3"}})llon");
    {
        testsupport::StderrCapture quiet;
        const std::string text = ReadFile(unnamed);
        ASSERT_TRUE(kernel_->GetSynthController()->SetChunk(text.data(), text.size()));
    }
    Slice();
    EXPECT_EQ(Lua("return app.title()"), "Untitled patch");
}

// Save asks before it replaces a file, in the form whose every key but Replace's own keeps the
// old file; a file that is not there yet is written without a question.
TEST_F(AppScript, SaveAsksBeforeReplacingAFile) {
    TempFolder folder;
    const std::string existing = folder.Write("Keep.qvpatch", "the user's own patch");
    struct Case {
        const char* what;
        std::string chosen;    // what the save dialog answers
        const char* answer;    // what the question answers ("nil": it must not be asked)
        const char* saved;
        std::string file;      // the file to look at afterwards
        bool replaced;
    } cases[] = {
        {"a new file", folder.Path() + "/New", "nil", "true", folder.Path() + "/New.qvpatch", true},
        {"an existing file, the user says no", existing, "false", "false", existing, false},
        {"an existing file named without its extension, no", folder.Path() + "/Keep", "false", "false", existing, false},
        {"an existing file, the user says yes", existing, "true", "true", existing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lua("asked = nil platformGUI.showSaveDialog = function() return '" + c.chosen + "' end "
            "platformGUI.showYesNoBox = function(title, text, yes) asked = text giveUp = yes return " + c.answer + " end");
        EXPECT_EQ(Lua("return (app.savePatch())"), c.saved);
        EXPECT_EQ(Lua("return asked ~= nil"), std::string(c.answer) == "nil" ? "false" : "true");
        EXPECT_EQ(ReadFile(c.file) == PatchText(), c.replaced);
    }
    EXPECT_EQ(Lua("return asked"), "A file named \"Keep.qvpatch\" already exists. Replace it?");
    EXPECT_EQ(Lua("return giveUp"), "Replace");
}

// Load... and a quit on the user's behalf ask about edits not saved: save them first (a save that
// does not happen keeps the patch), let them go, or stay. An unedited patch is never asked about.
TEST_F(AppScript, LoadAndQuitAskFirstWhileThePatchHasEditsNotSaved) {
    TempFolder folder;
    const std::string other = folder.Write("Other.qvpatch", PatchText());
    struct Case {
        const char* what;
        bool edited;
        const char* answer;    // what the question answers ("nil": it must not be asked)
        std::string saveTo;    // what the save dialog answers ("" : the user cancels it)
        const char* goesOn;    // what the load and the quit question return
        bool savedFile;
    } cases[] = {
        {"unedited", false, "nil", "", "true", false},
        {"edited, the user lets the edits go", true, "'no'", "", "true", false},
        {"edited, the user stays", true, "'cancel'", "", "false", false},
        {"edited, saved first", true, "'yes'", folder.Path() + "/Kept", "true", true},
        {"edited, the save dialog cancelled", true, "'yes'", "", "false", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* asking : {"app.loadPatch()", "callbacks.quitRequested()"}) {
            SCOPED_TRACE(asking);
            std::remove((folder.Path() + "/Kept.qvpatch").c_str());
            {
                testsupport::StderrCapture quiet;
                ASSERT_EQ(Lua("return (app.loadPatchFile('" + other + "'))"), "true");
            }
            if (c.edited) { ASSERT_EQ(Lua("return (app.addModule('LFO'))"), "true"); }
            Slice();
            Lua("asked = nil platformGUI.showYesNoCancelBox = function(title, text) asked = text return " +
                std::string(c.answer) + " end platformGUI.showSaveDialog = function() return " +
                (c.saveTo.empty() ? std::string("nil") : "'" + c.saveTo + "'") +
                " end platformGUI.showOpenDialog = function() return '" + other + "' end");
            {
                testsupport::StderrCapture quiet;
                EXPECT_EQ(Lua("return (" + std::string(asking) + ")"), c.goesOn);
            }
            EXPECT_EQ(Lua("return asked"), std::string(c.answer) == "nil"
                                               ? std::string("nil")
                                               : "The patch \"Other\" has changes that are not saved.\nSave them first?");
            EXPECT_EQ(!ReadFile(folder.Path() + "/Kept.qvpatch").empty(), c.savedFile);
        }
    }
}

}  // namespace
