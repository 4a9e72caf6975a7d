#include "platform/kiv_thread_locale.h"

#include <locale.h>

namespace kiv {

namespace {

// The C library hands out its built-in "C" object for this request: nothing to free.
locale_t ScriptsLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

struct ThreadScopes {
    int depth;        // open "C" scopes on this thread
    locale_t outer;   // the thread's locale before the outermost one (LC_GLOBAL_LOCALE: the process's)
};

// Plain data, zero at each thread's start, in the static TLS block (see the header).
inline ThreadScopes& Scopes() {
    thread_local ThreadScopes scopes __attribute__((tls_model("initial-exec"))) = {0, nullptr};
    return scopes;
}

}  // namespace

void EnterScriptsLocale() {
    ThreadScopes& s = Scopes();
    if (s.depth++ > 0) return;
    const locale_t c = ScriptsLocale();
    s.outer = c ? uselocale(c) : nullptr;
}

void LeaveScriptsLocale() {
    ThreadScopes& s = Scopes();
    if (s.depth <= 0) return;
    if (--s.depth > 0) return;
    if (s.outer) uselocale(s.outer);
    s.outer = nullptr;
}

bool InScriptsLocale() { return Scopes().depth > 0; }

ScopedHostLocale::ScopedHostLocale() {
    ThreadScopes& s = Scopes();
    depth_ = s.depth;
    outer_ = s.outer;
    if (depth_ == 0) return;
    if (s.outer) uselocale(s.outer);
    s.depth = 0;
    s.outer = nullptr;
}

ScopedHostLocale::~ScopedHostLocale() {
    if (depth_ == 0) return;
    ThreadScopes& s = Scopes();
    // The host's re-entries closed their own scopes; the ones this call interrupted come back.
    if (outer_) uselocale(ScriptsLocale());
    s.depth = depth_;
    s.outer = static_cast<locale_t>(outer_);
}

}  // namespace kiv
