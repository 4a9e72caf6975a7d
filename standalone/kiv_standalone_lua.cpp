// The Lua module `standaloneInterface` of the main component: the scripts choose devices with
// it, in their own window. Every function runs on the thread of the calling script, under the
// Lua state's lock, and forwards to the device choices.
#include <iostream>
#include <stdexcept>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_runtime.h"
#include "standalone/kiv_text_numbers.h"
#include "standalone/main_content_component.h"

namespace {

using kiv::standalone::IntegerText;
using kiv::standalone::ReadLeadingDouble;
using kiv::standalone::ReadLeadingInt;
using Strings = std::vector<std::string>;

// What an empty or blank number text stands for.
constexpr double kBlankSampleRate = 44100.0;
constexpr int32_t kBlankBufferSize = 44100;
// Blank text gives 0, the same value "All" stands for, so a blank channel opens the filter to
// every channel.
constexpr int32_t kBlankMidiChannel = 0;
// Used in both directions: handed out for channel 0 and compared exactly when a script sets the
// channel. Another spelling such as "all" is not matched and is read as a number instead.
constexpr const char* kAllChannels = "All";

}  // namespace

// The registered functions capture this component, its device choices and its device manager by
// reference, so the component must outlive every script call into the module. The state and its
// lock are kept because MayQuit later calls into the same state from outside a script.
void MainContentComponent::declareExtraLua(lua_State* L) {
    scriptState_ = L;
    scriptLock_ = LuaGetLock(L);
    kiv::AudioMidiSetup& setup = audioMidiSetup;
    juce::AudioDeviceManager& devices = deviceManager;
    kiv::lua::Binding(L)
        .beginModule("standaloneInterface")
        .addFunction("setUpdateCallback",
                     [this](lua_State* state, kiv::lua::LuaRef callback) {
                         // Checked before anything is stored, so a refused call leaves the earlier
                         // callback and its lock in place.
                         if (!kiv::GetMainLuaComponent(state, false))
                             throw std::runtime_error("No main component is associated to this Lua state.");
                         // The lock of the state the new callback belongs to; RunUpdateCallback
                         // holds it while calling.
                         updateCallbackLock = LuaGetLock(state);
                         updateCallback.reset();
                         updateCallback = std::make_unique<kiv::lua::LuaRef>(std::move(callback));
                     })
        .addFunction("getAudioDeviceTypeList", [&setup] { return setup.GetAudioDeviceTypeList(); })
        .addFunction("getCurrentAudioDeviceType", [&devices] { return devices.getCurrentAudioDeviceType().toStdString(); })
        .addFunction("setCurrentAudioDeviceType", [&setup](std::string name) { setup.SetAudioDeviceType(name); })
        .addFunction("getAudioDeviceOutputsList", [&setup] { return setup.GetOutputDeviceList(); })
        .addFunction("getCurrentAudioDeviceOutputName", [&setup] { return setup.GetOutputDeviceName(); })
        .addFunction("setCurrentAudioDeviceOutputName", [&setup](std::string name) { setup.SetOutputDeviceName(name); })
        .addFunction("getAudioOutputChannels", [&setup] { return setup.GetOutputChannelPairs(); })
        .addFunction("isAudioOutputChannelEnabled", [&setup](int pair) { return setup.IsOutputChannelPairEnabled(pair); })
        // The flag is read for the scripts' sake and has no effect: one pair is always active.
        .addFunction("setOutputChannelEnabled", [&setup](int pair, bool) { setup.SetOutputChannelIndex(pair); })
        .addFunction("getAudioDeviceSamplingRateList",
                     [&setup] {
                         // Formatted by the same function as the current rate, so a script can
                         // find that rate in the list by comparing strings.
                         Strings texts;
                         for (double rate : setup.GetSampleRateList()) texts.push_back(IntegerText(rate));
                         return texts;
                     })
        .addFunction("getCurrentAudioDeviceSamplingRate", [&setup] { return IntegerText(setup.GetSampleRate()); })
        .addFunction("setCurrentAudioDeviceSamplingRate",
                     [&setup](std::string rate) { setup.SetSampleRate(ReadLeadingDouble(rate, kBlankSampleRate)); })
        .addFunction("getAudioDeviceBufferSizeList",
                     [&setup] {
                         Strings texts;
                         for (int size : setup.GetBufferSizeList()) texts.push_back(std::to_string(size));
                         return texts;
                     })
        .addFunction("getCurrentAudioDeviceBufferSize", [&setup] { return std::to_string(setup.GetBufferSize()); })
        .addFunction("setCurrentAudioDeviceBufferSize",
                     [&setup](std::string size) { setup.SetBufferSize(ReadLeadingInt(size, kBlankBufferSize)); })
        .addFunction("getMidiChannelList",
                     [&setup] {
                         // Channel 0 becomes "All" and the others their decimal number: 0, 1, 2
                         // gives "All", "1", "2".
                         Strings texts;
                         for (int channel : setup.GetMidiChannelList())
                             texts.push_back(channel == 0 ? std::string(kAllChannels) : std::to_string(channel));
                         return texts;
                     })
        .addFunction("getCurrentMidiChannel",
                     [&setup] {
                         const int channel = setup.GetMidiChannel();
                         return channel == 0 ? std::string(kAllChannels) : std::to_string(channel);
                     })
        .addFunction("setCurrentMidiChannel",
                     [&setup](std::string channel) {
                         // "All" gives 0 without being parsed; "10" goes through the number reader
                         // and gives 10.
                         setup.SetMidiChannel(channel == kAllChannels ? 0 : ReadLeadingInt(channel, kBlankMidiChannel));
                     })
        .addFunction("getMidiInputList", [&setup] { return setup.GetMidiInputList(); })
        .addFunction("isMidiInputEnabled", [&setup](std::string name) { return setup.IsMidiInputEnabled(name); })
        .addFunction("setMidiInputEnabled",
                     [&setup](std::string name, bool enabled) { setup.SetMidiInputEnabled(name, enabled); })
        .endModule();
}

// Does nothing when no callback was set or the script passed nil, which is how a script can
// withdraw its callback.
void MainContentComponent::RunUpdateCallback() {
    if (!updateCallback || updateCallback->IsNil()) return;
    std::string error;
    bool ok = true;
    {
        // Held only for the call. The error text is copied into a local string, so it can be
        // printed after the lock is released.
        kiv::ScopedLock guard(updateCallbackLock);
        ok = updateCallback->Call(&error);
    }
    // A script error must not end the program: it is said and the program goes on.
    if (!ok) std::cerr << "Error in standaloneInterface update callback: " << (error.empty() ? "unknown error" : error) << std::endl;
}

// Asks the script's callbacks.quitRequested whether the program may end. Only an explicit false
// refuses; nil, no return value, any other type, a missing function or an error lets the quit go
// on.
bool MainContentComponent::MayQuit() {
    // Without a state, or without a main component for it, there is no script to ask. The null
    // test comes first so that the lookup never gets a null state.
    if (scriptState_ == nullptr || !kiv::GetMainLuaComponent(scriptState_, false)) return true;
    kiv::ScopedLock guard(scriptLock_);
    lua_State* L = scriptState_;
    // Every return below restores this height, so the script's stack is left as it was found.
    const int top = lua_gettop(L);
    lua_getglobal(L, "callbacks");
    // A missing global arrives as nil, and reading a field of nil would raise a Lua error outside
    // any protected call.
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return true;
    }
    lua_getfield(L, -1, "quitRequested");
    // Drops the table from beneath the function, leaving just the value to test and call.
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return true;
    }
    std::string error;
    // No arguments and exactly one result: a function that returns nothing yields nil, which is
    // not a boolean and so does not block the quit.
    const bool called = kiv::lua::PCallWithTraceback(L, 0, 1, &error);
    // A script that fails must not keep the program from ending: it is said and the quit goes on.
    const bool stay = called && lua_isboolean(L, -1) && !lua_toboolean(L, -1);
    // Must follow the reading of the result, which this removes from the stack.
    lua_settop(L, top);
    if (!called) std::cerr << "Error in callbacks.quitRequested: " << (error.empty() ? "unknown error" : error) << std::endl;
    return !stay;
}
