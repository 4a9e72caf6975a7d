/*
 * Connects a VST2 host to the plug-in kernel and its synth controller. The constructor creates the
 * kernel, identifies the host, runs the kernel's set-up and only then publishes channel counts,
 * parameter count and latency. From then on processEvents queues MIDI in the kernel, and
 * processReplacing renders the host's block in slices and blends in the dry input while a bypass
 * is active. Parameter values pass through storage_, which reports engine-side changes back to the
 * host through this object. Calls from the host and from the audio side share atomics for the
 * bypass state, the refused sample rate and the failed resume, while the chunk buffer and the
 * adapter kind each have a lock.
 */
#include "product_common/vst2/platform2_vst_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "product_common/controller/kiv_engine_interface.h"
#include "core/sample_rate_range.h"
#include "gui/kiv_host_run_loop.h"
#include "platform/kiv_gui_system.h"
#include "product_common/controller/kiv_synth_controller.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "product_common/vst2/platform2_vst_plugin_editor.h"

namespace {

namespace protocol = kiv::protocol;

// Copies at most maxChars characters and always terminates at or before byte maxChars.
void CopyText(char* out, const std::string& text, size_t maxChars) {
    // out needs maxChars + 1 bytes: with maxChars 8 and a text of 12 characters, 8 are copied and
    // out[8] becomes the terminator. The cut counts bytes, not characters.
    const size_t n = std::min(text.size(), maxChars);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Escapes text so that it can stand inside a quoted Lua string; the caller adds the quotes. For
// example, Bob's Host becomes Bob\'s Host, and a line feed becomes a backslash followed by the
// letter n.
std::string QuoteForLua(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        if (c == '"' || c == '\'' || c == '\\') quoted += '\\';
        // A line break would end the Lua string: keep it as an escape.
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        if (c == '\r') {
            quoted += "\\r";
            continue;
        }
        quoted += c;
    }
    return quoted;
}

// Negative counts become 0 before the conversion to size_t, which would otherwise turn them into
// huge numbers. The upper limit matches the channel pointer arrays in processReplacing, which hold
// kMaxChannels entries.
size_t Clamp16(int n) { return size_t(std::clamp(n, 0, int(Platform2VSTPlugIn::kMaxChannels))); }

// NKS answers of the vendor-specific opcode.
constexpr int32_t kNKS_4E490020 = 0x4E490020;
constexpr int32_t kNKS_4E49001C = 0x4E49001C;
constexpr int32_t kNKS_4E69001C = 0x4E69001C;
constexpr int32_t kNKS_4E690020 = 0x4E690020;
constexpr int32_t kNKS_6E690020 = 0x6E690020;

constexpr VstInt32 kTimeFilter = kVstPpqPosValid | kVstTempoValid | kVstTransportPlaying;   // 0x602

}  // namespace

// The base starts with one program and no parameters; the real parameter count is known only once
// the kernel has been set up. storage_ takes this object as its host, so its change reports arrive
// at AutomateParameter and the neighbouring calls.
Platform2VSTPlugIn::Platform2VSTPlugIn(audioMasterCallback host, KernelFactory factory)
    : AudioEffectX(host, 1, 0), storage_(this) {
    kiv::InstallEditorSupport();
    // A null factory selects the build's own kernel; a factory lets the caller supply another one.
    // Either may return null, which ends the construction before there is anything to release.
    kernel_ = factory ? factory() : CreatePlugInKernel();
    if (!kernel_) throw std::runtime_error("Failed to create plug-in kernel.");
    try {
        // Identification handshake: only our own adapters know the answer.
        if (hostVendorSpecific(protocol::kIdentifyQuery, 0, nullptr, 0.0f) == protocol::kHandshakeAnswer) {
            // This flag decides whether bypass is available at all: canDo offers it, dry copies
            // are prepared and processReplacing reads the bypass state only when it is set.
            inOwnAdapter_ = true;
            char kind[protocol::kAdapterKindBufferSize] = {};
            // strnlen stops at the end of the buffer, so an adapter that fills all 64 bytes
            // without a terminator is still read within bounds.
            if (hostVendorSpecific(protocol::kAdapterKindQuery, 0, kind, 0.0f) != 0)
                adapterKind_.assign(kind, strnlen(kind, sizeof(kind)));
        }

        char text[kVstMaxProductStrLen + 1] = {};
        if (getHostProductString(text)) {
            hostProduct_ = text;
            if (hostProduct_ == protocol::kStandaloneHostProduct) kiv::SetRunningStandalone(true);
        }
        char vendor[kVstMaxVendorStrLen + 1] = {};
        if (getHostVendorString(vendor)) hostVendor_ = vendor;

        std::string hostText;
        // Builds Lua source text that sets the two globals. When the host gives no product name
        // the first assignment is left out, so plugInHostName is not set by this text.
        if (getHostProductString(text)) hostText = "plugInHostName='" + QuoteForLua(text) + "'\n";
        hostText += "plugInFormat='VST2'\n";

        // The kernel receives the host text and the storage before SetupParameters runs; the
        // engine, latency and parameter count are read only after both calls.
        kernel_->Initialize(kiv::GetHostLuaLibrary(), this, hostText, &storage_);
        kernel_->SetupParameters();

        const kiv::ProductDescriptor& product = kiv::CurrentProductDescriptor();
        KivDSPInterface* engine = kernel_->GetEngine();
        // Set directly rather than through PublishLatency: the host does not have the finished
        // effect yet, so there is no earlier value to correct and no ioChanged to send.
        setInitialDelay(VstInt32(kernel_->GetLatency()));
        // Without an engine the count is 0, and the range checks in setParameter, getParameter and
        // the text calls then reject every index.
        setNumParams(engine ? VstInt32(engine->GetNumHostParameters()) : 0);
        numInputs_ = Clamp16(kiv::ChannelCount(kiv::InputBusList()));
        numOutputs_ = Clamp16(kiv::ChannelCount(kiv::OutputBusList()));
        setNumInputs(VstInt32(numInputs_));
        setNumOutputs(VstInt32(numOutputs_));
        canProcessReplacing(true);
        isSynth(!product.effectTopology);
        if (product.effectTopology && inOwnAdapter_) PrepareDryCopies(numInputs_);
        setUniqueID(product.uniqueId);
        programsAreChunks(true);

        editorObject_ = new Platform2VSTPlugInEditor(this, kernel_);
        setEditor(editorObject_);
    } catch (...) {
        // C++ does not run the destructor of an object whose constructor throws, so the kernel has
        // to be released here. The editor was given the kernel and is therefore detached first.
        setEditor(nullptr);
        editorObject_ = nullptr;
        kernel_->Release();
        kernel_ = nullptr;
        throw;
    }
    std::strcpy(programName_, "Default");
}

// Takes things down in reverse order of dependence: nks_ was started with the kernel's controller
// and the editor was given the kernel, so both are dealt with before the kernel is released.
Platform2VSTPlugIn::~Platform2VSTPlugIn() {
    nks_.Stop();
    setEditor(nullptr);
    editorObject_ = nullptr;
    {
        std::lock_guard<std::mutex> guard(chunkMutex_);
        std::free(chunk_);
        chunk_ = nullptr;
    }
    if (kernel_) kernel_->Release();
    kernel_ = nullptr;
}

// ---- life cycle -----------------------------------------------------------------------------

void Platform2VSTPlugIn::open() {
    // A host that does not claim this capability leaves nks_ unstarted and nksEnabled_ unchanged.
    if (!canHostDo(protocol::kHostCanDoNKS)) return;
    nksEnabled_.store(true);
    if (kernel_) nks_.Start(kernel_->GetSynthController());
}

void Platform2VSTPlugIn::suspend() {
    if (KivSynthController* controller = kernel_->GetSynthController()) controller->Suspend();
}

// Hands the controller the last accepted rate and records the outcome for kResumeFailedQuery.
// Without a controller nothing can fail, so the flag ends up false. The latency is compared last,
// so that a change made during the resume reaches the host.
void Platform2VSTPlugIn::resume() {
    AudioEffectX::resume();
    // Failed until the controller says otherwise: an exception on the way leaves it so.
    resumeFailed_.store(true);
    KivSynthController* controller = kernel_->GetSynthController();
    resumeFailed_.store(controller && !controller->SamplingRateChanged(sampleRate));
    PublishLatency();
}

void Platform2VSTPlugIn::setSampleRate(float rate) {
    if (!Quorvelander::IsSupportedSampleRate(rate)) {
        RefuseSampleRate(rate);
        return;
    }
    // The refusal is lifted only for a supported rate, and the next block renders again. The
    // latency is published only when the controller reports success, so a missing controller or a
    // failed change tells the host nothing.
    rateRefused_.store(false);
    AudioEffectX::setSampleRate(rate);
    KivSynthController* controller = kernel_ ? kernel_->GetSynthController() : nullptr;
    if (controller && controller->SetSamplingRate(rate)) PublishLatency();
}

void Platform2VSTPlugIn::setUnusableSampleRate(float rate) { RefuseSampleRate(rate); }

// exchange returns the previous flag, so a run of refused rates prints one message; an accepted
// rate clears the flag and the next refusal prints again.
void Platform2VSTPlugIn::RefuseSampleRate(float rate) {
    // The engine and its controller keep the last supported rate (a resume hands them that one);
    // only processing knows of the refusal.
    if (!rateRefused_.exchange(true)) Quorvelander::PrintUnsupportedSampleRate(rate);
}

// Compares with the delay the host was last given and stays quiet when it is equal, so that a
// resume or a repeated sample rate does not make the host re-read the plug-in's layout for
// nothing.
void Platform2VSTPlugIn::PublishLatency() {
    const VstInt32 latency = VstInt32(kernel_->GetLatency());
    if (latency == getAeffect()->initialDelay) return;
    setInitialDelay(latency);
    // Hosts re-read the delay (and the channel counts) only when told.
    ioChanged();
}

// ---- processing -----------------------------------------------------------------------------

void Platform2VSTPlugIn::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    // Only the user and offline levels count as not realtime. A host that reports an unknown level
    // is treated as realtime, the stricter case.
    const VstInt32 level = getCurrentProcessLevel();
    const bool realtime = level != kVstProcessLevelUser && level != kVstProcessLevelOffline;

    // Local copies of the channel pointers, because the slice loop advances them. The host's own
    // arrays keep pointing at the start of the block, which ApplyBypass needs later.
    float* in[kMaxChannels] = {};
    float* out[kMaxChannels] = {};
    // Counting stops at the first null channel: with four inputs of which the third is null,
    // inputCount is 2 and the fourth is ignored as well.
    size_t inputCount = 0, outputCount = 0;
    if (inputs)
        for (size_t c = 0; c < numInputs_; ++c) in[c] = inputs[c];
    if (outputs)
        for (size_t c = 0; c < numOutputs_; ++c) out[c] = outputs[c];
    while (inputs && inputCount < numInputs_ && in[inputCount]) ++inputCount;
    while (outputCount < numOutputs_ && out[outputCount]) ++outputCount;
    const size_t frames = sampleFrames > 0 ? size_t(sampleFrames) : 0;
    // This return comes before BeginHostBlock and ApplyBypass, so a silent block neither starts a
    // kernel block nor moves a bypass fade on.
    if (rateRefused_.load(std::memory_order_relaxed)) {
        // The releases processEvents kept wait in the kernel's list for an accepted rate.
        for (size_t c = 0; c < outputCount; ++c) std::memset(out[c], 0, frames * sizeof(float));
        return;
    }

    // One reading for the whole block: the dry copy and the crossfade must agree. Outside the
    // own adapter the crossfade never runs, so no copy is made either.
    const int32_t bypass = inOwnAdapter_ ? bypass_.load() : int32_t(kProcessing);
    // The copy must be taken before the kernel runs, since a host may pass the same buffers for
    // input and output and rendering would then overwrite the dry signal.
    if (inputCount > 0 && bypass != kProcessing) {
        if (dry_.size() < inputCount) dry_.resize(inputCount);
        for (size_t c = 0; c < inputCount; ++c) dry_[c].assign(in[c], in[c] + frames);
    }

    KivTimeInfo transport;
    const KivTimeInfo* time = nullptr;
    double rate = sampleRate;
    // When the host gives no time information, time stays null and the kernel is told so, rather
    // than being handed a made-up position.
    if (const VstTimeInfo* info = getTimeInfo(kTimeFilter)) {
        transport.playing = (info->flags & kVstTransportPlaying) ? 1 : 0;
        transport.position = info->ppqPos;
        transport.tempo = double(float(info->tempo));
        // A host that reports no rate still advances the position at the rate it set.
        const float hostRate = float(info->sampleRate);
        if (std::isfinite(hostRate) && hostRate > 0.0f) rate = hostRate;
        time = &transport;
    }

    float* const* slicedIn = inputCount > 0 ? in : nullptr;
    // Event offsets count from the start of the host's block, so the kernel learns the full length
    // before the slices begin. A block of 0 frames gets this call but no slice.
    kernel_->BeginHostBlock(frames);
    for (size_t remaining = frames; remaining > 0;) {
        const size_t n = std::min(remaining, size_t(kMaxSlice));
        kernel_->Process(slicedIn, out, n, inputCount, outputCount, time, realtime);
        for (size_t c = 0; c < inputCount; ++c) in[c] += n;
        for (size_t c = 0; c < outputCount; ++c) out[c] += n;
        remaining -= n;
        // Moves the position, in quarter notes, to the start of the next slice. For example, 480
        // frames at 120 beats per minute and 48000 Hz give 480 / 60 * 120 / 48000 = 0.02. The last
        // slice needs no step, as the next block brings a new position.
        if (time && remaining > 0) transport.position += double(n) / 60.0 * transport.tempo / rate;
    }

    // Passes outputs and not out, whose pointers now stand at the end of the block. The test for
    // frames also keeps ApplyBypass from dividing by zero.
    if (bypass != kProcessing && frames > 0 && outputs)
        ApplyBypass(bypass, outputs, outputCount, inputCount, VstInt32(frames));
}

// Replaces or blends the rendered output with the dry copy made at the start of the block. state
// is the value read there, not the current one. A fade always completes within the block, so the
// following block starts in a settled state unless setBypass has changed it.
void Platform2VSTPlugIn::ApplyBypass(int32_t state, float* const* outputs, size_t outputCount, size_t inputCount,
                                     VstInt32 frames) {
    if (state == kBypassed) {
        // Outputs beyond the input count have no dry signal to pass on, so a full bypass silences
        // them.
        for (size_t c = 0; c < outputCount; ++c) {
            if (c < inputCount) std::memcpy(outputs[c], dry_[c].data(), sizeof(float) * size_t(frames));
            else std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
        }
        return;
    }
    // 2 ms at the current rate, or the whole block when it is shorter.
    const float rate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // At 48000 Hz a block of 480 frames lasts 10 ms, so step is about 0.0104 and the ramp reaches
    // 1 after about 96 frames, or 2 ms. A block of 64 frames is shorter than that, so step is 1/64
    // and the ramp ends exactly with the block.
    const float step = float(frames) / rate >= 0.002f ? 499.99997f / rate : 1.0f / float(frames);
    for (size_t c = 0; c < outputCount; ++c) {
        float* y = outputs[c];
        const float* dry = c < inputCount ? dry_[c].data() : nullptr;
        for (VstInt32 i = 0; i < frames; ++i) {
            const float ramp = float(i + 1) * step;
            // g is the share of the processed signal: it falls to 0 when fading out and rises to 1
            // when fading in. With dry 0.2, processed 0.6 and g 0.25 the result is 0.2 + 0.4 *
            // 0.25 = 0.3. A channel without dry input fades to or from silence.
            const float g = state == kFadingOut ? std::max(1.0f - ramp, 0.0f) : std::min(ramp, 1.0f);
            y[i] = dry ? dry[i] + (y[i] - dry[i]) * g : y[i] * g;
        }
    }
    // A switch that came in meanwhile wins.
    int32_t expected = state;
    bypass_.compare_exchange_strong(expected, state == kFadingOut ? kBypassed : kProcessing);
}

// Only requests a fade; ApplyBypass makes the final step to kBypassed or kProcessing. Asking for
// the state already reached or already being faded to changes nothing, so repeated calls do not
// restart a fade.
bool Platform2VSTPlugIn::setBypass(bool on) {
    if (!kiv::CurrentProductDescriptor().effectTopology) return false;
    // A failed compare_exchange_weak reloads state, so each pass of the loops below tests the
    // current value, including one the audio thread has just stored.
    int32_t state = bypass_.load();
    if (on) {
        while (state != kBypassed && state != kFadingOut && !bypass_.compare_exchange_weak(state, kFadingOut)) {
        }
    } else {
        while (state != kProcessing && state != kFadingIn && !bypass_.compare_exchange_weak(state, kFadingIn)) {
        }
    }
    return false;
}

VstInt32 Platform2VSTPlugIn::processEvents(VstEvents* events) {
    if (!events) return 1;
    // Nothing plays while the rate is refused: only what lets a sound end is kept, for the first
    // block at an accepted rate, so that a key let go meanwhile does not sound on for ever. It
    // happened before that block's own events: it plays at its first frame, ahead of them.
    const bool refused = rateRefused_.load(std::memory_order_relaxed);
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = events->events[i];
        // Null entries and other event types are skipped; the type check is also what makes the
        // cast to VstMidiEvent below valid.
        if (!e || e->type != kVstMidiType) continue;
        const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
        // midiData holds plain char, which may be signed: a status of 0x90 would read as -112
        // without the conversion to uint8_t.
        const auto status = uint8_t(m->midiData[0]), data1 = uint8_t(m->midiData[1]), data2 = uint8_t(m->midiData[2]);
        if (refused && !MidiEvent::EndsSound(status, data1, data2)) continue;
        // A negative offset is a host fault: play it at the start of the block (one past the
        // block's end plays at its last frame, see processReplacing).
        const uint32_t offset = m->deltaFrames > 0 && !refused ? uint32_t(m->deltaFrames) : 0u;
        kernel_->AddMidiEvent(status, data1, data2, offset);
    }
    return 1;
}

// ---- parameters and program -----------------------------------------------------------------

void Platform2VSTPlugIn::setParameter(VstInt32 index, float value) {
    // Hosts exchange normalized values: anything outside 0..1 would reach the engine as a
    // setting no control can make, and NaN carries no setting at all.
    if (std::isnan(value) || index < 0 || index >= getNumParams()) return;
    // -0 becomes 0 too: its text would carry the sign.
    storage_.SetValue(size_t(index), value > 0.0f ? std::min(value, 1.0f) : 0.0f);
}

// Returns the normalized value. The storage gives 0 for an index it does not hold, so a parameter
// count larger than the storage still reads as 0.
float Platform2VSTPlugIn::getParameter(VstInt32 index) {
    return index >= 0 && index < getNumParams() ? storage_.GetValue(size_t(index)) : 0.0f;
}

void Platform2VSTPlugIn::setProgramName(const char* name) {
    // strncpy writes no terminator when the name is as long as the limit or longer, so the next
    // line has to set one.
    std::strncpy(programName_, name, kVstMaxProgNameLen);
    programName_[kVstMaxProgNameLen] = 0;
}

void Platform2VSTPlugIn::getProgramName(char* name) { CopyText(name, programName_, kVstMaxProgNameLen); }

// The unit is part of the display text: hosts that show a label beside it get an empty one.
void Platform2VSTPlugIn::getParameterLabel(VstInt32 index, char* label) { *label = 0; }

void Platform2VSTPlugIn::getParameterDisplay(VstInt32 index, char* text) {
    if (index < 0 || index >= getNumParams()) {
        *text = 0;
        return;
    }
    // Writes at most 8 bytes including the terminator. The text comes from the stored value, so it
    // already shows a change the engine has yet to process.
    storage_.GetDisplayText(size_t(index), size_t(getNumParams()), text);
}

void Platform2VSTPlugIn::getParameterName(VstInt32 index, char* text) {
    if (index < 0 || index >= getNumParams()) {
        *text = 0;
        return;
    }
    // A parameter the scripts have not defined yet borrows the first record's name.
    const size_t records = storage_.GetRecordCount();
    // With 10 records, index 12 falls back to record 0. With no records at all, record 0 is
    // outside too and GetName returns an empty text.
    const size_t record = size_t(index) < records ? size_t(index) : 0;
    CopyText(text, storage_.GetName(record), kVstMaxNameLen);
}

// ---- chunks ---------------------------------------------------------------------------------

VstInt32 Platform2VSTPlugIn::getChunk(void** data, bool isPreset) {
    *data = nullptr;
    // isPreset is not consulted, so a program save and a bank save both receive the complete
    // state.
    KivSynthController* controller = kernel_->GetSynthController();
    if (!controller) return 0;
    // One save: the scripts might give a different text on a second call.
    const std::string chunk = controller->SaveState();
    // The size is returned as a VstInt32, so a state that does not fit is reported as no chunk.
    // The previous buffer is left as it was in that case.
    if (chunk.empty() || chunk.size() > size_t(INT32_MAX)) return 0;
    // The buffer stays owned by this object: the host must copy it before the next getChunk or the
    // destructor frees it. If malloc fails, the host gets size 0 and the null pointer set at the
    // start.
    std::lock_guard<std::mutex> guard(chunkMutex_);
    std::free(chunk_);
    chunk_ = std::malloc(chunk.size());
    if (!chunk_) return 0;
    std::memcpy(chunk_, chunk.data(), chunk.size());
    *data = chunk_;
    return VstInt32(chunk.size());
}

VstInt32 Platform2VSTPlugIn::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    KivSynthController* controller = kernel_->GetSynthController();
    // The check for a positive size comes before the conversion to size_t, where a negative one
    // would become a huge length.
    if (byteSize <= 0 || !data || !controller) return 0;
    // A refused chunk was not taken: the running patch stays.
    return controller->SetChunk(data, size_t(byteSize)) ? byteSize : 0;
}

// ---- buses ----------------------------------------------------------------------------------

bool Platform2VSTPlugIn::PinProperties(bool input, VstInt32 index, VstPinProperties* properties) {
    // Maps a flat channel index to its bus by adding up channel counts. With buses of 2, 1 and 2
    // channels, index 3 passes the first two (first becomes 2, then 3) and lands in the third,
    // since 3 < 5. Both channels of a stereo bus get the same label and flags.
    const kiv::AudioBusList& buses = input ? kiv::InputBusList() : kiv::OutputBusList();
    if (!properties || index < 0 || index >= kiv::ChannelCount(buses)) return false;
    int first = 0;
    for (const kiv::AudioBusDescription& bus : buses) {
        if (index < first + bus.channels) {
            CopyText(properties->label, bus.name, sizeof(properties->label) - 1);
            properties->flags = bus.channels == 2 ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
            return true;
        }
        first += bus.channels;
    }
    return false;
}

bool Platform2VSTPlugIn::getInputProperties(VstInt32 index, VstPinProperties* properties) {
    return PinProperties(true, index, properties);
}

bool Platform2VSTPlugIn::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    return PinProperties(false, index, properties);
}

// ---- identity -------------------------------------------------------------------------------

bool Platform2VSTPlugIn::getEffectName(char* name) {
    CopyText(name, kiv::CurrentProductDescriptor().pluginName, kVstMaxEffectNameLen);
    return true;
}

bool Platform2VSTPlugIn::getProductString(char* text) {
    CopyText(text, kiv::CurrentProductDescriptor().pluginName, kVstMaxProductStrLen);
    return true;
}

bool Platform2VSTPlugIn::getVendorString(char* text) {
    CopyText(text, kiv::CurrentProductDescriptor().vendor, kVstMaxVendorStrLen);
    return true;
}

VstInt32 Platform2VSTPlugIn::getVendorVersion() { return kiv::CurrentProductDescriptor().vendorVersion; }

// ---- private protocol -----------------------------------------------------------------------

VstInt32 Platform2VSTPlugIn::canDo(const char* text) {
    static const char* const kYes[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstEvent",
                                       "receiveVstMidiEvents", "receiveVstTimeInfo", "NKSCallbacks",
                                       protocol::kCanDoIOConfig};
    for (const char* yes : kYes)
        if (std::strcmp(text, yes) == 0) return 1;
    // This question also has an effect: asking it marks the adapter as VST3, replacing whatever
    // kind the constructor was given, and GetAdapterKind returns that from then on.
    if (std::strcmp(text, protocol::kCanDoVST3Wrapper) == 0) {
        std::lock_guard<std::mutex> guard(adapterKindMutex_);
        adapterKind_ = "VST3";
        return 1;
    }
    // The dry copies were made at construction for exactly this case.
    if (std::strcmp(text, protocol::kCanDoBypass) == 0)
        return kiv::CurrentProductDescriptor().effectTopology && inOwnAdapter_ ? 1 : 0;
    return 0;
}

void Platform2VSTPlugIn::PrepareDryCopies(size_t channels) {
    // Made before any audio runs, so the audio thread only refills them.
    if (dry_.size() >= channels) return;
    dry_.resize(channels);
    // assign in processReplacing reuses this memory for blocks of up to kBypassReserveFrames
    // (2048) frames and so does not allocate for them.
    for (std::vector<float>& copy : dry_) copy.reserve(protocol::kBypassReserveFrames);
}

// The host's run-loop table as the GUI library takes it (the same calls, named its way).
static bool AttachHostRunLoop(const protocol::HostRunLoopTable& table) {
    kiv::gui::HostRunLoopCalls calls;
    calls.context = table.context;
    calls.addFdHandler = table.addFdHandler;
    calls.removeFdHandler = table.removeFdHandler;
    calls.addTimer = table.addTimer;
    calls.removeTimer = table.removeTimer;
    return kiv::gui::AttachHostRunLoop(calls);
}

// index is the opcode and decides what ptr must point to and how many bytes are written there.
// Unknown opcodes return 0, which callers read as not supported.
VstIntPtr Platform2VSTPlugIn::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (index) {
        case protocol::kBusLayoutQuery:
            return BusLayout(value, ptr, opt);
        case protocol::kHostRunLoopAttach:
            return ptr ? AttachHostRunLoop(*static_cast<const protocol::HostRunLoopTable*>(ptr)) : 0;
        case protocol::kHostRunLoopDetach:
            // The context identifies the loop, so the host has to pass the same one as when
            // attaching. The table is read here and must still be alive.
            if (ptr) kiv::gui::DetachHostRunLoop(static_cast<const protocol::HostRunLoopTable*>(ptr)->context);
            return ptr ? 1 : 0;
        case protocol::kGUIDriverQuery:
            return VstIntPtr(kiv::gui::CurrentGUIDriver());
        case protocol::kResumeFailedQuery:
            // The answer describes the latest resume and can be asked for repeatedly; reading it
            // does not clear the flag.
            return resumeFailed_.load() ? protocol::kHandshakeAnswer : 0;
        case protocol::kShortNameQuery:
            if (!ptr) return 0;
            // Copies 16 bytes whatever the length of the name and adds no terminator, so the
            // descriptor's field must be at least that long and the caller must not treat the
            // result as a C string.
            std::memcpy(ptr, kiv::CurrentProductDescriptor().shortName, protocol::kShortNameLength);
            return 1;
        case kNKS_4E490020:
            if (!ptr) return 0;
            *static_cast<int64_t*>(ptr) = 1;
            return 1;
        // Writes a single byte, while the opcode before it writes eight.
        case kNKS_4E49001C:
            if (!ptr) return 0;
            *static_cast<uint8_t*>(ptr) = 1;
            return 1;
        // Fills nine bytes: an eight-byte integer at offset 0 and one byte at offset 8. The next
        // opcode uses the same layout with other values.
        case kNKS_4E69001C:
            if (!ptr) return 0;
            *static_cast<int64_t*>(ptr) = 1;
            static_cast<uint8_t*>(ptr)[8] = 0;
            return 1;
        case kNKS_4E690020:
            if (!ptr) return 0;
            *static_cast<int64_t*>(ptr) = 8;
            static_cast<uint8_t*>(ptr)[8] = 1;
            return 1;
        case kNKS_6E690020:
            return 1;
        default:
            return 0;
    }
}

VstIntPtr Platform2VSTPlugIn::BusLayout(VstIntPtr value, void* ptr, float opt) {
    if (!ptr) return 0;
    const kiv::AudioBusList* buses = nullptr;
    // Exact float comparison works here because both sides use the same constants from the
    // protocol header and the selector is passed on without arithmetic.
    if (opt == protocol::kInputBusSelector) buses = &kiv::InputBusList();
    else if (opt == protocol::kOutputBusSelector) buses = &kiv::OutputBusList();
    else return 0;
    // Undoes BusLayoutValue: 0x20003 gives kind 3 (channels and name) and bus 2. Bits 8 to 15 are
    // ignored.
    const int32_t kind = int32_t(value & 0xFF);
    const size_t bus = size_t((uint64_t(value) >> 16) & 0xFFFF);
    // Answered before the bus index is checked, so the count is available for an empty list too,
    // as 0.
    if (kind == protocol::kBusCount) {
        *static_cast<int64_t*>(ptr) = int64_t(buses->size());
        return 1;
    }
    if (bus >= buses->size()) return 0;
    // The name answers hand out a pointer into this entry's string. The caller must not free it,
    // and it holds only as long as the bus list is unchanged.
    const kiv::AudioBusDescription& d = (*buses)[bus];
    switch (kind) {
        case protocol::kBusName:
            *static_cast<const char**>(ptr) = d.name.c_str();
            return 1;
        case protocol::kBusChannels:
            *static_cast<int32_t*>(ptr) = d.channels;
            return 1;
        // The channel count takes bytes 0 to 3 and the name pointer starts at byte 8, so ptr needs
        // 16 bytes on a 64-bit system; bytes 4 to 7 are not written.
        case protocol::kBusChannelsAndName:
            *static_cast<int32_t*>(ptr) = d.channels;
            *reinterpret_cast<const char**>(static_cast<char*>(ptr) + 8) = d.name.c_str();
            return 1;
        default:
            return 0;
    }
}

// ---- host side of the storage and the scripts -----------------------------------------------

intptr_t Platform2VSTPlugIn::AutomateParameter(size_t index, float value) {
    // The storage calls this after it has stored the value, so a host that reads the parameter
    // back during the call already gets the new one.
    return callHost(audioMasterAutomate, VstInt32(index), 0, nullptr, value);
}

void Platform2VSTPlugIn::BeginParameterEdit(size_t index) { beginEdit(VstInt32(index)); }
void Platform2VSTPlugIn::EndParameterEdit(size_t index) { endEdit(VstInt32(index)); }
void Platform2VSTPlugIn::UpdateParameterDisplay() { updateDisplay(); }

std::string Platform2VSTPlugIn::GetHostVendorString() {
    // One byte more than the limit, all zero, so the text is terminated even when the host writes
    // the full length.
    char vendor[kVstMaxVendorStrLen + 1] = {};
    return getHostVendorString(vendor) ? std::string(vendor) : std::string();
}

void Platform2VSTPlugIn::HostUpdateDisplay() { updateDisplay(); }

intptr_t Platform2VSTPlugIn::HostVendorSpecific(int32_t index, intptr_t value, void* pointer, float option) {
    return hostVendorSpecific(index, value, pointer, option);
}

intptr_t Platform2VSTPlugIn::HostCanDo(const char* capability) { return canHostDo(capability) ? 1 : 0; }

intptr_t Platform2VSTPlugIn::HostSizeWindow(int width, int height) { return sizeWindow(width, height) ? 1 : 0; }

std::string Platform2VSTPlugIn::GetAdapterKind() const {
    // Returns a copy made under the lock, because canDo may replace the text while another thread
    // is reading it.
    std::lock_guard<std::mutex> guard(adapterKindMutex_);
    return adapterKind_;
}

bool Platform2VSTPlugIn::GetEditorExtent(int* right, int* bottom) {
    // Without an editor the two outputs are left untouched, so the caller must check the result
    // before using them.
    if (!editorObject_) return false;
    editorObject_->GetExtent(right, bottom);
    return true;
}

void Platform2VSTPlugIn::SetEditorExtent(int right, int bottom) {
    // With no editor the extent is dropped, not kept for one made later.
    if (editorObject_) editorObject_->SetExtent(right, bottom);
}

void Platform2VSTPlugIn::ResetEditorPosition() {
    if (editorObject_) editorObject_->ResetPosition();
}
