/*
 * Runs one VST2 plug-in inside this process: it loads the library, drives the plug-in through its
 * AEffect, feeds it blocks of MIDI and audio, and answers the requests it sends back. Load comes
 * first, then Open, then ProcessBlock or Render, with Unload or the destructor at the end. Calls
 * into the plug-in go through Guarded, which turns a C++ exception into a recorded error and a
 * failed result. Requests from the plug-in reach HostCallback, which finds the host object and
 * passes them to Answer. Both directions share records, transport and sample position under
 * mutex_, which is not held while the plug-in runs, because it may call back from within a call.
 */
#include "tools/vst2_host/vst2_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <time.h>

namespace kiv::vst2host {

namespace {

// The instance being built by VSTPluginMain: its AEffect does not carry our pointer yet.
thread_local Vst2Host* t_constructing = nullptr;

// Throws the stored exception again, as that is the way to reach its type. A null pointer and a
// type outside std::exception both end in the general text.
std::string ExceptionText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

// Cuts the text to maxChars and ends it with a zero, so out needs room for maxChars + 1 bytes.
void CopyText(const std::string& text, char* out, size_t maxChars) {
    const size_t n = std::min(text.size(), maxChars);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

// Data bytes are cut to seven bits, while the status byte is kept as given, so its range is up to
// the caller.
MidiMessage MidiMessage::Make(std::int64_t frame, int status, int data1, int data2) {
    MidiMessage m;
    m.frame = frame;
    m.bytes[0] = static_cast<std::uint8_t>(status);
    m.bytes[1] = static_cast<std::uint8_t>(data1 & 0x7F);
    m.bytes[2] = static_cast<std::uint8_t>(data2 & 0x7F);
    return m;
}

// Channels run from 0 to 15 here: NoteOn(0, 1, 60, 100) gives the bytes 0x91, 60, 100.
MidiMessage MidiMessage::NoteOn(std::int64_t frame, int channel, int note, int velocity) {
    return Make(frame, 0x90 | (channel & 0x0F), note, velocity);
}

// Uses a real note-off status with release velocity 0, not a note-on with velocity 0.
MidiMessage MidiMessage::NoteOff(std::int64_t frame, int channel, int note) {
    return Make(frame, 0x80 | (channel & 0x0F), note, 0);
}

// processLevel_ reads the stored settings_, not the parameter that was moved from, so settings_
// has to be declared before processLevel_ in the class.
Vst2Host::Vst2Host(HostSettings settings)
    : settings_(std::move(settings)), processLevel_(settings_.processLevel) {}

Vst2Host::~Vst2Host() { Unload(); }

// Takes mutex_, which is not recursive, so a caller must not hold it. LastError reflects the
// newest message, while errors_ keeps the list until ClearRecords.
void Vst2Host::Fail(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = message;
    errors_.push_back(message);
}

// Runs one call into the plug-in and returns false if it threw. The exception is held no longer
// than this function runs: its type and text may live in the plug-in's library, which Load closes
// after a failed entry point.
template <class F>
bool Vst2Host::Guarded(const char* what, F&& call) {
    std::exception_ptr error;
    try {
        call();
        return true;
    } catch (...) {
        error = std::current_exception();
    }
    {
        // The lock has a scope of its own because Fail below takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        ++exceptions_;
    }
    Fail(std::string("plug-in threw from ") + what + ": " + ExceptionText(error));
    return false;
}

// Leaves the host either with a checked effect or with nothing loaded; failed paths close the
// library again. A plug-in loaded earlier is closed first.
bool Vst2Host::Load(const std::string& libraryPath) {
    Unload();
    // Clears an older message, so the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves functions at once, so a missing one fails here and not in the middle of a
    // render. RTLD_LOCAL keeps the plug-in's symbols from being used by libraries loaded later.
    library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        Fail("cannot load " + libraryPath + ": " + (why ? why : "unknown error"));
        return false;
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library_, kVstPluginMainName));
    if (!entry) {
        Fail(libraryPath + " has no entry point " + kVstPluginMainName);
        dlclose(library_);
        library_ = nullptr;
        return false;
    }

    AEffect* effect = nullptr;
    // The previous value is put back afterwards, so a load started on this thread from within
    // another load leaves the outer one's callbacks with the right host.
    Vst2Host* outer = t_constructing;
    t_constructing = this;
    const bool returned = Guarded(kVstPluginMainName, [&] { effect = entry(&Vst2Host::HostCallback); });
    t_constructing = outer;
    if (!returned) {
        dlclose(library_);
        library_ = nullptr;
        return false;
    }

    // The checks build on each other: null first, then the magic number, and only then the fields.
    // Negative counts are refused because later code converts the counts to size_t for array
    // sizes.
    std::string problem;
    if (!effect)
        problem = "no instance";
    else if (effect->magic != kEffectMagic)
        problem = "an AEffect without the VST magic";
    else if (!effect->dispatcher || !effect->processReplacing || !effect->setParameter || !effect->getParameter)
        problem = "an AEffect without dispatcher, processReplacing or parameter functions";
    else if (effect->numInputs < 0 || effect->numOutputs < 0 || effect->numParams < 0 ||
             effect->numPrograms < 0)
        problem = "an AEffect with negative counts";
    if (!problem.empty()) {
        // An instance we cannot talk to is leaked rather than handed to a broken dispatcher.
        Fail(libraryPath + ": " + kVstPluginMainName + " returned " + problem);
        dlclose(library_);
        library_ = nullptr;
        return false;
    }
    effect_ = effect;
    // From here on HostCallback finds this host through the effect, on whichever thread the
    // plug-in calls; t_constructing served just the thread that ran the entry point.
    effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);
    return true;
}

// Returns false when the plug-in threw on the way, yet the host then still counts as open until
// Close.
bool Vst2Host::Open(double sampleRate, VstInt32 maxBlockSize) {
    if (!effect_) {
        Fail("Open: no plug-in loaded");
        return false;
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(sampleRate > 0.0) || maxBlockSize <= 0) {
        Fail("Open: sample rate and block size must be positive");
        return false;
    }
    // An open plug-in keeps its rate and block size: a second call changes nothing, whatever its
    // arguments. Close and load again to use others.
    if (open_) return true;
    sampleRate_ = sampleRate;
    maxBlockSize_ = maxBlockSize;
    {
        // firstBlock_ makes FillTimeInfo report a transport change until the first block is done.
        std::lock_guard<std::mutex> lock(mutex_);
        samplePos_ = 0;
        firstBlock_ = true;
    }
    const int before = ExceptionsCaught();
    if (!opened_) {
        Dispatch(effOpen);
        opened_ = true;
    }
    // Rate and block size go out before Resume, since a VST2 plug-in expects them while its
    // processing is switched off.
    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    Dispatch(effSetBlockSize, 0, maxBlockSize);
    open_ = true;
    if (settings_.resumeOnOpen) Resume();
    return ExceptionsCaught() == before;
}

// Undoes Resume in reverse order. Without a loaded plug-in or when already suspended it does
// nothing, so Close can call it blindly.
void Vst2Host::Suspend() {
    if (!effect_ || !resumed_) return;
    Dispatch(effStopProcess);
    Dispatch(effMainsChanged, 0, 0);
    resumed_ = false;
}

// Switches the plug-in on before announcing the start of processing. resumed_ keeps the calls
// paired, so a second Resume sends nothing.
void Vst2Host::Resume() {
    if (!effect_ || !open_ || resumed_) return;
    Dispatch(effMainsChanged, 0, 1);
    Dispatch(effStartProcess);
    resumed_ = true;
}

// Ends the instance but leaves the library loaded.
void Vst2Host::Close() {
    if (!effect_) return;
    Suspend();
    open_ = false;
    // effClose also frees an instance that was never opened.
    Dispatch(effClose);
    // The instance frees itself on effClose, so the pointer is dropped at once. Later calls then
    // see that there is no plug-in.
    effect_ = nullptr;
    opened_ = false;
}

// The instance has to go before the library, because effClose runs code in it. Calling this with
// nothing loaded does no harm, which Load and the destructor rely on.
void Vst2Host::Unload() {
    Close();
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
}

// A result of 0 can mean no plug-in, an exception or the plug-in's own answer; compare
// ExceptionsCaught before and after to tell an exception apart.
VstIntPtr Vst2Host::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (!effect_) return 0;
    VstIntPtr answer = 0;
    std::string what = "dispatcher opcode " + std::to_string(opcode);
    if (!Guarded(what.c_str(), [&] { answer = effect_->dispatcher(effect_, opcode, index, value, ptr, opt); }))
        return 0;
    return answer;
}

std::string Vst2Host::DispatchText(VstInt32 opcode, VstInt32 index) {
    // Far larger than any text the interface allows, so an overlong answer is visible, not fatal.
    char text[1024] = {};
    // The buffer starts out zeroed, so an opcode the plug-in ignores gives empty text.
    Dispatch(opcode, index, 0, text);
    // Ends the text even if the plug-in filled the buffer to its last byte.
    text[sizeof(text) - 1] = 0;
    return text;
}

// Counts and flags come straight from the AEffect, the rest from dispatcher calls. The result is a
// snapshot and does not follow later changes. Without a plug-in the fields keep their defaults.
PluginInfo Vst2Host::Info() {
    PluginInfo info;
    if (!effect_) return info;
    info.uniqueId = effect_->uniqueID;
    info.version = effect_->version;
    info.flags = effect_->flags;
    info.numPrograms = effect_->numPrograms;
    info.numParams = effect_->numParams;
    info.numInputs = effect_->numInputs;
    info.numOutputs = effect_->numOutputs;
    info.initialDelay = effect_->initialDelay;
    info.vstVersion = Dispatch(effGetVstVersion);
    info.category = Dispatch(effGetPlugCategory);
    info.vendorVersion = Dispatch(effGetVendorVersion);
    info.effectName = DispatchText(effGetEffectName, 0);
    info.vendorString = DispatchText(effGetVendorString, 0);
    info.productString = DispatchText(effGetProductString, 0);
    return info;
}

// The index goes to the plug-in unchecked, so callers keep it within 0 to numParams - 1.
std::string Vst2Host::ParamName(VstInt32 index) { return DispatchText(effGetParamName, index); }
std::string Vst2Host::ParamDisplay(VstInt32 index) { return DispatchText(effGetParamDisplay, index); }
std::string Vst2Host::ParamLabel(VstInt32 index) { return DispatchText(effGetParamLabel, index); }
std::string Vst2Host::ProgramName() { return DispatchText(effGetProgramName, 0); }

// Gives 0 without a plug-in and when the call throws, as value is assigned after the call has
// returned.
float Vst2Host::GetParameter(VstInt32 index) {
    if (!effect_) return 0.0f;
    float value = 0.0f;
    Guarded("getParameter", [&] { value = effect_->getParameter(effect_, index); });
    return value;
}

void Vst2Host::SetParameter(VstInt32 index, float value) {
    if (!effect_) return;
    Guarded("setParameter", [&] { effect_->setParameter(effect_, index, value); });
}

// The copy is needed because the dispatcher takes a writable pointer. By VST2 custom 1 means yes,
// -1 no and 0 don't know.
VstIntPtr Vst2Host::CanDo(const std::string& capability) {
    std::string text = capability;
    return Dispatch(effCanDo, 0, 0, text.data());
}

// Cleared first, so after a false result the caller finds empty labels rather than old contents.
// The last byte of both labels is forced to zero in case the plug-in filled them.
bool Vst2Host::PinProperties(bool input, VstInt32 index, VstPinProperties* properties) {
    std::memset(properties, 0, sizeof(*properties));
    const bool ok = Dispatch(input ? effGetInputProperties : effGetOutputProperties, index, 0, properties) != 0;
    properties->label[sizeof(properties->label) - 1] = 0;
    properties->shortLabel[sizeof(properties->shortLabel) - 1] = 0;
    return ok;
}

// The plug-in stores the address of its own memory in data and returns the size. The bytes are
// copied at once, because that memory stays the plug-in's and may change with its next call. An
// empty result stands for "no chunk". Index 1 asks for the current program, 0 for the whole bank.
std::vector<std::uint8_t> Vst2Host::GetChunk(bool preset) {
    void* data = nullptr;
    const VstIntPtr size = Dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

VstIntPtr Vst2Host::SetChunk(const std::vector<std::uint8_t>& chunk, bool preset) {
    // The plug-in gets its own copy: the interface hands it a writable pointer.
    std::vector<std::uint8_t> copy = chunk;
    // An empty chunk goes out as a null pointer with size 0.
    return Dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

// Replaces the whole transport, including the ppqPos that ProcessBlock moves along, so setting it
// during playback also sets the position.
void Vst2Host::SetTransport(const Transport& transport) {
    std::lock_guard<std::mutex> lock(mutex_);
    transport_ = transport;
}

Transport Vst2Host::GetTransport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transport_;
}

void Vst2Host::SetProcessLevel(VstInt32 level) {
    std::lock_guard<std::mutex> lock(mutex_);
    processLevel_ = level;
}

// Frames processed since Open. It moves on while the transport is stopped too, and stands at the
// start of the block while that block is being processed.
std::int64_t Vst2Host::SamplePosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samplePos_;
}

// Sends the block's MIDI, then its audio, then moves the time on. Event frames count from the
// start of the block. The result is false when the call was refused or an exception was caught
// meanwhile; after an exception time still moves on.
bool Vst2Host::ProcessBlock(const std::vector<const float*>& inputs, const std::vector<float*>& outputs,
                            VstInt32 frames, const std::vector<MidiMessage>& events) {
    if (!effect_ || !open_) {
        Fail("ProcessBlock: the plug-in is not open");
        return false;
    }
    // The limit was announced with effSetBlockSize, and the silence and scratch buffers have that
    // length. Zero frames are allowed and deliver events without audio.
    if (frames < 0 || frames > maxBlockSize_) {
        Fail("ProcessBlock: block of " + std::to_string(frames) + " frames, announced at most " +
             std::to_string(maxBlockSize_));
        return false;
    }
    const int before = ExceptionsCaught();

    std::vector<MidiMessage>& deliver = deliver_;
    deliver.clear();
    for (const MidiMessage& e : events) {
        // In a block of 512 the frames 0 to 511 are valid, and 512 is dropped and counted. A block
        // of 0 frames has no valid offset, so frame 0 is let through for it.
        if (e.frame >= 0 && (e.frame < frames || (frames == 0 && e.frame == 0)))
            deliver.push_back(e);
        else
            ++droppedMidi_;
    }
    if (!deliver.empty()) {
        // Records and block are members because the plug-in may keep the pointers until
        // processReplacing for this block is done. The records get their full size first: the
        // block points into them, and growing the vector would move them.
        eventRecords_.assign(deliver.size(), VstMidiEvent{});
        // Storage is counted in VstIntPtr units to align the pointers inside, with the byte size
        // rounded up: at 8 bytes a unit, 20 bytes take (20 + 7) / 8 = 3 units.
        eventBlock_.assign((VstEventsByteSize(deliver.size()) + sizeof(VstIntPtr) - 1) / sizeof(VstIntPtr), 0);
        auto* block = reinterpret_cast<VstEvents*>(eventBlock_.data());
        block->numEvents = static_cast<VstInt32>(deliver.size());
        for (size_t i = 0; i < deliver.size(); ++i) {
            VstMidiEvent& e = eventRecords_[i];
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = static_cast<VstInt32>(deliver[i].frame);
            e.flags = kVstMidiEventIsRealtime;
            for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(deliver[i].bytes[b]);
            block->events[i] = reinterpret_cast<VstEvent*>(&e);
        }
        // Has to precede processReplacing, as the events apply to the audio block that follows.
        Dispatch(effProcessEvents, 0, 0, block);
    }

    // One buffer for every channel the plug-in declares: channels the caller does not give
    // read silence and write into a scratch buffer. The arrays are never empty.
    const VstInt32 numIn = effect_->numInputs, numOut = effect_->numOutputs;
    // Filled anew for each block, since the plug-in gets a writable pointer and could leave
    // something in it.
    silence_.assign(static_cast<size_t>(maxBlockSize_), 0.0f);
    scratch_.resize(static_cast<size_t>(std::max(numOut, 1)));
    inChannels_.assign(static_cast<size_t>(std::max(numIn, 1)), nullptr);
    outChannels_.assign(static_cast<size_t>(std::max(numOut, 1)), nullptr);
    std::vector<float*>& in = inChannels_;
    std::vector<float*>& out = outChannels_;
    for (VstInt32 c = 0; c < numIn; ++c) {
        const size_t i = static_cast<size_t>(c);
        // The interface takes inputs as float*, hence the const_cast; the caller's data is not
        // copied.
        in[i] = i < inputs.size() && inputs[i] ? const_cast<float*>(inputs[i]) : silence_.data();
    }
    for (VstInt32 c = 0; c < numOut; ++c) {
        const size_t i = static_cast<size_t>(c);
        if (i < outputs.size() && outputs[i]) {
            out[i] = outputs[i];
        } else {
            scratch_[i].resize(static_cast<size_t>(maxBlockSize_));
            out[i] = scratch_[i].data();
        }
    }
    // A plug-in that leaves a channel alone then yields silence, not old samples. It also means
    // that input and output buffers must not overlap, or the input would be wiped here.
    for (float* channel : out)
        if (channel && frames > 0) std::memset(channel, 0, sizeof(float) * static_cast<size_t>(frames));

    if (frames > 0 &&
        !Guarded("processReplacing", [&] { effect_->processReplacing(effect_, in.data(), out.data(), frames); })) {
        // Whatever the plug-in left half-written is not audio.
        for (float* channel : out)
            if (channel) std::memset(channel, 0, sizeof(float) * static_cast<size_t>(frames));
    }

    // Done after the audio, so time requests during the block get its start position.
    std::lock_guard<std::mutex> lock(mutex_);
    lastPlaying_ = transport_.playing;
    firstBlock_ = false;
    samplePos_ += frames;
    // Quarter notes passed: 22050 frames at 44100 Hz and 120 BPM are 0.5 s, or 0.5 * 120 / 60 = 1.
    if (transport_.playing) transport_.ppqPos += frames / sampleRate_ * transport_.tempo / 60.0;
    // Reads the counter directly, as ExceptionsCaught would lock the mutex held here again.
    return exceptions_ == before;
}

// Cuts the render into blocks for ProcessBlock and collects the output. MIDI frames count from the
// start of this render, not from Open. After an exception in one block the render goes on, and the
// final result is false.
bool Vst2Host::Render(const AudioBuffer& input, std::int64_t frames, VstInt32 blockSize,
                      std::vector<MidiMessage> midi, AudioBuffer* output) {
    output->clear();
    if (!effect_ || !open_) {
        Fail("Render: the plug-in is not open");
        return false;
    }
    if (blockSize <= 0 || blockSize > maxBlockSize_ || frames < 0) {
        Fail("Render: block size must be 1.." + std::to_string(maxBlockSize_));
        return false;
    }
    // The stable sort keeps messages of the same frame in the order given, so the two halves of a
    // note of length 0 stay on, then off.
    std::stable_sort(midi.begin(), midi.end(),
                     [](const MidiMessage& a, const MidiMessage& b) { return a.frame < b.frame; });
    auto next = midi.begin();
    while (next != midi.end() && next->frame < 0) ++next;
    droppedMidi_ += next - midi.begin();

    const VstInt32 numIn = effect_->numInputs;
    // Full length from the start, so a render that stops early leaves silence behind. The blocks
    // write straight into these vectors, which therefore must not be resized in the loop.
    output->assign(static_cast<size_t>(effect_->numOutputs), std::vector<float>(static_cast<size_t>(frames), 0.0f));
    std::vector<std::vector<float>> inBlock(static_cast<size_t>(numIn), std::vector<float>(static_cast<size_t>(blockSize)));
    bool clean = true;

    for (std::int64_t pos = 0; pos < frames; pos += blockSize) {
        // The last block may be shorter: 1000 frames in blocks of 512 make 512 and 488.
        const VstInt32 n = static_cast<VstInt32>(std::min<std::int64_t>(blockSize, frames - pos));
        std::vector<const float*> inputs;
        for (VstInt32 c = 0; c < numIn; ++c) {
            std::vector<float>& block = inBlock[static_cast<size_t>(c)];
            // Channels the input lacks and frames past its end are thus silent. A mono file feeds
            // the first input of a stereo plug-in and leaves the second at zero.
            std::fill(block.begin(), block.end(), 0.0f);
            if (static_cast<size_t>(c) < input.size()) {
                const std::vector<float>& source = input[static_cast<size_t>(c)];
                for (VstInt32 i = 0; i < n && pos + i < static_cast<std::int64_t>(source.size()); ++i)
                    block[static_cast<size_t>(i)] = source[static_cast<size_t>(pos + i)];
            }
            inputs.push_back(block.data());
        }
        std::vector<float*> outputs;
        for (auto& channel : *output) outputs.push_back(channel.data() + pos);

        std::vector<MidiMessage> events;
        // next carries over from block to block, so a message is sent once. With blocks of 512,
        // one at frame 600 goes out in the second block at 600 - 512 = 88.
        for (; next != midi.end() && next->frame < pos + n; ++next) {
            MidiMessage e = *next;
            e.frame -= pos;
            events.push_back(e);
        }
        // ProcessBlock stands left of the && so that it still runs after an earlier block has
        // failed.
        clean = ProcessBlock(inputs, outputs, n, events) && clean;
        // The plug-in may have changed its channel counts (audioMasterIOChanged).
        if (effect_->numOutputs != static_cast<VstInt32>(output->size()) || effect_->numInputs != numIn) {
            Fail("Render: the plug-in changed its channel counts while rendering");
            return false;
        }
    }
    // What remains lies at or beyond the end of the render.
    droppedMidi_ += midi.end() - next;
    return clean;
}

// The caller holds mutex_, as Answer does. The plug-in gets a pointer to timeInfo_ itself, so the
// contents last until the next request rewrites them.
void Vst2Host::FillTimeInfo() {
    VstTimeInfo& t = timeInfo_;
    t = VstTimeInfo{};
    t.samplePos = static_cast<double>(samplePos_);
    t.sampleRate = sampleRate_;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    t.nanoSeconds = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    t.ppqPos = transport_.ppqPos;
    t.tempo = transport_.tempo;
    // Bar length in quarter notes: 6/8 gives 4 * 6 / 8 = 3.
    const double barLength = transport_.timeSigDenominator > 0
                                 ? 4.0 * transport_.timeSigNumerator / transport_.timeSigDenominator
                                 : 4.0;
    // Goes back to the start of the current bar: position 7.5 with bars of 3 gives floor(2.5) * 3
    // = 6. floor also suits negative positions, where -1 gives -3.
    t.barStartPos = barLength > 0.0 ? std::floor(transport_.ppqPos / barLength) * barLength : 0.0;
    t.cycleStartPos = transport_.cycleStartPos;
    t.cycleEndPos = transport_.cycleEndPos;
    t.timeSigNumerator = transport_.timeSigNumerator;
    t.timeSigDenominator = transport_.timeSigDenominator;
    // These fields are filled and marked valid whatever the plug-in asked for.
    t.flags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid |
              kVstTimeSigValid;
    if (transport_.playing) t.flags |= kVstTransportPlaying;
    if (transport_.recording) t.flags |= kVstTransportRecording;
    if (transport_.cycleActive) t.flags |= kVstTransportCycleActive;
    // Set until the first block is done, and later during the block in which playing differs from
    // the block before.
    if (firstBlock_ || transport_.playing != lastPlaying_) t.flags |= kVstTransportChanged;
}

// A static function, since the plug-in holds a plain function pointer. The host comes from resvd1,
// or from t_constructing while the entry point is still running.
VstIntPtr Vst2Host::HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                 void* ptr, float opt) {
    // Answered before looking for a host, as plug-ins ask for the version early, even with a null
    // effect.
    if (opcode == audioMasterVersion) return kVstVersion;
    Vst2Host* host = effect && effect->resvd1 ? reinterpret_cast<Vst2Host*>(effect->resvd1) : t_constructing;
    if (!host) return 0;
    try {
        return host->Answer(opcode, index, value, ptr, opt);
    } catch (...) {
        // Only the vendor-specific hook can throw; it must not unwind through the plug-in.
        host->Fail("host callback opcode " + std::to_string(opcode) + " threw: " +
                   ExceptionText(std::current_exception()));
        return 0;
    }
}

// Runs on whichever thread the plug-in calls from. A unique_lock is used because some cases
// release the mutex before they return.
VstIntPtr Vst2Host::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto record = [&](CallbackKind kind) { callbacks_.push_back({kind, index, value, opt}); };
    // Records, then tells the observer outside the lock.
    auto recordAndTell = [&](CallbackKind kind, VstIntPtr answer) {
        record(kind);
        // Copied under the lock, as SetCallbackObserver may replace it from another thread. The
        // call comes after unlocking, so an observer can use the host's locking methods without a
        // deadlock.
        CallbackObserver observer = observer_;
        lock.unlock();
        if (observer) observer(CallbackRecord{kind, index, value, opt});
        return answer;
    };
    switch (opcode) {
        case audioMasterAutomate:
            return recordAndTell(CallbackKind::Automate, 0);
        case audioMasterBeginEdit:
            return recordAndTell(CallbackKind::BeginEdit, 1);
        case audioMasterEndEdit:
            return recordAndTell(CallbackKind::EndEdit, 1);
        case audioMasterUpdateDisplay:
            return recordAndTell(CallbackKind::UpdateDisplay, 1);
        case audioMasterIOChanged:
            return recordAndTell(CallbackKind::IOChanged, 1);
        case audioMasterSizeWindow:
            // Says yes at once, though no window is resized here. The request is recorded with the
            // width in index and the height in value, and whoever owns the window acts on it, as
            // RunEditor does.
            return recordAndTell(CallbackKind::SizeWindow, 1);
        case audioMasterWantMidi:
            return recordAndTell(CallbackKind::WantMidi, 1);
        case audioMasterGetTime:
            // The requested fields are noted for LastTimeInfoFilter and do not change the answer.
            lastTimeFilter_ = static_cast<VstInt32>(value);
            if (!transport_.provideTimeInfo) return 0;
            FillTimeInfo();
            return reinterpret_cast<VstIntPtr>(&timeInfo_);
        case audioMasterProcessEvents: {
            auto* events = static_cast<VstEvents*>(ptr);
            if (!events) return 0;
            for (VstInt32 i = 0; i < events->numEvents; ++i) {
                const VstEvent* e = events->events[i];
                if (!e || e->type != kVstMidiType) continue;
                const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
                // Turns the offset within the block into a position since Open: a block starting
                // at 1024 and an offset of 10 give 1034.
                PluginMidiEvent out{samplePos_ + m->deltaFrames,
                                    {static_cast<std::uint8_t>(m->midiData[0]),
                                     static_cast<std::uint8_t>(m->midiData[1]),
                                     static_cast<std::uint8_t>(m->midiData[2])}};
                midiOut_.push_back(out);
            }
            return 1;
        }
        case audioMasterGetSampleRate:
            // The answer is an integer, so a fraction of a hertz is cut off.
            return static_cast<VstIntPtr>(sampleRate_);
        case audioMasterGetBlockSize:
            return maxBlockSize_;
        case audioMasterGetCurrentProcessLevel:
            return processLevel_;
        case audioMasterGetVendorString:
            if (!ptr) return 0;
            CopyText(settings_.vendorString, static_cast<char*>(ptr), kVstMaxVendorStrLen - 1);
            return 1;
        case audioMasterGetProductString:
            if (!ptr) return 0;
            CopyText(settings_.productString, static_cast<char*>(ptr), kVstMaxProductStrLen - 1);
            return 1;
        case audioMasterGetVendorVersion:
            return settings_.vendorVersion;
        case audioMasterCanDo: {
            if (!ptr) return 0;
            const std::string asked(static_cast<const char*>(ptr));
            // The text must match an entry exactly; anything else gets 0.
            return std::find(settings_.canDo.begin(), settings_.canDo.end(), asked) != settings_.canDo.end() ? 1 : 0;
        }
        case audioMasterVendorSpecific: {
            record(CallbackKind::VendorSpecific);
            auto hook = settings_.vendorSpecific;
            CallbackObserver observer = observer_;
            lock.unlock();   // the hook may call back into this host
            if (observer) observer(CallbackRecord{CallbackKind::VendorSpecific, index, value, opt});
            return hook ? hook(index, value, ptr, opt) : 0;
        }
        default:
            return 0;
    }
}

// A callback already under way holds its own copy, so the old observer may still be called once
// after this returns.
void Vst2Host::SetCallbackObserver(CallbackObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

// A copy of the records since the last ClearRecords, oldest first, so a caller can remember how
// many it has seen and go on from there.
std::vector<CallbackRecord> Vst2Host::Callbacks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
}

std::vector<PluginMidiEvent> Vst2Host::MidiFromPlugin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return midiOut_;
}

VstInt32 Vst2Host::LastTimeInfoFilter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTimeFilter_;
}

// Not for use during Open, ProcessBlock or Render: they compare exceptions_ with an earlier count,
// and a reset in between would spoil the result. The count of dropped MIDI and the last time
// filter are left as they are.
void Vst2Host::ClearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.clear();
    midiOut_.clear();
    errors_.clear();
    exceptions_ = 0;
    lastError_.clear();
}

std::vector<std::string> Vst2Host::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

// Locks the mutex, so code that already holds it has to read exceptions_ itself.
int Vst2Host::ExceptionsCaught() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exceptions_;
}

}  // namespace kiv::vst2host
