/*
 * Keeps a standalone program's audio output and MIDI inputs in step with a settings file and with
 * devices that come and go. The constructor loads the file and enables the MIDI inputs at once,
 * but the saved audio choice waits for the device manager's first change broadcast. From then on
 * the setters change the device manager directly, and its broadcasts are passed on to this
 * object's own listeners. A timer compares the present MIDI inputs with the last known list.
 * SaveSettings gathers the live state and adds remembered inputs that are absent.
 */
#include "standalone/kiv_audio_midi_setup.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "gui/kiv_juce_text.h"

namespace kiv {

namespace {

// The MIDI inputs are polled at this interval, so a newly plugged one is noticed after about a
// second at the latest while the message thread is free.
constexpr int kMidiWatchMilliseconds = 1000;

std::vector<std::string> ToStrings(const juce::StringArray& names) {
    std::vector<std::string> out;
    out.reserve(size_t(names.size()));
    for (const juce::String& name : names) out.push_back(name.toStdString());
    return out;
}

// The device manager's MIDI inputs, named by device name (the first device of a name).
class DeviceManagerMidiInputs : public MidiInputPorts {
public:
    explicit DeviceManagerMidiInputs(juce::AudioDeviceManager& manager) : manager_(manager) {}

    // Asks the system anew on each call, so the list is current; two devices of the same name
    // appear twice.
    std::vector<std::string> Present() override {
        std::vector<std::string> names;
        for (const juce::MidiDeviceInfo& info : juce::MidiInput::getAvailableDevices()) names.push_back(info.name.toStdString());
        return names;
    }
    // An absent input counts as disabled, whatever is remembered for it.
    bool IsEnabled(const std::string& name) override {
        const juce::String id = Identifier(name);
        return id.isNotEmpty() && manager_.isMidiInputDeviceEnabled(id);
    }
    // Enabling a device and routing its messages are separate steps in the device manager, so both
    // are done here, and both are undone when disabling. An absent name is ignored, which lets
    // callers pass remembered names without checking.
    void SetEnabled(const std::string& name, bool enabled, juce::MidiInputCallback& callback) override {
        const juce::String id = Identifier(name);
        if (id.isEmpty()) return;
        manager_.setMidiInputDeviceEnabled(id, enabled);
        if (enabled) manager_.addMidiInputDeviceCallback(id, &callback);
        else manager_.removeMidiInputDeviceCallback(id, &callback);
    }

private:
    // Settings keep names, while the device manager wants identifiers. An empty result means that
    // no present device has the name.
    static juce::String Identifier(const std::string& name) {
        for (const juce::MidiDeviceInfo& info : juce::MidiInput::getAvailableDevices())
            if (info.name.toStdString() == name) return info.identifier;
        return {};
    }
    juce::AudioDeviceManager& manager_;
};

}  // namespace

AudioMidiSetup::AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback& midiCallback,
                               std::string settingsPath, std::unique_ptr<MidiInputPorts> ports)
    : deviceManager_(deviceManager),
      midiCallback_(midiCallback),
      settingsPath_(std::move(settingsPath)),
      ports_(ports ? std::move(ports) : std::make_unique<DeviceManagerMidiInputs>(deviceManager)) {
    deviceManager_.addChangeListener(this);
    lastMidiInputs_ = GetMidiInputList();
    // The outcome of the read is kept, because SaveSettings refuses to overwrite a file that was
    // unreadable at this point.
    settings_ = LoadSettings(&settingsFound_);
    midiChannel_.store(settings_.midiChannel, std::memory_order_relaxed);
    // Remembered states come first, absent inputs included, for which this has no effect. The loop
    // after it switches on present inputs the file does not mention, so a new keyboard plays
    // without any setup.
    for (const auto& [name, enabled] : settings_.midiInputs) ApplyMidiInputEnabled(name, enabled);
    for (const std::string& name : lastMidiInputs_) {
        const bool remembered = std::any_of(settings_.midiInputs.begin(), settings_.midiInputs.end(),
                                            [&](const auto& entry) { return entry.first == name; });
        if (!remembered) SetMidiInputEnabled(name, true);
    }
    // Started last, since the callback relies on the list and the settings filled in above.
    startTimer(kMidiWatchMilliseconds);
}

// Both sources of callbacks are cut before the members they use are destroyed. Nothing is saved
// here, so choices are kept only if SaveSettings was called.
AudioMidiSetup::~AudioMidiSetup() {
    stopTimer();
    deviceManager_.removeChangeListener(this);
}

standalone::StandaloneSettings AudioMidiSetup::LoadSettings(standalone::SettingsFileFound* found) const {
    return standalone::ReadSettingsFile(settingsPath_, std::cerr, found);
}

void AudioMidiSetup::SaveSettings() {
    // A file this run could not read is not known to be ours to replace (no permission, another
    // program's, a mistake the user will mend): the defaults it gave are not written over it.
    if (settingsFound_ == standalone::SettingsFileFound::kUnreadable) {
        std::cerr << "Error in standalone settings : Not saved: " << settingsPath_
                  << " could not be read at start and is kept as it is." << std::endl;
        return;
    }
    standalone::StandaloneSettings current;
    // Without a device type the name keeps the default of the settings struct.
    if (auto* type = deviceManager_.getCurrentDeviceTypeObject()) current.audioDeviceType = type->getTypeName().toStdString();
    current.audioOutput = GetOutputDeviceName();
    current.sampleRate = GetSampleRate();
    current.bufferSize = GetBufferSize();
    current.outputChannelIndex = GetOutputChannelIndex();
    current.midiChannel = GetMidiChannel();
    // Present inputs with their live state, then remembered absent ones as remembered; one member
    // per name (a later one wins), in name order as the file keeps them.
    std::map<std::string, bool> midi;
    const std::vector<std::string> present = GetMidiInputList();
    for (const std::string& name : present) midi[name] = IsMidiInputEnabled(name);
    // An unplugged input would otherwise lose its entry at the next save. With A present and on,
    // and B remembered as off but absent, the file gets A on and B off.
    for (const auto& [name, enabled] : settings_.midiInputs)
        if (std::find(present.begin(), present.end(), name) == present.end()) midi[name] = enabled;
    current.midiInputs.assign(midi.begin(), midi.end());

    std::string error;
    // A failed write is only reported on the error stream; the caller is not told.
    if (!standalone::WriteSettingsFile(settingsPath_, standalone::SettingsText(current), &error))
        std::cerr << "Error in standalone settings : " << error << std::endl;
}

std::vector<std::string> AudioMidiSetup::GetAudioDeviceTypeList() {
    std::vector<std::string> names;
    for (auto* type : deviceManager_.getAvailableDeviceTypes()) names.push_back(type->getTypeName().toStdString());
    return names;
}

// An unknown name changes nothing and sends no message.
void AudioMidiSetup::SetAudioDeviceType(const std::string& name) {
    for (auto* type : deviceManager_.getAvailableDeviceTypes()) {
        if (type->getTypeName().toStdString() == name) {
            // The device manager lists a type's devices once per program run; a server started
            // since (or gone) is seen only when the list is made again.
            type->scanForDevices();
            deviceManager_.setCurrentAudioDeviceType(type->getTypeName(), true);
            sendChangeMessage();
            return;
        }
    }
}

void AudioMidiSetup::ScanForDevices() {
    if (auto* type = deviceManager_.getCurrentDeviceTypeObject()) type->scanForDevices();
    sendChangeMessage();
}

// Lists the devices found by the type's last scan; the argument false asks for outputs, not
// inputs.
std::vector<std::string> AudioMidiSetup::GetOutputDeviceList() {
    auto* type = deviceManager_.getCurrentDeviceTypeObject();
    if (!type) return {};
    return ToStrings(type->getDeviceNames(false));
}

std::string AudioMidiSetup::GetOutputDeviceName() {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return {};
    return deviceManager_.getAudioDeviceSetup().outputDeviceName.toStdString();
}

// The setters for device, channels, rate and buffer size all end here. Each takes the current
// setup, changes its own part and passes it on, so the other choices are kept.
void AudioMidiSetup::ApplySetup(juce::AudioDeviceManager::AudioDeviceSetup& setup) {
    // A device that closed under the program (a sound server that went away) is let go first, so
    // choosing the same device again opens it again instead of counting as no change.
    if (auto* device = deviceManager_.getCurrentAudioDevice(); device && !device->isOpen()) deviceManager_.closeAudioDevice();
    // The device layer's error text is not the caller's business: the device state (and the
    // change broadcast that follows) says what was opened.
    deviceManager_.setAudioDeviceSetup(setup, true);
}

// Accepts only a name that the current device type lists, so the type has to be chosen first.
void AudioMidiSetup::SetOutputDeviceName(const std::string& name) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    const std::vector<std::string> names = GetOutputDeviceList();
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    auto setup = deviceManager_.getAudioDeviceSetup();
    setup.outputDeviceName = JuceText(name);
    // Returns to the device's default channels, since the old mask belongs to the previous device.
    // A wanted channel pair must therefore be set after the device.
    setup.useDefaultOutputChannels = true;
    ApplySetup(setup);
}

// Pairs are labelled from 1: four channels give "1/2" and "3/4". With an odd count the last
// channel is left out.
std::vector<std::string> AudioMidiSetup::GetOutputChannelPairs() {
    std::vector<std::string> pairs;
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return pairs;
    const int channels = device->getOutputChannelNames().size();
    for (int k = 0; k < channels / 2; ++k)
        pairs.push_back(std::to_string(2 * k + 1) + "/" + std::to_string(2 * k + 2));
    return pairs;
}

// The upper bound keeps 2 * k + 1 within int. Both channels must be active for the pair to count.
bool AudioMidiSetup::IsOutputChannelPairEnabled(int k) {
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (!device || k < 0 || k > (1 << 29)) return false;
    const juce::BigInteger active = device->getActiveOutputChannels();
    return active[2 * k] && active[2 * k + 1];
}

// Finds the first pair whose first channel is active: with channels 2 and 3 on, counted from 0,
// the result is 1. No device gives 0, and a device with no such pair gives -1.
int AudioMidiSetup::GetOutputChannelIndex() {
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return 0;
    const juce::BigInteger active = device->getActiveOutputChannels();
    const int pairs = device->getOutputChannelNames().size() / 2;
    for (int k = 0; k < pairs; ++k)
        if (active[2 * k]) return k;
    return -1;
}

void AudioMidiSetup::SetOutputChannelIndex(int k) {
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (!deviceManager_.getCurrentDeviceTypeObject() || !device) return;
    // Pair indexes the device cannot have are the device layer's to refuse; one that would
    // reach beyond any channel mask is not asked for at all.
    if (k < 0 || k > (1 << 20)) return;
    auto setup = deviceManager_.getAudioDeviceSetup();
    const int channels = device->getOutputChannelNames().size();
    // Clears the whole mask before setting the pair, so that one pair is active. For eight
    // channels and k = 1, bits 0 to 7 are cleared and bits 2 and 3 set; the maximum covers a pair
    // beyond the device's count.
    setup.outputChannels.setRange(0, std::max(channels, 2 * k + 2), false);
    setup.outputChannels.setBit(2 * k);
    setup.outputChannels.setBit(2 * k + 1);
    // Without this the device manager would use its default channels and ignore the mask.
    setup.useDefaultOutputChannels = false;
    ApplySetup(setup);
}

std::vector<double> AudioMidiSetup::GetSampleRateList() {
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return {};
    const juce::Array<double> rates = device->getAvailableSampleRates();
    return std::vector<double>(rates.begin(), rates.end());
}

double AudioMidiSetup::GetSampleRate() {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return 0.0;
    return deviceManager_.getAudioDeviceSetup().sampleRate;
}

void AudioMidiSetup::SetSampleRate(double rate) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    auto setup = deviceManager_.getAudioDeviceSetup();
    setup.sampleRate = rate;
    ApplySetup(setup);
}

std::vector<int> AudioMidiSetup::GetBufferSizeList() {
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return {};
    const juce::Array<int> sizes = device->getAvailableBufferSizes();
    return std::vector<int>(sizes.begin(), sizes.end());
}

int AudioMidiSetup::GetBufferSize() {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return 0;
    return deviceManager_.getAudioDeviceSetup().bufferSize;
}

void AudioMidiSetup::SetBufferSize(int size) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    auto setup = deviceManager_.getAudioDeviceSetup();
    setup.bufferSize = size;
    ApplySetup(setup);
}

// Runs from 0 up to and including kMidiChannelCount, so the list has one entry more than there are
// channels.
std::vector<int> AudioMidiSetup::GetMidiChannelList() const {
    std::vector<int> channels;
    for (int c = 0; c <= standalone::kMidiChannelCount; ++c) channels.push_back(c);
    return channels;
}

std::vector<std::string> AudioMidiSetup::GetMidiInputList() const { return ports_->Present(); }

bool AudioMidiSetup::IsMidiInputEnabled(const std::string& name) { return ports_->IsEnabled(name); }

// Updates the remembered state as well as the port, so an input that is unplugged and returns gets
// the latest choice. A name without an entry is not added; SaveSettings reads its live state while
// it is present.
void AudioMidiSetup::SetMidiInputEnabled(const std::string& name, bool enabled) {
    for (auto& entry : settings_.midiInputs) {
        if (entry.first == name) {
            entry.second = enabled;
            break;
        }
    }
    ApplyMidiInputEnabled(name, enabled);
}

void AudioMidiSetup::ApplyMidiInputEnabled(const std::string& name, bool enabled) {
    // An input that is not present has nothing to enable; it is remembered by name only.
    ports_->SetEnabled(name, enabled, midiCallback_);
}

// Compares with the list of the previous call and then replaces it, so each change is reported
// once. From A, B to B, C the result is changed, with C added; a mere removal is changed with
// nothing added.
std::pair<bool, std::vector<std::string>> AudioMidiSetup::RefreshMidiInputList() {
    const std::vector<std::string> present = GetMidiInputList();
    std::vector<std::string> added;
    for (const std::string& name : present)
        if (std::find(lastMidiInputs_.begin(), lastMidiInputs_.end(), name) == lastMidiInputs_.end()) added.push_back(name);
    const bool changed = present != lastMidiInputs_;
    if (changed) lastMidiInputs_ = present;
    return {changed, added};
}

void AudioMidiSetup::timerCallback() { WatchMidiInputs(); }

// Enabling has no effect on an absent input, so a remembered state is applied again when the input
// appears. Listeners are told afterwards, also when inputs only went away.
void AudioMidiSetup::WatchMidiInputs() {
    const auto [changed, added] = RefreshMidiInputList();
    if (!changed) return;
    for (const std::string& name : added) {
        const auto remembered = std::find_if(settings_.midiInputs.begin(), settings_.midiInputs.end(),
                                             [&](const auto& entry) { return entry.first == name; });
        if (remembered != settings_.midiInputs.end()) ApplyMidiInputEnabled(name, remembered->second);
        else SetMidiInputEnabled(name, true);
    }
    sendChangeMessage();
}

void AudioMidiSetup::changeListenerCallback(juce::ChangeBroadcaster*) {
    if (savedChoiceApplied_) {
        sendChangeMessage();
        return;
    }
    // Set before the setters run, because they cause further change broadcasts, which must be
    // passed on and not start the restore again.
    savedChoiceApplied_ = true;
    if (settings_.audioDeviceType.empty() || settings_.audioOutput.empty()) return;
    // The order matters: the type decides which device names are valid, and choosing the device
    // resets the channels, so the pair comes last. A rate or buffer size of 0 means no saved value
    // and leaves the device's own.
    SetAudioDeviceType(settings_.audioDeviceType);
    SetOutputDeviceName(settings_.audioOutput);
    if (settings_.sampleRate != 0.0) SetSampleRate(settings_.sampleRate);
    if (settings_.bufferSize != 0) SetBufferSize(settings_.bufferSize);
    SetOutputChannelIndex(settings_.outputChannelIndex);
    sendChangeMessage();
}

}  // namespace kiv
