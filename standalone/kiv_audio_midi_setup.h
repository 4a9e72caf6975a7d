// The standalone's device choices: reads the settings file at start, puts the saved audio
// choice into effect once the device manager has opened its first device, keeps MIDI inputs
// enabled or disabled by name as devices come and go, and offers the operations through which
// the set-up panel and the scripts list and change devices. Message thread, except
// GetMidiChannel (any thread).
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standalone/kiv_standalone_settings.h"

namespace kiv {

/** The MIDI inputs of the system, by device name (the device manager's; tests put others in). */
class MidiInputPorts {
public:
    virtual ~MidiInputPorts() = default;
    /** Names of the inputs present now, in device order. */
    virtual std::vector<std::string> Present() = 0;
    /** Whether the named input is enabled; false for one that is not present. */
    virtual bool IsEnabled(const std::string& name) = 0;
    /** Enables the named input and connects it to the callback, or disables and disconnects it;
     *  nothing for one that is not present. */
    virtual void SetEnabled(const std::string& name, bool enabled, juce::MidiInputCallback& callback) = 0;
};

class AudioMidiSetup : public juce::ChangeBroadcaster, public juce::ChangeListener, private juce::Timer {
public:
    /** Reads the settings file at settingsPath, enables the MIDI inputs and starts watching them;
     *  enabled inputs deliver to midiCallback. Before the owner opens its audio device. Without
     *  `ports`, the device manager's MIDI inputs. */
    AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback& midiCallback,
                   std::string settingsPath = standalone::SettingsFilePath(standalone::GetProductDataFolder()),
                   std::unique_ptr<MidiInputPorts> ports = nullptr);
    ~AudioMidiSetup() override;

    /** Reads and checks the settings file; defaults (and a line on stderr) when it is not sound.
     *  What was found at the path goes to *found when given. */
    standalone::StandaloneSettings LoadSettings(standalone::SettingsFileFound* found = nullptr) const;
    /** Writes the current choices to the settings file; a failure is said on stderr. A file that
     *  was there at start but could not be read is kept as it is (and that is said). */
    void SaveSettings();
    /** The settings file's path. */
    const std::string& SettingsPath() const { return settingsPath_; }

    /** Names of the available device types, in the device manager's order. */
    std::vector<std::string> GetAudioDeviceTypeList();
    /** Makes the named type current (the user's choice), with its devices as they are now; an
     *  unknown name changes nothing. */
    void SetAudioDeviceType(const std::string& name);
    /** Lists the current type's devices afresh (a sound server started after the program shows
     *  up) and tells the listeners. */
    void ScanForDevices();
    /** Output devices of the current type; empty without one. */
    std::vector<std::string> GetOutputDeviceList();
    /** Output device of the current set-up; empty without a current type. */
    std::string GetOutputDeviceName();
    /** Makes a listed output device current with its default channels; other names do nothing. */
    void SetOutputDeviceName(const std::string& name);
    /** "1/2", "3/4", ... one per complete stereo pair of the open device. */
    std::vector<std::string> GetOutputChannelPairs();
    /** Whether both channels of pair k are active on the open device. */
    bool IsOutputChannelPairEnabled(int k);
    /** First pair whose first channel is active; -1 for none; 0 without an open device. */
    int GetOutputChannelIndex();
    /** Makes pair k the only active output (needs an open device). */
    void SetOutputChannelIndex(int k);
    /** Sample rates of the open device. */
    std::vector<double> GetSampleRateList();
    /** Sample rate of the current set-up; 0 without a current type. */
    double GetSampleRate();
    /** Asks for the rate (needs a current type). */
    void SetSampleRate(double rate);
    /** Buffer sizes of the open device. */
    std::vector<int> GetBufferSizeList();
    /** Buffer size of the current set-up; 0 without a current type. */
    int GetBufferSize();
    /** Asks for the buffer size (needs a current type). */
    void SetBufferSize(int size);

    /** 0 (all channels), 1 ... 16. */
    std::vector<int> GetMidiChannelList() const;
    /** The live MIDI channel. Any thread (the MIDI input thread reads it per message). */
    int GetMidiChannel() const { return midiChannel_.load(std::memory_order_relaxed); }
    /** Stores the live MIDI channel, unchecked. */
    void SetMidiChannel(int channel) { midiChannel_.store(channel, std::memory_order_relaxed); }

    /** Names of the MIDI inputs present now. */
    std::vector<std::string> GetMidiInputList() const;
    /** Whether the device manager has the named input enabled. */
    bool IsMidiInputEnabled(const std::string& name);
    /** Remembers the flag for a remembered input, then enables or disables and connects it. */
    void SetMidiInputEnabled(const std::string& name, bool enabled);
    /** Enables or disables the named input and connects or disconnects the MIDI callback. */
    void ApplyMidiInputEnabled(const std::string& name, bool enabled);
    /** Compares the present inputs with the last seen list; returns (changed, new names). */
    std::pair<bool, std::vector<std::string>> RefreshMidiInputList();
    /** The watch's pass (every second): inputs that came are enabled or disabled as remembered,
     *  and a change is broadcast when the list changed. */
    void WatchMidiInputs();

    /** The device manager served. */
    juce::AudioDeviceManager& DeviceManager() { return deviceManager_; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void ApplySetup(juce::AudioDeviceManager::AudioDeviceSetup& setup);

    juce::AudioDeviceManager& deviceManager_;
    juce::MidiInputCallback& midiCallback_;
    std::string settingsPath_;
    std::unique_ptr<MidiInputPorts> ports_;
    std::vector<std::string> lastMidiInputs_;
    bool savedChoiceApplied_ = false;
    standalone::StandaloneSettings settings_;   // audio fields: as read at start only
    standalone::SettingsFileFound settingsFound_ = standalone::SettingsFileFound::kNoFile;   // at start
    std::atomic<int> midiChannel_{0};
};

}  // namespace kiv
