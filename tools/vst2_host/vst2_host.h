// A small VST2 host: loads one plug-in library, drives one instance of it and answers its
// host callbacks. The tests and the qv-vst2-host program use it to run plug-in libraries the
// way a host would.
//
// Every call into the plug-in is guarded: an exception that comes out of it is caught,
// recorded in Errors() and treated as a 0 answer (silence for processing), so a faulty
// plug-in cannot take the host down with a C++ exception.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv::vst2host {

using AudioBuffer = std::vector<std::vector<float>>;   // [channel][frame]

struct MidiMessage {
    std::int64_t frame = 0;         // frame from the start of the render
    std::uint8_t bytes[3] = {0, 0, 0};

    static MidiMessage Make(std::int64_t frame, int status, int data1, int data2);
    static MidiMessage NoteOn(std::int64_t frame, int channel, int note, int velocity);
    static MidiMessage NoteOff(std::int64_t frame, int channel, int note);
};

// Transport as the host reports it through audioMasterGetTime; the state holds for the start
// of the next block and advances by each processed block.
struct Transport {
    bool provideTimeInfo = true;    // false: audioMasterGetTime answers null
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    double tempo = 120.0;
    double ppqPos = 0.0;            // advances only while playing
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

struct HostSettings {
    std::string productString = "KIV Test Host";
    std::string vendorString = "Velkor Audio Works";
    VstInt32 vendorVersion = 1;
    VstInt32 processLevel = kVstProcessLevelRealtime;
    // Capabilities answered 1 to audioMasterCanDo; everything else 0.
    std::vector<std::string> canDo = {"sendVstEvents",      "sendVstMidiEvent", "sendVstTimeInfo",
                                      "receiveVstEvents",   "receiveVstMidiEvent",
                                      "sizeWindow",         "startStopProcess"};
    // Answers audioMasterVendorSpecific; unset answers 0.
    std::function<VstIntPtr(VstInt32 index, VstIntPtr value, void* ptr, float opt)> vendorSpecific;
    // false: Open leaves the plug-in switched off (no effMainsChanged 1, no effStartProcess) and
    // blocks are processed all the same, as some hosts do before they resume.
    bool resumeOnOpen = true;
};

// Host callbacks that change host state or that tests want to see, in the order received.
enum class CallbackKind { Automate, BeginEdit, EndEdit, UpdateDisplay, IOChanged, SizeWindow, WantMidi, VendorSpecific };
struct CallbackRecord {
    CallbackKind kind;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};
// Told of every recorded callback on the thread that made it, after it is recorded and without
// the host's lock held: it may call back into the host, or wait for another thread.
using CallbackObserver = std::function<void(const CallbackRecord&)>;

// A MIDI event the plug-in sent to the host (audioMasterProcessEvents).
struct PluginMidiEvent {
    std::int64_t frame;             // frames since Open: block start + delta frames
    std::uint8_t bytes[3];
};

struct PluginInfo {
    VstInt32 uniqueId = 0;
    VstInt32 version = 0;
    VstInt32 flags = 0;
    VstInt32 numPrograms = 0;
    VstInt32 numParams = 0;
    VstInt32 numInputs = 0;
    VstInt32 numOutputs = 0;
    VstInt32 initialDelay = 0;
    VstIntPtr vstVersion = 0;
    VstIntPtr category = 0;
    VstIntPtr vendorVersion = 0;
    std::string effectName, vendorString, productString;
};

class Vst2Host {
public:
    explicit Vst2Host(HostSettings settings = {});
    ~Vst2Host();                    // Unload()
    Vst2Host(const Vst2Host&) = delete;
    Vst2Host& operator=(const Vst2Host&) = delete;

    // dlopen (RTLD_LOCAL), VSTPluginMain, AEffect checks. False with LastError() on failure.
    bool Load(const std::string& libraryPath);
    // effOpen, effSetSampleRate, effSetBlockSize, then (unless HostSettings::resumeOnOpen is
    // false) effMainsChanged 1, effStartProcess. maxBlockSize is the largest block Render and
    // ProcessBlock will then accept.
    bool Open(double sampleRate, VstInt32 maxBlockSize);
    // Switches an open plug-in off (effStopProcess, effMainsChanged 0) and on again
    // (effMainsChanged 1, effStartProcess); each does nothing when already in that state.
    void Suspend();
    void Resume();
    // effStopProcess, effMainsChanged 0 (when resumed), effClose. The library stays loaded.
    void Close();
    // Close, then dlclose.
    void Unload();

    bool IsLoaded() const { return effect_ != nullptr; }
    bool IsOpen() const { return open_; }
    bool IsResumed() const { return resumed_; }
    AEffect* Effect() const { return effect_; }
    double SampleRate() const { return sampleRate_; }

    // ---- reading the plug-in ----
    PluginInfo Info();
    std::string ParamName(VstInt32 index);
    std::string ParamDisplay(VstInt32 index);
    std::string ParamLabel(VstInt32 index);
    std::string ProgramName();
    float GetParameter(VstInt32 index);
    void SetParameter(VstInt32 index, float value);
    VstIntPtr CanDo(const std::string& capability);
    bool PinProperties(bool input, VstInt32 index, VstPinProperties* properties);
    // Any opcode, guarded.
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    // ---- chunks ----
    // Empty when the plug-in has none.
    std::vector<std::uint8_t> GetChunk(bool preset = false);
    // The plug-in's answer (its size on success, 0 on refusal).
    VstIntPtr SetChunk(const std::vector<std::uint8_t>& chunk, bool preset = false);

    // ---- processing ----
    // Runs frames through the plug-in in host blocks of blockSize (the last one shorter),
    // delivering each MIDI message in the block that holds its frame with the offset inside
    // it. Input channels beyond input.size() and frames beyond their length are silence.
    // Messages outside 0..frames-1 are dropped (DroppedMidi()). Frames count on from the
    // previous render for the transport.
    bool Render(const AudioBuffer& input, std::int64_t frames, VstInt32 blockSize,
                std::vector<MidiMessage> midi, AudioBuffer* output);
    // One block; events carry their offset inside the block in frame (others are dropped).
    // Missing or null channel pointers read silence and write to scratch.
    bool ProcessBlock(const std::vector<const float*>& inputs, const std::vector<float*>& outputs,
                      VstInt32 frames, const std::vector<MidiMessage>& events);

    void SetTransport(const Transport& transport);
    Transport GetTransport() const;
    void SetProcessLevel(VstInt32 level);
    std::int64_t SamplePosition() const;

    // ---- what the plug-in did ----
    // Replaces the observer (null: none).
    void SetCallbackObserver(CallbackObserver observer);
    std::vector<CallbackRecord> Callbacks() const;
    std::vector<PluginMidiEvent> MidiFromPlugin() const;
    VstInt32 LastTimeInfoFilter() const;
    void ClearRecords();
    std::int64_t DroppedMidi() const { return droppedMidi_; }

    const std::string& LastError() const { return lastError_; }
    std::vector<std::string> Errors() const;
    int ExceptionsCaught() const;

private:
    static VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt);
    VstIntPtr Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    void FillTimeInfo();
    std::string DispatchText(VstInt32 opcode, VstInt32 index);
    void Fail(const std::string& message);
    template <class F>
    bool Guarded(const char* what, F&& call);

    HostSettings settings_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    bool opened_ = false;           // effOpen sent
    bool open_ = false;             // Open done: blocks may be processed
    bool resumed_ = false;          // effMainsChanged 1 sent
    double sampleRate_ = 44100.0;
    VstInt32 maxBlockSize_ = 0;

    mutable std::mutex mutex_;      // guards everything below: callbacks may come from any thread
    Transport transport_;
    bool lastPlaying_ = false;
    bool firstBlock_ = true;
    std::int64_t samplePos_ = 0;
    VstInt32 processLevel_;
    VstTimeInfo timeInfo_{};
    VstInt32 lastTimeFilter_ = 0;
    std::vector<CallbackRecord> callbacks_;
    CallbackObserver observer_;
    std::vector<PluginMidiEvent> midiOut_;
    std::vector<std::string> errors_;
    int exceptions_ = 0;

    std::string lastError_;
    std::int64_t droppedMidi_ = 0;
    std::vector<VstMidiEvent> eventRecords_;
    std::vector<VstIntPtr> eventBlock_;   // VstEvents header and pointers, pointer-aligned
    std::vector<float> silence_;                 // input of channels the caller does not give
    std::vector<std::vector<float>> scratch_;    // output of channels the caller does not take
    // The channel arrays handed to processReplacing, kept from block to block: a block of the
    // audio thread allocates nothing once the first has set them up (a host left little memory by
    // its plug-in would otherwise fail there).
    std::vector<float*> inChannels_;
    std::vector<float*> outChannels_;
    std::vector<MidiMessage> deliver_;           // the block's events, kept likewise
};

}  // namespace kiv::vst2host
