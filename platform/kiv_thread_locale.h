// The scripts' "C" conversions on the threads that run them, without touching the process's
// locale.
//
// The process's locale belongs to the host: setlocale would change it for every thread of the
// host at once, and is not safe while another thread formats a number. The scripts still need
// the "C" conversions (Lua's tostring, tonumber, string.format and its lexer read the decimal
// point from the locale), so a thread gets the "C" locale for itself (uselocale) while it runs
// them, and its own locale back when it stops. Locks marked with MarkScriptsLock do this for
// every thread that holds them: the Lua state's lock is one, so every entry into the scripts
// gets it.
//
// Scopes nest on a thread; only the outermost one switches. Calls out to the host
// (ScopedHostLocale) give the thread the locale it had before the outermost scope for their
// duration, so the host's own code never runs in the scripts' locale, and re-entries from the
// host switch again. The state lives in the static thread-local block (initial-exec, as
// KivRealtimeThreadFlag): no thread, the audio thread included, allocates on its first touch.
#pragma once

#include "platform/kiv_threads.h"

namespace kiv {

// Makes the lock the scripts' lock: from now on every thread that holds it runs in the "C"
// locale of its own while it does, and the process's locale stays as it is. A thread that
// holds the lock while it is marked switches at once. Marking twice changes nothing; the mark
// stays for the lock's life.
void MarkScriptsLock(Lock lock);
// Whether the lock is marked; false for null.
bool IsScriptsLock(Lock lock);

// Any thread: opens a "C" scope on this thread (the outermost one switches the thread to the
// "C" locale).
void EnterScriptsLocale();
// Any thread: closes the innermost scope EnterScriptsLocale opened on this thread (the
// outermost one gives the thread its own locale back). Unbalanced calls do nothing.
void LeaveScriptsLocale();
// Any thread: whether this thread is inside a "C" scope now.
bool InScriptsLocale();

// RAII form of EnterScriptsLocale / LeaveScriptsLocale.
class ScopedScriptsLocale {
public:
    ScopedScriptsLocale() { EnterScriptsLocale(); }
    ~ScopedScriptsLocale() { LeaveScriptsLocale(); }
    ScopedScriptsLocale(const ScopedScriptsLocale&) = delete;
    ScopedScriptsLocale& operator=(const ScopedScriptsLocale&) = delete;
};

// Around a call out to the host: when this thread is inside "C" scopes, it gets the locale it
// had before them until this object goes, and the scopes come back after; otherwise nothing.
class ScopedHostLocale {
public:
    ScopedHostLocale();
    ~ScopedHostLocale();
    ScopedHostLocale(const ScopedHostLocale&) = delete;
    ScopedHostLocale& operator=(const ScopedHostLocale&) = delete;

private:
    int depth_;          // the thread's scope depth when this was made
    void* outer_;        // its locale from before the outermost scope (a locale_t)
};

}  // namespace kiv
