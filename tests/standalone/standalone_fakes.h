// What the standalone tests host and play through: a device type of our own whose devices run
// no thread (the test drives their audio callback itself, as the audio thread would), and a
// VST2 plug-in that records every dispatcher call and renders a sine at the last note's pitch.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst2/kiv_vst2_abi.h"

namespace standalonetest {

// ---- fake audio devices ----

// A device with a fixed number of outputs; Run(n) plays one block of n frames on the caller's
// thread.
class FakeDevice : public juce::AudioIODevice {
public:
    // Devices made by another type pass that type's name, as LateServerDeviceType does with
    // "Late", so the device reports the type it came from.
    FakeDevice(const juce::String& name, int outputs, const juce::String& typeName = "Fake")
        : juce::AudioIODevice(name, typeName), outputs_(outputs) {}
    // Closing here means a callback still attached is told that the device stopped.
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override {
        juce::StringArray names;
        for (int i = 0; i < outputs_; ++i) names.add("Out " + juce::String(i + 1));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    // The panel test expects the 88200.5 entry to read "88200" in the rate box, so the fraction
    // exercises how a rate becomes text.
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0, 88200.5}; }
    juce::Array<int> getAvailableBufferSizes() override { return {128, 256, 512}; }
    int getDefaultBufferSize() override { return 256; }
    // Opening always succeeds: an empty string is JUCE's sign for no error. The requested input
    // channels are ignored.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override {
        active_ = outputs;
        // Drops requested channels the device does not have. With 4 outputs and bits 0 to 5 set,
        // the count is 5 + 1 - 4 = 2, so bits 4 and 5 are cleared. A smaller or empty mask gives a
        // negative count, which max() turns into 0.
        active_.setRange(outputs_, std::max(0, active_.getHighestBit() + 1 - outputs_), false);
        rate_ = rate > 0 ? rate : 44100.0;
        size_ = size > 0 ? size : 256;
        open_ = true;
        return {};
    }
    void close() override {
        stop();
        open_ = false;
    }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback* callback) override {
        // A second callback is ignored while one is attached; stop() has to detach the first.
        if (!callback || callback_) return;
        // The callback prepares itself before it is stored, so Run() cannot hand it a block too
        // early.
        callback->audioDeviceAboutToStart(this);
        std::lock_guard<std::mutex> guard(mutex_);
        callback_ = callback;
    }
    void stop() override {
        juce::AudioIODeviceCallback* old = nullptr;
        {
            // Waits for a block under way in Run(), then detaches the callback so no further block
            // reaches it. The notification follows outside the lock, and a repeated stop() finds
            // null and notifies nobody.
            std::lock_guard<std::mutex> guard(mutex_);
            old = callback_;
            callback_ = nullptr;
        }
        if (old) old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback_ != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active_; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One block on the calling thread into `out` (one line per active channel); false when the
    // device does not play.
    bool Run(int frames, std::vector<std::vector<float>>* out = nullptr) {
        // Held for the whole block, so stop() on another thread returns only after the block ends.
        // The mutex is not recursive: the callback must not call stop() or Run() itself.
        std::lock_guard<std::mutex> guard(mutex_);
        if (!callback_) return false;
        const int channels = active_.countNumberOfSetBits();
        // The 0.5 fill makes samples the callback left unwritten stand out from silence and from
        // the plug-in's 0.25 peak.
        lines_.assign(size_t(channels), std::vector<float>(size_t(frames), 0.5f));
        // Rebuilt for each block, because assigning the lines may move their storage.
        pointers_.clear();
        for (auto& line : lines_) pointers_.push_back(line.data());
        callback_->audioDeviceIOCallbackWithContext(nullptr, 0, pointers_.data(), channels, frames, {});
        if (out) *out = lines_;
        return true;
    }

private:
    int outputs_;
    juce::BigInteger active_;
    double rate_ = 44100.0;
    int size_ = 256;
    bool open_ = false;
    std::mutex mutex_;
    juce::AudioIODeviceCallback* callback_ = nullptr;
    std::vector<std::vector<float>> lines_;
    std::vector<float*> pointers_;
};

// Devices "Fake 4" (4 outputs), "Fake 5" (5 outputs) and "Fake Mono" (1 output).
class FakeDeviceType : public juce::AudioIODeviceType {
public:
    FakeDeviceType() : juce::AudioIODeviceType("Fake") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override {
        if (wantInputNames) return {};
        // The order matters: index 0 is the default device, and the panel test picks "Fake 5" by
        // index 1.
        return {"Fake 4", "Fake 5", "Fake Mono"};
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
        // The input list is empty, so asking for an input index gives -1 for any device.
        return device ? getDeviceNames(asInput).indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
        if (output == "Fake 4") return new FakeDevice(output, 4);
        // The odd fifth output has no partner; the panel test expects just the pairs 1/2 and 3/4.
        if (output == "Fake 5") return new FakeDevice(output, 5);
        if (output == "Fake Mono") return new FakeDevice(output, 1);
        return nullptr;
    }
};

// Device type with no devices at all: nothing can open.
class EmptyDeviceType : public juce::AudioIODeviceType {
public:
    EmptyDeviceType() : juce::AudioIODeviceType("Empty") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {}; }
    int getDefaultDeviceIndex(bool) const override { return -1; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return nullptr; }
};

// Null when no device is open or the current one is not a FakeDevice.
inline FakeDevice* CurrentFakeDevice(juce::AudioDeviceManager& manager) {
    return dynamic_cast<FakeDevice*>(manager.getCurrentAudioDevice());
}

// ---- logging plug-in ----

struct LoggedEvent {
    unsigned char bytes[3];
    int deltaFrames;
};

// One instance at a time; its log survives effClose for the test to read.
struct LoggingPlugin {
    static constexpr int kEditorWidth = 640;
    static constexpr int kEditorHeight = 480;

    AEffect effect{};
    // The bottom edge comes before the right one, hence height before width.
    ERect rect{0, 0, kEditorHeight, kEditorWidth};
    audioMasterCallback host = nullptr;
    // Guards calls, events and eventCounts while the dispatcher appends to them.
    std::mutex mutex;
    std::vector<std::string> calls;            // "open", "mains 1", "rate 48000", "events 0", ...
    std::vector<LoggedEvent> events;           // every MIDI event received, in order
    std::vector<int> eventCounts;              // numEvents of each effProcessEvents
    std::string hostProduct;
    void* editorParent = nullptr;
    float rate = 44100.0f;
    double phase = 0.0;
    // -1 until the first note-on, which keeps Process() silent; note-offs do not reset it.
    int note = -1;

    // The plug-in's entry points are plain functions without an instance argument, so they find
    // the instance here. The reference lets Rig set the pointer before Main() runs and clear it
    // after teardown.
    static LoggingPlugin*& Current() {
        static LoggingPlugin* current = nullptr;
        return current;
    }

    static AEffect* Main(audioMasterCallback host) {
        auto* plugin = Current();
        plugin->host = host;
        plugin->effect.magic = kEffectMagic;
        plugin->effect.dispatcher = &Dispatcher;
        plugin->effect.processReplacing = &Process;
        plugin->effect.numOutputs = 2;
        plugin->effect.flags = effFlagsHasEditor | effFlagsIsSynth | effFlagsCanReplacing;
        char product[64] = {};
        // The effect argument is null because the host has not received the effect yet. The zeroed
        // buffer leaves an empty name if the host writes nothing.
        host(nullptr, audioMasterGetProductString, 0, 0, product, 0.0f);
        plugin->hostProduct = product;
        // The effect lives inside the plug-in object, so the host must not free it.
        return &plugin->effect;
    }

    void Log(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    // Calls other than the per-block ones.
    std::vector<std::string> Lifecycle() {
        std::vector<std::string> out;
        // Calls() returns a copy taken under the lock, so this loop needs no lock.
        for (const std::string& c : Calls())
            if (c.rfind("events", 0) != 0) out.push_back(c);
        return out;
    }

    static VstIntPtr Dispatcher(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        LoggingPlugin& p = *Current();
        switch (opcode) {
            case effOpen: p.Log("open"); return 0;
            case effClose: p.Log("close"); return 0;
            case effSetSampleRate:
                p.rate = opt;
                // The log drops the fraction, so 88200.5 reads "rate 88200", while the rate field
                // keeps it.
                p.Log("rate " + std::to_string(int(opt)));
                return 0;
            case effMainsChanged: p.Log("mains " + std::to_string(int(value))); return 0;
            case effEditGetRect: *static_cast<ERect**>(ptr) = &p.rect; return 1;
            case effEditOpen:
                p.editorParent = ptr;
                p.Log("edit open");
                return 1;
            case effEditClose: p.Log("edit close"); return 0;
            case effProcessEvents: {
                auto* list = static_cast<VstEvents*>(ptr);
                std::lock_guard<std::mutex> guard(p.mutex);
                // Appended directly, since Log() would lock the mutex already held here.
                p.calls.push_back("events");
                p.eventCounts.push_back(list->numEvents);
                for (int i = 0; i < list->numEvents; ++i) {
                    auto* e = reinterpret_cast<VstMidiEvent*>(list->events[i]);
                    LoggedEvent logged{{(unsigned char)e->midiData[0], (unsigned char)e->midiData[1],
                                        (unsigned char)e->midiData[2]},
                                       e->deltaFrames};
                    p.events.push_back(logged);
                    // The mask strips the MIDI channel, so 0x93 counts as a note-on like 0x90. A
                    // note-on with velocity 0 means note-off and leaves the pitch alone.
                    if ((logged.bytes[0] & 0xF0) == 0x90 && logged.bytes[2] > 0) p.note = logged.bytes[1];
                }
                return 1;
            }
            default: (void)index; return 0;
        }
    }

    // A sine at the last note's pitch, 0.25 peak, on both outputs.
    static void Process(AEffect*, float**, float** outputs, VstInt32 frames) {
        LoggingPlugin& p = *Current();
        // Equal temperament around A4: note 69 gives 440 Hz, note 81 gives 880 Hz.
        const double hz = p.note < 0 ? 0.0 : 440.0 * std::pow(2.0, (p.note - 69) / 12.0);
        for (VstInt32 i = 0; i < frames; ++i) {
            const float v = p.note < 0 ? 0.0f : float(0.25 * std::sin(p.phase));
            // The phase carries over between blocks and notes, so the sine has no jumps; a new
            // note changes just the step. At 440 Hz and 44100 the step is about 0.0627 radians.
            p.phase += 2.0 * M_PI * hz / p.rate;
            outputs[0][i] = v;
            outputs[1][i] = v;
        }
    }
};

}  // namespace standalonetest
