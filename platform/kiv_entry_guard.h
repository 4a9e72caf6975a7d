// The host calls a plug-in through C entry points (a format's exports, its dispatcher, its
// interface methods); a C++ exception that reached the host's frames would end the host's
// process. Each entry point runs its body through a guard that stops every exception there and
// refuses the call the way its format allows (a null instance, a failure code, a zero answer).
#pragma once

#include <exception>

namespace kiv {

/** Counts a stopped exception and says on stderr, for the library's first one with a `where`
 *  only, which entry point stopped what. Never throws. Null `where`: counted only (audio thread). */
void ReportStoppedException(const char* where, const std::exception_ptr& error) noexcept;

/** How many exceptions the entry guards have stopped in this library. */
unsigned StoppedExceptionCount() noexcept;

/** For the handler of an entry point's function-try-block: reports the exception being handled
 *  and returns `refusal`, the answer that refuses the call. */
template <class R>
R RefuseEntry(const char* where, R refusal) noexcept {
    ReportStoppedException(where, std::current_exception());
    return refusal;
}

/** Runs `body`, whose answer is returned; when it throws, `refusal` is returned instead and the
 *  exception reported. Any thread but the audio thread. */
template <class R, class Body>
R GuardEntry(const char* where, R refusal, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        ReportStoppedException(where, std::current_exception());
        return refusal;
    }
}

/** As GuardEntry, for a body without an answer. */
template <class Body>
void GuardEntryVoid(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        ReportStoppedException(where, std::current_exception());
    }
}

/** As GuardEntry for the audio thread: the exception is only counted, never printed there. */
template <class R, class Body>
R GuardAudioEntry(R refusal, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        ReportStoppedException(nullptr, nullptr);
        return refusal;
    }
}

/** Notes that a static initialiser of the library failed for good (one that threw while the
 *  library loaded, outside any GuardStaticSetUp): the library refuses its instances. */
void NoteStaticSetUpFailed(const char* what) noexcept;

/** True while the library's set-up is incomplete: an initialiser failed for good, or a guarded
 *  step that failed has not yet been run again with success (RetryStaticSetUp). */
bool StaticSetUpFailed() noexcept;

/** Runs again, in the order they first ran, the guarded steps of the set-up that failed while
 *  the library loaded; a step that succeeds is done for good, the first that fails again ends
 *  the run and is kept with those after it, for the next call. True when the set-up is complete
 *  afterwards. For the entry points that make instances, on a host's thread (never the audio
 *  thread); calls on several threads run the steps one at a time. */
bool RetryStaticSetUp() noexcept;

/** For an entry point that makes instances or hands out the library's classes: runs the failed
 *  steps of the set-up again (RetryStaticSetUp); true when the set-up is still incomplete, after
 *  saying on stderr, once per library, that `where` was refused. */
bool RefuseForFailedStaticSetUp(const char* where) noexcept;

/** For a static initialiser, which runs inside the host's dlopen, where an exception would end the
 *  host: runs `step(argument)`. An exception is stopped there and the step kept: the load
 *  succeeds, and the next entry point that makes an instance runs the step again
 *  (RetryStaticSetUp), refusing its instance only while the step keeps failing. So a step must be
 *  whole or nothing (one that fails leaves nothing of itself behind, or what a second run
 *  overwrites), and `what` and `argument` must live as long as the library. */
void GuardStaticSetUp(const char* what, void (*step)(const void* argument), const void* argument) noexcept;

/** As above, for a step without an argument (a lambda without captures). */
void GuardStaticSetUp(const char* what, void (*step)()) noexcept;

}  // namespace kiv
