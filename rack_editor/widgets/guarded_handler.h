// Mouse, paint and timer handlers of the rack editor run inside JUCE's callbacks, which run inside
// the host's: nothing they throw may get out. Message thread.
#pragma once

#include <cstdio>
#include <exception>

namespace QuorvelanderGUI {

/// Runs body; an exception is printed as "<where>: <message>" on stderr and goes no further.
template <class Body>
void RunGuarded(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", where);
    }
}

}  // namespace QuorvelanderGUI
