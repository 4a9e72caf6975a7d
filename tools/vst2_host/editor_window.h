// A host window for a plug-in's editor: a plain X11 top-level window whose id the plug-in gets
// as its parent, pumped by the host, with a screenshot of what the plug-in drew into it.
// One thread uses one window.
#pragma once

#include <memory>
#include <string>

namespace kiv::vst2host {

class EditorWindow {
public:
    EditorWindow();
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Connects to the X server of DISPLAY; false (with the reason) when there is none. Connect
    // before the plug-in is loaded: its toolkit looks at the server when it starts.
    bool Connect(std::string* error);
    // Connects when needed and shows a window of that size at (x, y) of the screen. Windows
    // that overlap hide each other's pixels from Pixel and SavePng (a bare server keeps no
    // contents of covered windows).
    bool Create(int width, int height, std::string* error, int x = 0, int y = 0);
    // The window id as the plug-in's editor expects its parent (effEditOpen's pointer).
    void* NativeHandle() const;
    // Resizes the window (the host's answer to a size request).
    void Resize(int width, int height);
    // Handles pending X events and waits until the server has processed every request.
    void Pump();
    // True once the window manager has asked the window to close (its close button); the window
    // stays until this object goes, so the plug-in's child can be closed first.
    bool CloseRequested() const;
    // Writes the window's contents, the plug-in's child included, as an RGB PNG file.
    bool SavePng(const std::string& path, std::string* error);
    // Reads one pixel of the window as 0xRRGGBB (for tests); false outside the window.
    bool Pixel(int x, int y, unsigned* rgb);
    int Width() const;
    int Height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when DISPLAY names an X server (a bare server resets when its last client leaves, so
// this does not connect to try).
bool HasDisplay();

}  // namespace kiv::vst2host
