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

/** Notes that a static initialiser of the library failed (see GuardStaticSetUp). */
void NoteStaticSetUpFailed(const char* what) noexcept;

/** True once a static initialiser failed (a guarded one, or any that threw while the library
 *  loaded): the library is incomplete and refuses every instance. */
bool StaticSetUpFailed() noexcept;

/** For an entry point that makes instances or hands out the library's classes: true when the
 *  static set-up failed, after saying on stderr, once per library, that `where` was refused. */
bool RefuseForFailedStaticSetUp(const char* where) noexcept;

/** For a static initialiser, which runs inside the host's dlopen, where an exception would end the
 *  host: runs `body`; an exception is stopped there and noted, so that the load succeeds and the
 *  library refuses its instances instead. */
template <class Body>
void GuardStaticSetUp(const char* what, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        NoteStaticSetUpFailed(what);
    }
}

}  // namespace kiv
