// Undo and redo against the edit they take back, in the editor window as the user sees it: a
// plug-in instance with its app window on the screen, patches of 16 and 48 modules. Each figure
// is the time from the window's command (app.addModule, app.undo, app.redo, or a knob's undo step)
// to the window having painted what followed, message-loop work included. Ratios in the counters:
// "undo_per_add" and "redo_per_add" for an added module, "undo_per_knob" for a knob move, so a
// change of the undo path shows against the edit on the same machine.
// Needs a display (run under xvfb-run -a -s "-screen 0 1280x1024x24").
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#undef Status
#undef None
#undef Bool

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/module.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "gui/kiv_font_factory.h"
#include "gui/kiv_image_factory.h"
#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_bind.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kTypes[] = {"LFO", "ADSRv2", "VCA2Ch", "MicroLP2Ch", "ClassicVCO", "SVF2ChV3"};

// One instance with its window on the screen, for the life of the program.
class Editor {
public:
    Editor() {
        // The racks draw their first panels while the app script is still being made, before the
        // window's own data folders are set up, so the bench sets them first.
        kiv::FontFactory::SetFontPath(std::string(QV_UNDO_BENCH_DATA_DIR) + "/Fonts");
        kiv::ImageFactory::SetImagePath(std::string(QV_UNDO_BENCH_DATA_DIR) + "/Bitmaps");
        kernel_ = CreatePlugInKernel();
        kernel_->SetSupportScriptPath(std::string(QV_UNDO_BENCH_DATA_DIR) + "/support.lua");
        kernel_->Initialize(nullptr, nullptr, "plugInHostName='Bench Host'\nplugInFormat='VST2'\n", nullptr);
        kernel_->SetupParameters();
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        window_ = std::make_unique<kiv::LuaComponent>(kernel_->GetSupportScriptPath().c_str(),
                                                      kernel_->GetPrelude().c_str(), "require 'app'", 0, 0, 1.0f,
                                                      kernel_->GetLuaState(), false, kernel_->GetLuaLock());
        window_->addToDesktop(0);
        window_->setVisible(true);
        Settle();
    }

    // Runs Lua with `app` naming the window's script; its first result as text.
    std::string Lua(const std::string& chunk) {
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        lua_State* L = kernel_->GetLuaState();
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, ("local app = package.loaded.app " + chunk).c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            out = "error: " + kiv::lua::ErrorText(L, -1);
        else if (lua_isstring(L, -1))
            out = lua_tostring(L, -1);
        else if (lua_isboolean(L, -1))
            out = lua_toboolean(L, -1) ? "true" : "false";
        lua_settop(L, top);
        return out;
    }

    // Lets the message loop run what the command left (async updates, deferred deletions), then
    // paints what is pending at once.
    void Settle() {
        Slice();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (juce::ComponentPeer* peer = window_->getPeer()) peer->performAnyPendingRepaintsNow();
    }

    // Seconds from running the chunk to the window having painted what followed.
    double Time(const std::string& chunk) {
        const auto start = Clock::now();
        const std::string result = Lua(chunk);
        if (juce::ComponentPeer* peer = window_->getPeer()) peer->performAnyPendingRepaintsNow();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.rfind("error", 0) == 0) std::fprintf(stderr, "undo bench: %s\n", result.c_str());
        Settle();
        return seconds;
    }

    // One audio slice, so that the audio side takes up the edits queued for it.
    void Slice() {
        std::vector<float> left(512), right(512);
        float* outputs[2] = {left.data(), right.data()};
        kernel_->Process(nullptr, outputs, 512, 0, 2, nullptr, true);
    }

    size_t Modules() {
        Quorvelander::Document* d = Synth()->GetRunningDocument();
        return d ? d->GetSynthState().GetAllModules().size() : 0;
    }

    // Grows the patch (fixed modules included) to about n modules.
    void GrowTo(size_t n) {
        for (size_t i = 0; Modules() < n; ++i) {
            if (Lua(std::string("return (app.addModule('") + kTypes[i % 6] + "'))") != "true") break;
            Settle();
        }
    }

    // Runs the patch again with 8 voices (every module and panel then has 8 of each).
    void MakePolyphonic() {
        const std::string r = Lua("local t = callbacks.saveState() t = t:gsub('^%s*{', '{ polyphonic = true,', 1) "
                                  "callbacks.restoreState(t) return 'ok'");
        if (r != "ok") std::fprintf(stderr, "undo bench: %s\n", r.c_str());
        Settle();
    }

    bool RacksShowing() {
        Quorvelander::Document* d = Synth()->GetRunningDocument();
        auto* c = d ? dynamic_cast<juce::Component*>(&d->GetRackSystem()) : nullptr;
        return c != nullptr && c->isShowing();
    }
    uint64_t Voices() {
        Quorvelander::Document* d = Synth()->GetRunningDocument();
        return d ? d->GetVoiceCount() : 0;
    }

    // A knob move as a knob makes its undo step: begin, the new value, finish.
    std::string KnobStep(int i) {
        return "local m = quorvelanderSynth.undoRedoManager m:BeginFullPatchCommand('Knob Change') "
               "app.benchKnob(" + std::to_string(i) + ") m:FinalizeFullPatchCommand('Knob Change') callbacks.onTimer()";
    }

    void InstallKnobHook() {
        // The first LFO's rate: set from C++, since Lua sees modules through the document only.
        Quorvelander::Synth* synth = Synth();
        kiv::ScopedLock guard(kernel_->GetLuaLock());
        lua_State* L = kernel_->GetLuaState();
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "loaded");
        lua_getfield(L, -1, "app");
        lua_pushlightuserdata(L, synth);
        lua_pushcclosure(
            L,
            [](lua_State* L2) -> int {
                auto* s = static_cast<Quorvelander::Synth*>(lua_touserdata(L2, lua_upvalueindex(1)));
                const int i = int(lua_tointeger(L2, 1));
                if (Quorvelander::Document* d = s->GetRunningDocument())
                    for (Quorvelander::Module* m : d->GetSynthState().GetAllModules())
                        if (m->GetTypeName() == "LFO") {
                            if (Quorvelander::CVInputDesc* in = m->FindCVInput("inFrequency"))
                                in->SetKnobValue(float(i % 10) * 0.1f);
                            break;
                        }
                return 0;
            },
            1);
        lua_setfield(L, -2, "benchKnob");
        lua_pop(L, 3);
    }

    Quorvelander::Synth* Synth() { return dynamic_cast<Quorvelander::Synth*>(kernel_->GetEngine()); }

private:
    kiv::PlugInKernel* kernel_ = nullptr;
    std::unique_ptr<kiv::LuaComponent> window_;
};

Editor& TheEditor() {
    static Editor* editor = [] {
        // A bare X server (no window manager) lacks the protocol atoms that the framework only
        // looks up: made here, on a connection kept open so that the server keeps them.
        if (Display* d = XOpenDisplay(nullptr))
            for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                     "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                     "_NET_WM_STATE_HIDDEN"})
                XInternAtom(d, name, False);
        kiv::SetUpPlugInBuild(false);
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return new Editor;   // lives to the end of the program, as the editor of a host would
    }();
    return *editor;
}

// Adds a module and undoes it, redoes it and undoes it again, so that every round leaves the
// patch as it found it; then a knob move and its undo.
void BM_UndoAgainstTheEdit(benchmark::State& bench) {
    Editor& editor = TheEditor();
    editor.GrowTo(size_t(bench.range(0)));
    if (bench.range(1) > 1 && editor.Voices() == 1) editor.MakePolyphonic();
    editor.InstallKnobHook();
    double add = 0, undo = 0, redo = 0, knob = 0, knobUndo = 0;
    int rounds = 0;
    for (auto _ : bench) {
        add += editor.Time("return (app.addModule('LFO'))");
        undo += editor.Time("return (app.undo())");
        redo += editor.Time("return (app.redo())");
        editor.Time("return (app.undo())");
        knob += editor.Time(editor.KnobStep(rounds));
        knobUndo += editor.Time("return (app.undo())");
        ++rounds;
    }
    const double n = rounds > 0 ? double(rounds) : 1.0;
    bench.counters["modules"] = double(editor.Modules());
    bench.counters["voices"] = double(editor.Voices());
    bench.counters["racks_on_screen"] = editor.RacksShowing() ? 1 : 0;
    bench.counters["add_ms"] = add / n * 1e3;
    bench.counters["undo_ms"] = undo / n * 1e3;
    bench.counters["redo_ms"] = redo / n * 1e3;
    bench.counters["knob_ms"] = knob / n * 1e3;
    bench.counters["knob_undo_ms"] = knobUndo / n * 1e3;
    bench.counters["undo_per_add"] = undo / add;
    bench.counters["redo_per_add"] = redo / add;
    bench.counters["undo_per_knob"] = knobUndo / (knob > 0 ? knob : 1);
}
BENCHMARK(BM_UndoAgainstTheEdit)->Args({16, 1})->Args({48, 1})->Args({48, 8})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::fflush(stdout);
    std::_Exit(0);   // the instance and its window stay up to the end, as in a host
}
