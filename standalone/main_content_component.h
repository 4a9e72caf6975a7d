// The standalone program's main component: hosts one instance of the program's own VST2 plug-in
// in process, shows its editor, feeds it from the audio device and the enabled MIDI inputs, and
// serves the scripted GUI's set-up panel and `standaloneInterface` module.
//
// Threads: construction, editor, device changes and the Lua module on the message thread;
// getNextAudioBlock on the audio thread; handleIncomingMidiMessage on the MIDI input thread.
// The two real-time sides meet only in the MIDI ring.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/kiv_standalone_interface.h"
#include "lua/kiv_lua_bind.h"
#include "platform/kiv_threads.h"
#include "platform/vst2/kiv_vst2_abi.h"
#include "standalone/kiv_audio_midi_setup.h"
#include "standalone/kiv_editor_keyboard.h"
#include "standalone/kiv_editor_pointer.h"
#include "standalone/kiv_standalone_midi.h"

namespace kiv::vst {

/** Gets the first refusal of every call the hosted plug-in makes to its host. */
class AudioMasterListener {
public:
    /** Answers a host-callback call; 0 leaves it to the callback's own answers. */
    virtual VstIntPtr handleAudioMaster(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                        void* ptr, float opt) = 0;

protected:
    ~AudioMasterListener() = default;
};

}  // namespace kiv::vst

/** The program's own host text: the plug-in runs as the standalone when its host says it. */
constexpr const char* kStandaloneHostProductString = "KIV Universal Host";
/** The VST version the host claims. */
constexpr VstIntPtr kStandaloneHostVstVersion = 2400;

/** The VST2 host callback handed to VSTPluginMain. Any thread. */
VstIntPtr StandaloneHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);

/** Creates a plug-in instance with entry, records the listener in its resvd1 and opens it. */
AEffect* HostStandaloneEngine(VstPluginMainProc entry, kiv::vst::AudioMasterListener* listener);

class MainContentComponent : public juce::MidiInputCallback,
                             public juce::AudioAppComponent,
                             private juce::Timer,
                             public kiv::vst::AudioMasterListener,
                             public kiv::StandaloneInterface::Standalone,
                             public juce::ChangeListener {
public:
    /** What a program (or a test) builds the component with. */
    struct Options {
        /** The plug-in's entry point; the program's own VSTPluginMain. */
        VstPluginMainProc entry = nullptr;
        /** Where the settings file lives. */
        std::string settingsPath = kiv::standalone::SettingsFilePath(kiv::standalone::GetProductDataFolder());
        /** When not empty, the only device types offered (tests); else the platform's. */
        std::function<void(juce::AudioDeviceManager&)> addDeviceTypes;
    };

    explicit MainContentComponent(Options options);
    ~MainContentComponent() override;

    /** Creates the plug-in, opens its editor in this component's window and starts the audio.
     *  The component must be on the desktop (inside its window). False when the plug-in could
     *  not be created. */
    bool openHostedPlugIn();

    /** Opens one more "Setup" dialog (modal, asynchronous). Message thread. */
    void showSetupPanel() override;
    /** Adds `standaloneInterface` to the Lua state (kiv_standalone_lua.cpp). */
    void declareExtraLua(lua_State* L) override;
    /** Whether the program may quit on the user's behalf: the scripts' `callbacks.quitRequested`
     *  asks about edits not saved. True without the scripts or when they fail. Message thread. */
    bool MayQuit();
    /** Writes the settings file now, for a program that ends without its usual way out. Message thread. */
    void SaveSettingsNow() { audioMidiSetup.SaveSettings(); }
    /** Answers the editor's size request and the "sizeWindow" capability; 0 for the rest. */
    VstIntPtr handleAudioMaster(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) override;
    /** The background under the editor's window. */
    void paint(juce::Graphics& g) override;

    /** MIDI input thread: filters the message and queues it for the next audio block. */
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    /** Device start: the plug-in gets the rate and is resumed. */
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    /** Audio thread: the queued MIDI, then one block of the plug-in. */
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;
    /** Device stop: the plug-in is suspended. */
    void releaseResources() override;
    /** A device change: said when no device runs, then handed to the scripts' update callback. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    /** The device choices. */
    kiv::AudioMidiSetup& GetAudioMidiSetup() { return audioMidiSetup; }
    /** The device manager. */
    juce::AudioDeviceManager& GetDeviceManager() { return deviceManager; }
    /** The hosted plug-in; null before openHostedPlugIn. */
    AEffect* Effect() const { return effect; }
    /** Messages refused because the MIDI ring was full. */
    uint32_t DroppedMidiMessages() const { return midiRing.DroppedCount(); }

private:
    void timerCallback() override;
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    void RunUpdateCallback();
    void ReportAudioState();
    // Says in the window, at start, when the settings cannot be saved at quit.
    void ReportSettingsProblem();
    bool DeviceRuns();
    // Whether a Setup dialog launched here is still open (forgets those that are gone).
    bool SetupPanelOpen();

    AEffect* effect = nullptr;
    kiv::standalone::MidiEventList midiEvents;
    kiv::standalone::MidiRing midiRing;
    // Before the device choices: the inputs they enable may deliver while the rest is built.
    std::atomic<bool> audioRunning_{false};   // between prepareToPlay and releaseResources
    kiv::AudioMidiSetup audioMidiSetup;
    bool repaintPending = true;
    kiv::Lock updateCallbackLock = nullptr;
    std::unique_ptr<kiv::lua::LuaRef> updateCallback;
    std::vector<juce::Component::SafePointer<juce::Component>> setupDialogs_;   // launched, maybe gone
    lua_State* scriptState_ = nullptr;        // the editor's scripts, once they declared the module
    kiv::Lock scriptLock_ = nullptr;

    // The keyboard goes on from the window to the editor inside it; made once the editor is open.
    std::unique_ptr<kiv::standalone::EditorKeyboardHandOn> keyboardHandOn_;
    std::unique_ptr<kiv::standalone::EditorPointerOrder> pointerOrder_;
    VstPluginMainProc entry_;
    std::unique_ptr<float[]> scratch_;        // stand-in outputs for a device with fewer than two
    uint32_t reportedDrops_ = 0;              // message thread
    bool reportedNoDevice_ = false;           // message thread
};
