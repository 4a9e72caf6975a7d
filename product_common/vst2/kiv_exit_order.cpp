// The message thread stops before any static of the library goes at the process's exit.
//
// A host may call exit() with instances and editors open. exit() then runs the exit handlers of
// the process, the last registered first, and so destroys the library's statics (the GUI
// framework's string pool, our function-local tables) while the message thread may still be
// painting with them. The library is linked with --wrap=__cxa_atexit: every exit handler that its
// code registers (each static that needs destroying, at its construction) is followed at once by
// one that stops the message thread, which therefore runs before that handler and every handler
// registered earlier. The stop is idempotent and does nothing before the thread runs, so the many
// registrations cost one list entry each and no time. The handlers carry the library's handle, so
// an unload of the library runs and drops them with it.
#include "gui/kiv_gui_thread.h"

extern "C" {
extern void* __dso_handle;
int __real___cxa_atexit(void (*handler)(void*), void* argument, void* library);
int __wrap___cxa_atexit(void (*handler)(void*), void* argument, void* library);
}

namespace {

void StopMessageThreadAtExit(void*) { kiv::gui::StopMessageThreadForExit(); }

}  // namespace

extern "C" int __wrap___cxa_atexit(void (*handler)(void*), void* argument, void* library) {
    const int result = __real___cxa_atexit(handler, argument, library);
    if (result == 0) __real___cxa_atexit(&StopMessageThreadAtExit, nullptr, &__dso_handle);
    return result;
}
