// What the editor tests share: one synth instance of the plug-in object in this process, a
// screen for host windows, audio blocks on a thread of their own, and waiting for a state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/kiv_gui_imp.h"
#include "gui/kiv_gui_thread.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"
#include "product_common/vst2/platform2_vst_plugin_editor.h"
#include "tests/support/test_support.h"
#include "tools/vst2_host/editor_window.h"

namespace editortest {

using kiv::vst2host::EditorWindow;

// Waits for a state, not for an amount of time (testsupport::PollUntil).
inline bool WaitFor(const std::function<bool()>& condition) { return testsupport::PollUntil(condition); }

inline VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetCurrentProcessLevel:
            return kVstProcessLevelRealtime;
        case audioMasterGetProductString:
            std::strcpy(static_cast<char*>(ptr), "Editor Test Host");
            return 1;
        case audioMasterCanDo:
            return std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
        case audioMasterSizeWindow:
            return 1;
        default:
            return 0;
    }
}

// A window server connection made before any instance, so the framework finds the window
// manager's atoms on a bare server (see EditorWindow::Connect).
class Screen {
public:
    static bool Available() {
        static const bool available = [] {
            if (!kiv::vst2host::HasDisplay()) return false;
            static EditorWindow keeper;
            return keeper.Connect(nullptr);
        }();
        return available;
    }
};

// One synth instance of the plug-in object in this process, resumed at 44.1 kHz.
struct Instance {
    // The scripts from the source tree, or from another data folder (the engine library's in the
    // build tree also holds the fonts and pictures the build makes).
    // host answers the plug-in's callbacks (HostCallback unless given).
    explicit Instance(const std::string& supportScript = std::string(QV_RESOURCES_DIR) + "/support.lua",
                      audioMasterCallback host = &HostCallback) {
        Screen::Available();
        kiv::SetUpPlugInBuild(false);
        auto* plugin = new Platform2VSTPlugIn(host, [supportScript] {
            auto* kernel = CreatePlugInKernel();
            kernel->SetSupportScriptPath(supportScript);
            return kernel;
        });
        effect = plugin->getAeffect();
        Dispatch(effOpen);
        Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        Dispatch(effSetBlockSize, 0, 256);
        Dispatch(effMainsChanged, 0, 1);
    }
    ~Instance() {
        Dispatch(effMainsChanged, 0, 0);
        Dispatch(effClose);
    }
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    Platform2VSTPlugIn* Object() { return static_cast<Platform2VSTPlugIn*>(AudioEffect::fromAeffect(effect)); }
    kiv::PlugInKernel* Kernel() { return Object()->GetKernel(); }
    Platform2VSTPlugInEditor* Editor() { return static_cast<Platform2VSTPlugInEditor*>(Object()->getEditor()); }
    // Runs the chunk under the instance's Lua lock; false when it failed.
    bool Lua(const std::string& chunk) {
        return !LuaRunChunkLocked({Kernel()->GetLuaState(), Kernel()->GetLuaLock()}, chunk).failed;
    }
    std::string LuaText(const std::string& expression) {
        const LuaChunkResult r =
            LuaRunChunkLocked({Kernel()->GetLuaState(), Kernel()->GetLuaLock()}, "return tostring(" + expression + ")");
        return r.failed || r.values.empty() ? "<error>" : r.values[0].text;
    }
    ERect Rect() {
        ERect* rect = nullptr;
        EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, &rect), 1);
        return rect ? *rect : ERect{-1, -1, -1, -1};
    }
    // The root of the editor, read on the message thread.
    KivGUIImp* Root() {
        KivGUIImp* root = nullptr;
        kiv::gui::CallOnMessageThread([&] { root = Editor()->GUIKernel()->Root(); });
        return root;
    }
    bool Showing() {
        bool showing = false;
        kiv::gui::CallOnMessageThread([&] {
            KivGUIImp* root = Editor()->GUIKernel()->Root();
            showing = root && root->Wrapper()->isOnDesktop() && root->Wrapper()->isVisible();
        });
        return showing;
    }

    AEffect* effect = nullptr;
};

// Audio blocks of one instance on a thread of their own until stopped.
class AudioThread {
public:
    explicit AudioThread(AEffect* effect) : effect_(effect), thread_([this] { Run(); }) {}
    ~AudioThread() {
        stop_ = true;
        thread_.join();
    }
    long long Blocks() const { return blocks_.load(); }

private:
    void Run() {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        while (!stop_) {
            effect_->processReplacing(effect_, nullptr, outputs, 256);
            ++blocks_;
        }
    }
    AEffect* effect_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> blocks_{0};
    std::thread thread_;
};

}  // namespace editortest
