// The scripts' way to their plug-in host (the Lua library `host`), the host's requests for a
// call on its main thread (NKS), and an optional text channel between native code and the
// scripts (`kivGUICommunicationInterface`).
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kiv_threads.h"
#include "platform/kiv_timer.h"

class KivSynthController;

namespace kiv {

// What the `host` functions need of the format object (the VST2 plug-in object implements it).
// The kernel stores it under "HostInstance" in the Lua registry.
class PlugInHostInstance {
public:
    virtual ~PlugInHostInstance() = default;
    // The host's display update (it re-reads names and values).
    virtual void HostUpdateDisplay() = 0;
    virtual bool IsNKSEnabled() const = 0;
    // The host callback's vendor-specific request; the host's answer.
    virtual intptr_t HostVendorSpecific(int32_t index, intptr_t value, void* pointer, float option) = 0;
    // The host's answer to a capability string (non-zero means yes).
    virtual intptr_t HostCanDo(const char* capability) = 0;
    // Asks the host to resize the editor window; the host's answer.
    virtual intptr_t HostSizeWindow(int width, int height) = 0;
    virtual std::string GetHostVendorText() const = 0;
    virtual std::string GetHostProductText() const = 0;
    // "VST3", "AAX2" or empty.
    virtual std::string GetAdapterKind() const = 0;
    // The editor's rectangle (right and bottom edges; top and left stay); false without an editor.
    virtual bool GetEditorExtent(int* right, int* bottom) = 0;
    virtual void SetEditorExtent(int right, int bottom) = 0;
    // Moves the editor root back to (0, 0).
    virtual void ResetEditorPosition() = 0;
    // Counts script requests for a main-thread callback.
    virtual void RequestNKSMainThreadCallback() = 0;
};

// The rows of the `host` library, in registration order, ending with {nullptr, nullptr}.
const luaL_Reg* GetHostLuaLibrary();

// NKS main-thread requests of one plug-in object: requests counted from any script thread are
// served by one callbacks.nksMainThreadCallback per 500 ms tick, under the Lua lock.
class NKSRequester {
public:
    NKSRequester() = default;
    ~NKSRequester() { Stop(); }
    NKSRequester(const NKSRequester&) = delete;
    NKSRequester& operator=(const NKSRequester&) = delete;

    // At open, when the host offers the extension: starts the timer, then calls
    // callbacks.enableNKS once.
    void Start(KivSynthController* controller, int periodMs = 500);
    // Clears the controller and stops the timer (waits for a running tick).
    void Stop();
    void Request() { count_.fetch_add(1); }
    // One timer tick (public for the timer and for tests).
    void Tick();
    int32_t PendingRequests() const { return count_.load(); }

private:
    std::atomic<int32_t> count_{0};
    std::atomic<KivSynthController*> controller_{nullptr};
    PeriodicTimer timer_;
};

// The native side of the GUI message channel.
class KivGUIMessageListener {
public:
    virtual ~KivGUIMessageListener() = default;
    virtual void MessageReceived(const char* data, size_t length) = 0;
};

}  // namespace kiv

class KivGUICommunicationInterface {
public:
    virtual ~KivGUICommunicationInterface() = default;
    virtual void Send(const char* data, size_t length) = 0;
    // Messages waiting for the scripts; the worker thread dispatches them before its idle pass.
    virtual bool HasPendingMessages() { return false; }
    virtual void DispatchPendingMessages() {}
    std::atomic<kiv::KivGUIMessageListener*> listener{nullptr};
};

namespace kiv {

// Hands received messages to callbacks.dispatchGUIMessage under the Lua lock, from any thread.
class LuaGUIMessageListener : public KivGUIMessageListener {
public:
    LuaGUIMessageListener(lua_State* L, Lock lock) : L_(L), lock_(lock) {}
    void MessageReceived(const char* data, size_t length) override;

private:
    lua_State* L_;
    Lock lock_;
};

// With the Lua lock held: registry entries, the listener and the library
// `kivGUICommunicationInterface` with `send`.
void OpenGUIMessageChannel(lua_State* L, Lock lock, KivGUICommunicationInterface* channel);
// With the Lua lock held: detaches and deletes the listener and clears the registry entries.
void CloseGUIMessageChannel(lua_State* L, KivGUICommunicationInterface* channel);

}  // namespace kiv
