#include "gui/kiv_desktop_density.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

// The window-system object and its copy of the display library's entry points.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>

namespace kiv::gui {

namespace {

// The resource manager of the display library the framework loads (a process has one copy of a
// library of that name). The framework's table of entry points has none of it; loaded once,
// never unloaded.
struct ResourceManager {
    using GetDatabase = XrmDatabase (*)(const char*);
    using GetResource = Bool (*)(XrmDatabase, const char*, const char*, char**, XrmValue*);
    using DestroyDatabase = void (*)(XrmDatabase);
    GetDatabase getDatabase = nullptr;
    GetResource getResource = nullptr;
    DestroyDatabase destroyDatabase = nullptr;
    bool Usable() const { return getDatabase && getResource && destroyDatabase; }
};

const ResourceManager& TheResourceManager() {
    static const ResourceManager manager = [] {
        ResourceManager m;
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return m;
        m.getDatabase = reinterpret_cast<ResourceManager::GetDatabase>(dlsym(library, "XrmGetStringDatabase"));
        m.getResource = reinterpret_cast<ResourceManager::GetResource>(dlsym(library, "XrmGetResource"));
        m.destroyDatabase = reinterpret_cast<ResourceManager::DestroyDatabase>(dlsym(library, "XrmDestroyDatabase"));
        return m;
    }();
    return manager;
}

// The most of the resource text read: a desktop's database is a few kilobytes.
constexpr long kMaxResourceWords = 1 << 20;

}  // namespace

float DesktopDensityFromResources(const std::string& resources) {
    const ResourceManager& xrm = TheResourceManager();
    if (resources.empty() || !xrm.Usable()) return 0.0f;
    XrmDatabase database = xrm.getDatabase(resources.c_str());
    if (database == nullptr) return 0.0f;
    float dpi = 0.0f;
    char* type = nullptr;
    XrmValue value{};
    // Looked up as the font library looks it up, so "Xft*dpi" and "*dpi" count as it counts them.
    if (xrm.getResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        // Read without the locale: the process's (a host's) may write a decimal comma, and xrdb
        // writes the point the C library reads in the "C" locale.
        const std::string_view text(value.addr, value.size > 0 ? value.size - 1 : 0);
        const size_t start = std::min(text.find_first_not_of(" \t"), text.size());
        double parsed = 0.0;
        const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), parsed);
        if (error == std::errc() && end != text.data() + start && std::isfinite(parsed) && parsed > 0.0) dpi = float(parsed);
    }
    xrm.destroyDatabase(database);
    return dpi;
}

float ReadDesktopDensity() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return 0.0f;
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr) return 0.0f;
    auto* x = juce::X11Symbols::getInstance();
    std::string resources;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Read from the server now rather than from the copy the connection took when it opened:
        // the desktop may have set it since.
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const ::Window root = x->xRootWindow(display, x->xDefaultScreen(display));
        if (x->xGetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, kMaxResourceWords, False, XA_STRING, &type,
                                  &format, &items, &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_STRING && format == 8) resources.assign(reinterpret_cast<const char*>(data), items);
            x->xFree(data);
        }
    }
    return DesktopDensityFromResources(resources);
}

}  // namespace kiv::gui
