#include "gui/kiv_harfbuzz.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace kiv {
namespace {

constexpr const char* kLibrary = "libharfbuzz.so.0";

// Resolved in the library's own scope: RTLD_LOCAL keeps its names out of the process's global
// scope, where another module loaded later would find them.
const HarfBuzzCalls* Load() {
    if (std::getenv("KIV_NO_HARFBUZZ") != nullptr) return nullptr;
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "Text: %s is not there; text is drawn unshaped\n", kLibrary);
        return nullptr;
    }
    static HarfBuzzCalls calls;
    bool complete = true;
#define KIV_HARFBUZZ_RESOLVE(name)                                               \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name)); \
    complete = complete && calls.name != nullptr;
    KIV_HARFBUZZ_CALLS(KIV_HARFBUZZ_RESOLVE)
#undef KIV_HARFBUZZ_RESOLVE
    if (!complete) {
        std::fprintf(stderr, "Text: %s lacks a call this library uses; text is drawn unshaped\n", kLibrary);
        return nullptr;
    }
    // The library stays loaded: faces made with it live until the process's exit.
    return &calls;
}

}  // namespace

const HarfBuzzCalls* HarfBuzz() {
    static const HarfBuzzCalls* const calls = Load();
    return calls;
}

}  // namespace kiv
