#include "platform/kiv_entry_guard.h"

#include <atomic>
#include <cstdio>

namespace kiv {

namespace {
std::atomic<unsigned> gStopped{0};
std::atomic<bool> gSaid{false};
std::atomic<const char*> gStaticSetUpFailure{nullptr};   // the first static set-up that failed
}  // namespace

void ReportStoppedException(const char* where, const std::exception_ptr& error) noexcept {
    gStopped.fetch_add(1, std::memory_order_relaxed);
    if (!where || gSaid.exchange(true)) return;
    const char* what = "an exception of no standard type";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Quorvelander DT-5: %s failed: %s; the call was refused.\n", where, what);
}

unsigned StoppedExceptionCount() noexcept { return gStopped.load(std::memory_order_relaxed); }

void NoteStaticSetUpFailed(const char* what) noexcept {
    const char* none = nullptr;
    gStaticSetUpFailure.compare_exchange_strong(none, what ? what : "a static set-up");
}

bool StaticSetUpFailed() noexcept { return gStaticSetUpFailure.load() != nullptr; }

bool RefuseForFailedStaticSetUp(const char* where) noexcept {
    const char* failure = gStaticSetUpFailure.load();
    if (!failure) return false;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "Quorvelander DT-5: %s refused: %s could not be set up as the library was loaded.\n",
                     where ? where : "a call", failure);
    return true;
}

}  // namespace kiv
