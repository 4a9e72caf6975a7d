// Runs the library's static initialisers so that none can throw into the host's dlopen.
//
// The link gathers every initialiser entry of the library but crtbegin's and this file's into a
// section of its own (cmake/static_init_guard.ld), in the order the loader would have called
// them; this file's single entry in .init_array calls them in that order. The first that throws
// (an allocation that failed while a file-scope object was made) ends the run: what follows it
// may depend on it, so nothing more of the library is set up, the failure is noted, and every
// entry point refuses its instances (kiv::StaticSetUpFailed). The host's dlopen returns normally.
#include "platform/kiv_entry_guard.h"

namespace {

// What the loader passes to an initialiser entry of a shared object (glibc's call).
using InitialiserEntry = void (*)(int argc, char** argv, char** env);

}  // namespace

extern "C" {
// Set by the linker script around the gathered entries.
extern const InitialiserEntry __kiv_static_init_start[] __attribute__((visibility("hidden")));
extern const InitialiserEntry __kiv_static_init_end[] __attribute__((visibility("hidden")));
}

namespace {

__attribute__((constructor)) void RunStaticInitialisers(int argc, char** argv, char** env) {
    for (const InitialiserEntry* entry = __kiv_static_init_start; entry != __kiv_static_init_end; ++entry) {
        try {
            (*entry)(argc, argv, env);
        } catch (...) {
            kiv::NoteStaticSetUpFailed("the library's static objects");
            return;
        }
    }
}

}  // namespace
