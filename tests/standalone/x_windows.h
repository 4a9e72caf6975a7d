// Plain X windows of the test's own, kept apart from the JUCE headers (whose names Xlib's macros
// would clash with): a client whose windows come and go, and a still window with a title.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace standalonetest {

/// Keeps replacing small top-level windows without pause, on its own connection and thread,
/// until it goes.
class WindowChurn {
public:
    WindowChurn();
    ~WindowChurn();
    WindowChurn(const WindowChurn&) = delete;
    WindowChurn& operator=(const WindowChurn&) = delete;

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

/// A white top-level window with a title, shown until this goes.
class TitledWindow {
public:
    TitledWindow(const std::string& title, int width, int height);
    ~TitledWindow();
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;
    /// False when no display could be opened.
    bool Shown() const { return display_ != nullptr; }

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

/// Kills the X client that made the first window titled `title` that is on screen (XKillClient:
/// what a window manager's kill does, on a window the user can point at); false when no such
/// window shows. A window not yet shown is skipped: the program is still building it (and may
/// replace it with another before showing it).
bool KillClientOfWindowNamed(const std::string& title);

/// The class (WM_CLASS) of the first window titled `title` that is on screen; empty when no
/// such window shows or it has none.
std::string ClassOfWindowNamed(const std::string& title);

}  // namespace standalonetest
