#include "product_common/editor/kiv_plugin_gui_kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_gui_imp.h"
#include "gui/kiv_gui_thread.h"
#include "gui/kiv_image_factory.h"
#include "gui/kiv_product_menu_look.h"
#include "gui/kiv_script_error_view.h"
#include "gui/kiv_system_font_list.h"
#include "gui/kiv_widget_support.h"
#include "gui/kiv_x_connection_loss.h"
#include "gui/kiv_x_error_handler.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_allocation_reserve.h"
#include "platform/kiv_stdio_slots.h"
#include "product_common/kernel/kiv_plugin_kernel.h"

namespace kiv {

namespace {

constexpr int kLargestEdge = 32767;

std::atomic<bool> gFactoryFoldersDone{false};

// A finite number in the window-edge range, else the fallback.
int ToSize(lua_State* L, int index, int fallback) {
    if (!lua_isnumber(L, index)) return fallback;
    const lua_Number n = lua_tonumber(L, index);
    if (!std::isfinite(n) || n < 0.0 || n > kLargestEdge) return fallback;
    return int(n);
}

void PrintException(const char* where, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", where);
    }
}

// Runs fn on the message thread; nothing it throws reaches the host.
template <class F>
bool RunForHost(const char* where, F&& fn) {
    try {
        return gui::CallOnMessageThread(fn);
    } catch (...) {
        PrintException(where, std::current_exception());
        return false;
    }
}

}  // namespace

void SetUpFactoryFolders(lua_State* L) {
    if (gFactoryFoldersDone.load() || !L) return;
    const int top = lua_gettop(L);
    LuaPushGlobalByPath(L, "callbacks.getDataPath");
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return;
    }
    std::string folders[2];
    const char* names[2] = {"Fonts", "Bitmaps"};
    for (int i = 0; i < 2; ++i) {
        lua_pushvalue(L, top + 1);
        lua_pushstring(L, names[i]);
        std::string error;
        if (!lua::PCallWithTraceback(L, 1, 1, &error)) {
            lua_settop(L, top);
            throw std::runtime_error(error);
        }
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) folders[i] = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    FontFactory::SetFontPath(folders[0]);
    ImageFactory::SetImagePath(folders[1]);
    gFactoryFoldersDone.store(true);
}

void InstallEditorSupport() {
    // Marked only once it is whole: an instance refused for a failed allocation on the way leaves
    // it to the next, instead of every later instance going without the editor's hooks.
    static std::mutex installing;
    static std::atomic<bool> installed{false};
    if (installed.load()) return;
    std::lock_guard<std::mutex> guard(installing);
    if (installed.load()) return;
    gui::InstallGUIFrameworkHooks();
    QuorvelanderGUI::InstallProductMenuLookMaker();
    KernelGUIHooks hooks = GetKernelGUIHooks();   // keeps what other layers installed
    hooks.setUpFactoryFolders = SetUpFactoryFolders;
    SetKernelGUIHooks(hooks);
    installed.store(true);
}

PlugInGUIKernel* CreatePlugInGUIKernel(PlugInKernel* kernel) { return new PlugInGUIKernel(kernel); }

PlugInGUIKernel::PlugInGUIKernel(PlugInKernel* kernel) : kernel_(kernel) {
    if (!kernel) throw std::runtime_error("Error: PlugInGUIKernel created with null kernel.");
}

PlugInGUIKernel::~PlugInGUIKernel() {
    if (!root_) return;
    rootGoing_ = root_;
    root_ = nullptr;
    deleteRoot_.Run();
}

void PlugInGUIKernel::DeleteRootOf(void* guiKernel) {
    auto* self = static_cast<PlugInGUIKernel*>(guiKernel);
    DeleteGUIImpSafely(std::exchange(self->rootGoing_, nullptr));
}

KivGUIImp* PlugInGUIKernel::Open(void* parentWindow, int width, int height, float scale) {
    // Nothing of the framework may reach for the server any more; the instance plays on.
    if (gui::XConnectionLost()) {
        std::fputs("The editor cannot open: the plug-in lost its connection to the X server. Sound and settings "
                   "go on.\n",
                   stderr);
        return nullptr;
    }
    // A failed allocation spent the library's reserve and it cannot be taken again: the process is
    // out of memory, and an editor's thousands of allocations would meet failures with nothing
    // left to fall back on. The host is refused the editor until the memory is back.
    if (!root_ && kiv_allocation_reserve_refill && !kiv_allocation_reserve_refill()) {
        std::fputs("The editor cannot open: the host's process is out of memory.\n", stderr);
        return nullptr;
    }
    // A host may have taken the X error handler out since the GUI library started (a trap that
    // put back the handler it replaced); the editor's errors would then end the host.
    gui::InstallXErrorHandler();
    KivGUIImp* root = nullptr;
    RunForHost("PlugInGUIKernel::Open",
               [&] { root = OpenOnMessageThread(parentWindow, width, height, scale); });
    return root;
}

KivGUIImp* PlugInGUIKernel::OpenOnMessageThread(void* parentWindow, int width, int height, float scale) {
    // In a host that closed its standard descriptors, what the editor's making opens (the X
    // library's locale files as the window gets its title, scripts, fonts) lands above them while
    // they are held, and the host waits for it here. The first typeface reads every font file of
    // the system: made here too, not in a first paint the host does not wait for, where each
    // file would take 0 for a moment under the host's eyes. So are the text shaping library and
    // the font configuration, which the first text drawn loads (their files and those of the
    // libraries they need). The editor's own images, panels and fonts are read on a table of
    // their own whenever they are read.
    const StdioSlotsHeld held;
    if (held.Any()) {
        gui::ReadSystemFontList();
        gui::LoadTextDrawingLibraries();
    }
    if (root_) {
        if (hostWindow_ == parentWindow && parentWindow) return root_;
        if (hostWindow_) KivGUIImp::CloseSafely(root_);
        hostWindow_ = parentWindow;
        KivGUIImp::AttachToParent(root_, parentWindow);
        PostOpenEditor();
        return root_;
    }
    hostWindow_ = parentWindow;
    ScopedLock lua(kernel_->GetLuaLock());
    try {
        SetUpFactoryFolders(kernel_->GetLuaState());
    } catch (const std::exception& e) {
        // The editor still opens; the scripts' fonts and images are then missing.
        std::fprintf(stderr, "Error calling callbacks.getDataPath: %s\n", e.what());
    }
    root_ = KivGUIImp::Create(kernel_->GetSupportScriptPath().c_str(), kernel_->GetPrelude().c_str(),
                              kernel_->GetLuaState(), kernel_->GetLuaLock(), width, height, scale, parentWindow);
    // The editor may be what made the display connection.
    gui::WatchFrameworkConnection();
    PostCreateEditor();
    PostOpenEditor();
    return root_;
}

void PlugInGUIKernel::Close() {
    RunForHost("PlugInGUIKernel::Close", [this] {
        if (!root_ || !hostWindow_) return;
        PreCloseEditor();
        KivGUIImp::CloseSafely(root_);
        hostWindow_ = nullptr;
    });
}

bool PlugInGUIKernel::ForwardKey(const KivHostKey& key) {
    bool used = false;
    RunForHost("PlugInGUIKernel::ForwardKey", [&] { used = KivGUIImp::ForwardKey(root_, key); });
    return used;
}

void PlugInGUIKernel::ResetPosition() {
    RunForHost("PlugInGUIKernel::ResetPosition", [this] { KivGUIImp::ResetPosition(root_); });
}

InitialWindowSize PlugInGUIKernel::GetInitialWindowSize() {
    InitialWindowSize size;
    lua_State* L = kernel_ ? kernel_->GetLuaState() : nullptr;
    if (!L) {
        std::fputs("PlugInGUIKernel::GetInitialWindowSize: default implementation called but kernel->lua is null. "
                   "Initial size will be 200x200.\n",
                   stderr);
        return size;
    }
    ScopedLock lua(kernel_->GetLuaLock());
    // The window then shows why, in a size that holds a few lines of text.
    if (!LuaScriptsError(L).empty()) {
        size.width = gui::ScriptErrorView::kWidth;
        size.height = gui::ScriptErrorView::kHeight;
        return size;
    }
    const int top = lua_gettop(L);
    if (!LuaGetFunction(L, "getInitialWindowSize", "callbacks") || lua_pcall(L, 0, 2, 0) != 0) {
        lua_settop(L, top);
        return size;
    }
    size.width = ToSize(L, -2, size.width);
    size.height = ToSize(L, -1, size.height);
    lua_settop(L, top);
    if (LuaGetFunction(L, "getScaleFactor", "callbacks")) {
        if (lua_pcall(L, 0, 1, 0) != 0) {
            std::fprintf(stderr, "Error calling callbacks.getScaleFactor: %s\n", lua::ErrorText(L, -1).c_str());
        } else if (lua_isnumber(L, -1)) {
            size.scale = ui::BoundedScale(lua_tonumber(L, -1));
        }
    }
    lua_settop(L, top);
    // The host sizes its window to this size times the scale: bounded after scaling, as the
    // editor's own window is.
    const int largest = ui::LargestWindowExtent(size.scale);
    size.width = std::min(size.width, largest);
    size.height = std::min(size.height, largest);
    return size;
}

}  // namespace kiv
