#include "platform/kiv_library_unload.h"

#include <dlfcn.h>

#include <atomic>

namespace kiv {

namespace {

std::atomic<bool> gUnloading{false};

// See the header: at a dlclose this runs before the first static destructor of the library.
__attribute__((destructor)) void NoteLibraryUnload() { gUnloading.store(true); }

}  // namespace

bool LibraryUnloading() { return gUnloading.load(); }

void KeepLibraryMapped() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&NoteLibraryUnload), &info) || !info.dli_fname || !*info.dli_fname) return;
    // A reference that is never given back, on a library marked never to be unloaded: no dlclose
    // unmaps it afterwards. The main program is never unloaded anyway.
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) (void)self;
}

}  // namespace kiv
