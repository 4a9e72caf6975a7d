#include "product_common/controller/kiv_synth_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/controller/kiv_midi_link_map.h"
#include "product_common/lua_libs/kiv_host_lua.h"
#include "product_common/lua_libs/kiv_synth_lua.h"
#include "product_common/params/kiv_multi_parameter_controller.h"
#include "product_common/params/kiv_multi_parameter_controller_lua.h"
#include "platform/kiv_hot_code.h"

using kiv::ScopedLock;

namespace {

std::atomic<bool> gMonoInputReported{false};
std::atomic<bool> gMonoOutputReported{false};

void Zero(float* const* channels, size_t count, size_t frames) {
    if (!channels) return;
    for (size_t c = 0; c < count; ++c)
        if (channels[c]) std::memset(channels[c], 0, frames * sizeof(float));
}

// Releases a word this holder took, and only that.
bool Release(std::atomic<int32_t>& word, int32_t held) {
    int32_t expected = held;
    return word.compare_exchange_strong(expected, KivSynthController::kEngineFree);
}

// Script messages usually end with a full stop of their own.
std::string WithFullStop(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

}  // namespace

KivSynthController::KivSynthController(const char* supportScriptPath, const char* prelude)
    : held_(kHeldEvents) {
    lastProcessTime_.store(kiv::GetTimeInSeconds());
    // Filled on the audio thread: a full list drops rather than grows there.
    held_.SetGrowable(false);
    supportScriptPath_ = supportScriptPath ? supportScriptPath : "";
    prelude_ = prelude ? prelude : "";
    automaticMonitor_.store(true);
    startupTime_ = kiv::GetTimeInSeconds();
    for (size_t i = 0; i < kMonitorSlots; ++i) slots_[i].store(i <= kSlotProgram ? -1.0f : 0.0f);
    slots_[kSlotTempo].store(120.0f);
    slots_[kSlotVelocity].store(64.0f);
    slots_[kSlotReleaseVelocity].store(64.0f);
    for (auto& channel : controllerMemory_)
        for (auto& c : channel) c.store(0);
    for (auto& b : pitchBendMemory_) b.store(0);
    // Stopped until the first resume: the scripts may use the engine directly.
    safeContextCount_.fetch_add(1);
}

KivSynthController::~KivSynthController() {
    // The worker must end while every member is still there; the members then go in the
    // reverse order of their declaration (the Lua state first, under its lock).
    StopWorker();
    audioNotices_.PrintOnMessageThread();
}

// ---- Lua state and initialisation ---------------------------------------------------------

lua_State* KivSynthController::GetLuaState() {
    if (lua_State* L = luaState_.Get()) return L;
    ScopedLock lua(luaLock_.Get());
    if (lua_State* L = luaState_.Get()) return L;
    lua_State* L = NewLuaState(this);
    if (!L) return nullptr;
    LuaSetLock(L, luaLock_.Get());
    LoadLuaSupportScript(L, supportScriptPath_.c_str(), prelude_.c_str());
    luaState_.Set(L);
    kiv::RegisterSynthLuaLibrary(L);
    LuaDoString(L, "require 'synth_controller'", 0);
    return L;
}

bool KivSynthController::CallCallback(const char* name) {
    lua_State* L = luaState_.Get();
    if (!L) return false;
    const int top = lua_gettop(L);
    const bool ok = LuaCallFunction(L, name, "callbacks", 0);
    lua_settop(L, top);
    return ok;
}

void KivSynthController::Initialize(KivDSPInterface* engine, KivParameterControllerInterface* controller,
                                    KivGUICommunicationInterface* gui) {
    lua_State* L = GetLuaState();
    ScopedLock lua(luaLock_.Get());
    engine_ = engine;
    gui_ = gui;
    controller_ = controller;
    if (!engine_) return;
    engine_->DoSpecialRequest(kSpecialRequestAdoptParameterController, controller, nullptr);
    extension_ = dynamic_cast<SetParametersExtension*>(engine_);

    hostCount_ = engine_->GetNumHostParameters();
    parameterCount_ = engine_->GetNumParameters();
    lastValues_.reset(new (std::nothrow) std::atomic<float>[parameterCount_ ? parameterCount_ : 1]);
    changed_.reset(new (std::nothrow) std::atomic<uint8_t>[parameterCount_ ? parameterCount_ : 1]);
    if (!lastValues_ || !changed_) parameterCount_ = 0;
    for (size_t i = 0; i < parameterCount_; ++i) {
        lastValues_[i].store(0.0f);
        changed_[i].store(0);
    }
    outputFloatCount_ = engine_->GetNumOutputFloats();
    outputFloats_.reset(new (std::nothrow) std::atomic<float>[outputFloatCount_ ? outputFloatCount_ : 1]);
    outputFloatChanged_.reset(new (std::nothrow) std::atomic<uint8_t>[outputFloatCount_ ? outputFloatCount_ : 1]);
    if (!outputFloats_ || !outputFloatChanged_) outputFloatCount_ = 0;
    for (size_t i = 0; i < outputFloatCount_; ++i) {
        outputFloats_[i].store(0.0f);
        outputFloatChanged_[i].store(0);
    }

    engine_->Initialize(samplingRate_.load());

    if (L) {
        lua_pushstring(L, "KivDSPInterfaceInstance");
        lua_pushlightuserdata(L, engine_);
        lua_rawset(L, LUA_REGISTRYINDEX);
        lua_pushstring(L, "KivParameterControllerInterfaceInstance");
        lua_pushlightuserdata(L, controller_);
        lua_rawset(L, LUA_REGISTRYINDEX);
        if (gui_) {
            lua_pushstring(L, "KivGUICommunicationInterfaceInstance");
            lua_pushlightuserdata(L, gui_);
            lua_rawset(L, LUA_REGISTRYINDEX);
            kiv::OpenGUIMessageChannel(L, luaLock_.Get(), gui_);
        }
    }

    multiController_ = dynamic_cast<KivMultiParameterController*>(controller_);
    if (multiController_) {
        if (L) RegisterMultiParameterControllerLibrary(L, multiController_);
        hasPrivateStorage_ = multiController_->GetSecondStorage() != nullptr;
    }
    handledCount_ = controller_ ? (hasPrivateStorage_ ? parameterCount_ : std::min(hostCount_, parameterCount_)) : 0;

    pushSteady_ = false;
    {
        ScopedAutomationSuppression quiet(controller_);
        for (size_t i = 0; i < parameterCount_; ++i) {
            const float v = engine_->GetParameter(i);
            if (i < handledCount_) controller_->SetParameter(i, v);
            lastValues_[i].store(v);
            changed_[i].store(0);
        }
    }
    CallCallback("initialize");
    StopWorker();   // a second Initialize replaces the worker rather than adding one
    stopWorker_.store(0);
    worker_.Start(&KivSynthController::WorkerMain, this);
}

// ---- Worker --------------------------------------------------------------------------------

void KivSynthController::WorkerMain(void* self) { static_cast<KivSynthController*>(self)->WorkerLoop(); }

void KivSynthController::StopWorker() {
    stopWorker_.store(1);
    workerWake_.Raise();
    worker_.Join();
}

void KivSynthController::WorkerLoop() {
    int pass = 4;
    while (stopWorker_.load() == 0) {
        pass = (pass + 1) % 4;
        bool work = pass == 0 || GetMonitorSlot(kSlotProgram) >= 0.0f;
        if (gui_ && gui_->HasPendingMessages()) work = true;
        if (work && automaticMonitor_.load()) {
            ScopedLock lua(luaLock_.Get());
            if (automaticMonitor_.load()) {
                if (gui_) gui_->DispatchPendingMessages();
                Idle();
            }
        }
        pass = SleepAfterPass(pass);
    }
}

int KivSynthController::SleepAfterPass(int pass) {
    // Passes follow each other kPassSeconds apart. Those before the next fourth one find nothing
    // to do unless a program change comes or the worker is to stop. A program change from another
    // thread and the stop request raise workerWake_; one in the host's MIDI is stored by the
    // audio thread, which makes no system call and so wakes nobody: the next fourth pass finds
    // it. Pending GUI messages raise nothing, so with a GUI object every pass looks for them.
    const double start = kiv::GetTimeInSeconds();
    const bool programWaiting = GetMonitorSlot(kSlotProgram) >= 0.0f;
    const int idleAhead = gui_ || programWaiting ? 0 : 3 - pass;
    if (!workerWake_.SleepUntil(start + kPassSeconds * (idleAhead + 1))) {
        workerPasses_.fetch_add(1, std::memory_order_relaxed);
        return (pass + idleAhead) % 4;
    }
    // Woken: the next pass comes where it would have come, on the same spacing.
    int slept = 1;
    while (slept <= idleAhead && start + kPassSeconds * slept < kiv::GetTimeInSeconds()) ++slept;
    if (stopWorker_.load() == 0) workerWake_.SleepUntil(start + kPassSeconds * slept);
    workerPasses_.fetch_add(1, std::memory_order_relaxed);
    return (pass + slept - 1) % 4;
}

// ---- Idle ----------------------------------------------------------------------------------

void KivSynthController::ReleaseScriptsWord() { Release(exclusion_, kEngineHeldByScripts); }

void KivSynthController::Idle() {
    ScopedLock lua(luaLock_.Get());
    CallCallback("idle");
    if (LoadSlot(kSlotHandOver) == 1.0f) {
        // The audio thread hands over at the end of its next slice; without slices, take it here.
        if (LoadSlot(kSlotHandOver) == 1.0f && TimeSinceLastProcess() > 0.5) {
            int32_t expected = kEngineFree;
            exclusion_.compare_exchange_strong(expected, kEngineHeldByScripts);
        }
    }
    if (exclusion_.load() == kEngineHeldByScripts) {
        safeContextCount_.fetch_add(1);
        SetMonitorSlot(kSlotHandOver, 0.0f);
        CallCallback("safe");
        safeContextCount_.fetch_sub(1);
        PushParameters();
        if (pendingReset_.exchange(false) && engine_) engine_->SetSamplingRate(samplingRate_.load());
        ReleaseScriptsWord();
    }
    // Listener calls the audio thread queued are made here, under the Lua lock.
    if (multiController_) multiController_->DeliverPendingNotifications();
    retire_.Collect();
    audioNotices_.PrintOnMessageThread();   // one consumer at a time: under the Lua lock
}

// ---- Parameters ----------------------------------------------------------------------------

void KivSynthController::BeginPush() {
    // The audio thread holds the turn only for one push and never waits while holding it.
    while (!TryBeginPush()) std::this_thread::yield();
}

void KivSynthController::PushParameters() {
    PushTurn turn(*this);
    PushParametersUnguarded();
}

void KivSynthController::PushParametersUnguarded() {
    if (!controller_ || !engine_) return;
    const size_t N = parameterCount_, C = handledCount_;
    if (extension_) {
        static_assert(sizeof(std::atomic<float>) == sizeof(float) && sizeof(std::atomic<uint8_t>) == 1,
                      "the bulk interface reads the caches as plain arrays");
        extension_->SetParametersFromController(
            0, C, controller_,
            reinterpret_cast<float*>(lastValues_.get()));
        extension_->SetParametersFromArray(C, N - C, reinterpret_cast<const float*>(lastValues_.get()) + C,
                                           reinterpret_cast<uint8_t*>(changed_.get()) + C);
        return;
    }
    // Read before the values: a store counted later makes the next push look again.
    const uint64_t writes = multiController_ ? multiController_->GetWriteCount() : 0;
    if (!(multiController_ && pushSteady_ && writes == steadyWrites_)) {
        fullPushes_.store(fullPushes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        bool moved = false;
        for (size_t i = 0; i < C; ++i) {
            // Read and settled with one lookup of the parameter, as most of them did not move.
            KivMultiParameterController::Found found;
            const float v =
                multiController_ ? multiController_->LookUpParameter(i, &found) : controller_->GetParameter(i);
            const float last = lastValues_[i].load(std::memory_order_relaxed);
            if (std::isnan(v) || std::isnan(last)) continue;
            // An unchanged plain value may still come from a new host value between the steps of a
            // stepped record: it is settled all the same.
            float held = v;
            if (v != last) {
                engine_->SetParameter(i, v);
                held = engine_->GetParameter(i);
                moved = true;
            }
            float handed;
            if (multiController_) {
                const std::optional<float> settled = multiController_->SettleFound(i, found, v, held);
                moved |= settled.has_value();
                handed = settled.value_or(v);
            } else {
                handed = SettleHostValue(i, v, held);
            }
            if (handed != last) {
                lastValues_[i].store(handed, std::memory_order_relaxed);
                moved = true;
            }
        }
        pushSteady_ = multiController_ && !moved;
        steadyWrites_ = writes;
    }
    // A flag is taken only when raised: the exchange is a locked write.
    for (size_t i = C; i < N; ++i)
        if (changed_[i].load(std::memory_order_relaxed) && changed_[i].exchange(0))
            engine_->SetParameter(i, lastValues_[i].load(std::memory_order_relaxed));
}

float KivSynthController::SettleHostValue(size_t index, float pushed, float held) {
    if (!multiController_) return pushed;
    return multiController_->SettleParameter(index, pushed, held).value_or(pushed);
}

void KivSynthController::RefreshParametersFromEngine(size_t first, size_t last) {
    if (!engine_) return;
    PushTurn turn(*this);
    PushParametersUnguarded();
    pushSteady_ = false;   // the handled values below change behind the push
    ScopedAutomationSuppression quiet(controller_);
    if (last >= parameterCount_) last = parameterCount_ ? parameterCount_ - 1 : 0;
    for (size_t i = first; i <= last && i < parameterCount_; ++i) {
        const float v = engine_->GetParameter(i);
        if (v == lastValues_[i].load()) continue;
        lastValues_[i].store(v);
        if (i < handledCount_) controller_->SetParameter(i, v);
        changed_[i].store(0);
    }
}

bool KivSynthController::GetParameterForScripts(size_t index, float* value) {
    if (index < handledCount_) {
        *value = controller_->GetParameter(index);
        return true;
    }
    if (index < parameterCount_) {
        *value = lastValues_[index].load();
        return true;
    }
    return false;
}

void KivSynthController::SetParameterFromScripts(size_t index, float value, bool now, bool withoutAutomation) {
    ScopedAutomationSuppression quiet(withoutAutomation ? controller_ : nullptr);
    if (index < handledCount_) {
        controller_->SetParameter(index, value);
    } else if (index < parameterCount_) {
        lastValues_[index].store(value);
        changed_[index].store(running_.load() ? 1 : 0);
    } else {
        return;
    }
    if (engine_ && (!running_.load() || (now && safeContextCount_.load() >= 1))) {
        // A host may run slices without resuming: keep clear of their push.
        PushTurn turn(*this);
        engine_->SetParameter(index, value);
    }
}

void KivSynthController::RequestEngineReset() {
    if (!engine_) return;
    if (safeContextCount_.load() > 0) {
        pendingReset_.store(true);
        return;
    }
    // Running and outside a safe section: the audio thread may be inside the engine, so the
    // reset waits for the hand-over that this asks for.
    pendingReset_.store(true);
    SetMonitorSlot(kSlotHandOver, 1.0f);
}

// ---- Output floats, slots, MIDI links --------------------------------------------------------

bool KivSynthController::ReadOutputFloat(size_t index, float* value) {
    if (index >= outputFloatCount_) return false;
    outputFloatChanged_[index].store(0);
    *value = outputFloats_[index].load();
    return true;
}

bool KivSynthController::OutputFloatsChanged() const {
    for (size_t i = 0; i < outputFloatCount_; ++i)
        if (outputFloatChanged_[i].load()) return true;
    return false;
}

float KivSynthController::GetMonitorSlot(size_t slot) const {
    if (slot >= kMonitorSlots) return 0.0f;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return slots_[slot].load(std::memory_order_relaxed);
}

void KivSynthController::SetMonitorSlot(size_t slot, float value) {
    if (slot >= kMonitorSlots) return;
    float current = slots_[slot].load();
    while (!slots_[slot].compare_exchange_weak(current, value)) {
    }
    if (slot == kSlotProgram && value >= 0.0f) workerWake_.Raise();
}

kiv::MidiLinkMap* KivSynthController::EnableMidiLinks() {
    if (kiv::MidiLinkMap* map = midiLinks_.Get()) return map;
    midiLinks_.Publish(std::make_unique<kiv::MidiLinkMap>(retire_), retire_);
    return midiLinks_.Get();
}

double KivSynthController::TimeSinceLastProcess() const {
    return kiv::GetTimeInSeconds() - lastProcessTime_.load();
}

// ---- Process -------------------------------------------------------------------------------

int KivSynthController::Process(MidiEventList* events, intptr_t reserved, float* const* inputs,
                                float* const* outputs, size_t frames, bool realtime, size_t inputCount,
                                size_t outputCount, const KivTimeInfo* timeInfo) {
    if (inputCount == 1) {
        if (!gMonoInputReported.exchange(true))
            audioNotices_.PostFromAudioThread("KivSynthController::Process called with 1 input channel: this is not "
                                              "supported. Input will be disabled.");
        inputCount = 0;
    }
    if (outputCount == 1) {
        if (!gMonoOutputReported.exchange(true))
            audioNotices_.PostFromAudioThread("KivSynthController::Process called with 1 output channel: this is not "
                                              "supported. Output will be disabled.");
        // The host still reads its buffer: give it silence rather than whatever it held.
        Zero(outputs, 1, frames);
        outputCount = 0;
    }
    if (inputCount == 0) inputs = nullptr;
    if (outputCount == 0) outputs = nullptr;
    if (!inputs) inputCount = 0;
    if (!outputs) outputCount = 0;

    lastProcessRealtime_.store(realtime);
    if (!timeInfo) timeInfo = &ownTimeInfo_;
    const double now = kiv::GetTimeInSeconds();
    if (now - lastProcessTime_.load(std::memory_order_relaxed) > kCachesColdAfter) kiv::PrefetchHotCode();
    lastProcessTime_.store(now);
    if (!processCalled_.load(std::memory_order_relaxed)) processCalled_.store(true);

    int result = 1;
    bool called;
    {
        // Listener calls caused here wait for the idle pass; compacted links and replaced
        // input-volume buffers wait until this call is over.
        KivRealtimeThreadScope realtimeThread;
        audioEpoch_.Enter();
        called = ProcessSlice(events, reserved, inputs, outputs, frames, inputCount, outputCount, timeInfo, now, &result);
        audioEpoch_.Leave();
    }
    if (called && !realtime) Idle();
    if (frames > 0) StoreSlot(kSlotLoad, float((kiv::GetTimeInSeconds() - now) * samplingRate_.load() / double(frames)));
    return result;
}

bool KivSynthController::ProcessSlice(MidiEventList* events, intptr_t reserved, float* const* inputs,
                                      float* const* outputs, size_t frames, size_t inputCount, size_t outputCount,
                                      const KivTimeInfo* timeInfo, double now, int* result) {
    const float rate = samplingRate_.load();
    int32_t expected = kEngineFree;
    if (!exclusion_.compare_exchange_strong(expected, kEngineHeldByAudio)) {
        Zero(outputs, outputCount, frames);
        if (events)
            for (size_t i = 0; i < events->Count(); ++i) {
                MidiEvent e = events->Get(i);
                if (e.offset >= frames) break;
                e.offset = 0;
                held_.AddEvent(e);
            }
        ring_.Drain(held_, now, rate);
        return false;
    }

    ring_.Drain(held_, now, rate);
    MidiEventList* list = events ? events : &held_;
    if (held_.Count() > 0) {
        if (events)
            for (size_t i = 0; i < events->Count(); ++i) {
                const MidiEvent& e = events->Get(i);
                if (e.offset >= frames) break;
                held_.AddEvent(e);
            }
        list = &held_;
    }
    ScanControllers(*list, frames);
    if (TryBeginPush()) {
        PushParametersUnguarded();
        EndPush();
    }

    float* const* engineInputs = inputs;
    if (HandleInputVolume(inputs, frames, inputCount))
        engineInputs = inputVolume_.Get()->Pointers();
    if (engineInputs && inputCount > 0)
        RunMeter(inputMeter_, engineInputs, inputCount, frames, kSlotInputLevel, kSlotInputClip, kSlotInputLevel2,
                 &detectors_[0]);

    if (engine_) *result = engine_->Process(list, reserved, engineInputs, outputs, frames, inputCount, outputCount,
                                           timeInfo);
    else Zero(outputs, outputCount, frames);

    for (size_t i = 0; i < outputFloatCount_; ++i) {
        const float v = engine_->GetOutputFloat(i);
        if (v != outputFloats_[i].load(std::memory_order_relaxed)) {
            outputFloats_[i].store(v, std::memory_order_relaxed);
            outputFloatChanged_[i].store(1);
        }
    }

    const bool handOver = LoadSlot(kSlotHandOver) == 1.0f;
    if (handOver && outputs && frames > 0) {
        for (size_t c = 0; c < outputCount; ++c) {
            float* out = outputs[c];
            if (!out) continue;
            for (size_t j = 0; j < frames; ++j) out[j] *= float(frames - j) / float(frames);
        }
    }

    MonitorMidi(*list, frames);
    StoreSlot(kSlotPlaying, timeInfo->playing ? 1.0f : 0.0f);
    StoreSlot(kSlotTempo, float(timeInfo->tempo));
    if (held_.Count() > 0) held_.ConsumeBlock(frames, ~size_t(0));

    int32_t mine = kEngineHeldByAudio;
    exclusion_.compare_exchange_strong(mine, handOver ? kEngineHeldByScripts : kEngineFree);

    if (outputs && outputCount > 0) {
        // Either clip keeps a zero of either sign as it is: outputs the meter saw all zeros, as an
        // idle instance gives them, are left as they are.
        if (!RunMeter(outputMeter_, outputs, outputCount, frames, kSlotOutputLevel, kSlotOutputClip,
                      kSlotOutputLevel2, &detectors_[4]))
            ClipOutputs(outputs, outputCount, frames);
    }
    return true;
}

// ---- State ---------------------------------------------------------------------------------

std::string KivSynthController::SaveState() {
    ScopedLock lua(luaLock_.Get());
    lua_State* L = luaState_.Get();
    if (!L) return std::string();
    // Values the host set since the last slice (or while no slices come at all) reach the engine
    // only with a push: the engine's patch is what the scripts save.
    PushParameters();
    const int top = lua_gettop(L);
    std::string result;
    if (!LuaGetFunction(L, "saveState", "callbacks")) {
        lua_settop(L, top);
        return result;
    }
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::fprintf(stderr, "Error in callbacks.saveState: %s\n", kiv::lua::ErrorText(L, -1).c_str());
        lua_settop(L, top);
        return result;
    }
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        result.assign(s, strnlen(s, n));
    } else {
        std::fprintf(stderr, "Error in callbacks.saveState: it returned a value of type %s instead of a string.\n",
                     luaL_typename(L, -1));
    }
    lua_settop(L, top);
    return result;
}

size_t KivSynthController::GetChunk(void* buffer, size_t capacity) {
    ScopedLock lua(luaLock_.Get());
    if (!buffer || capacity == 0) {
        chunkCache_ = SaveState();
        chunkCached_ = true;
        chunkCacheTime_ = kiv::GetTimeInSeconds();
        return chunkCache_.size();
    }
    // The copy that follows a size request gives the same text: a second save could differ in
    // length and lose the preset.
    std::string chunk;
    if (chunkCached_ && capacity == chunkCache_.size() && kiv::GetTimeInSeconds() - chunkCacheTime_ < 1.0)
        chunk.swap(chunkCache_);
    else
        chunk = SaveState();
    chunkCached_ = false;
    chunkCache_.clear();
    if (capacity < chunk.size()) return 0;
    std::memcpy(buffer, chunk.data(), chunk.size());
    return chunk.size();
}

bool KivSynthController::SetChunk(const void* data, size_t length) {
    if (!data || length == 0) return false;
    ScopedLock lua(luaLock_.Get());
    lastState_.assign(static_cast<const char*>(data), length);
    const std::string state = lastState_;
    return RestoreState(state);
}

bool KivSynthController::RestoreState(const std::string& state) {
    ScopedLock lua(luaLock_.Get());
    chunkCached_ = false;
    chunkCache_.clear();
    bool held = exclusion_.load() == kEngineHeldByScripts;
    if (running_.load() && !held) {
        const float remembered = LoadSlot(kSlotHandOver);
        SetMonitorSlot(kSlotHandOver, 1.0f);
        const double start = kiv::GetTimeInSeconds();
        // Before the host's first Process call (a patch restored as the instance opens) no slice
        // can come to hand over: the engine is taken between slices at once.
        if (processCalled_.load())
            while (exclusion_.load() != kEngineHeldByScripts && kiv::GetTimeInSeconds() - start < kHandOverWait)
                kiv::SleepMilliseconds(1);
        if (exclusion_.load() != kEngineHeldByScripts) {
            // No slice came to hand over: take the engine between slices, within a bound.
            for (;;) {
                int32_t expected = kEngineFree;
                if (exclusion_.compare_exchange_strong(expected, kEngineHeldByScripts) ||
                    expected == kEngineHeldByScripts)
                    break;
                if (kiv::GetTimeInSeconds() - start >= kRestoreWaitLimit) break;
                kiv::SleepMilliseconds(1);
            }
        }
        SetMonitorSlot(kSlotHandOver, remembered);
        held = exclusion_.load() == kEngineHeldByScripts;
        if (!held)
            std::fprintf(stderr, "KivSynthController::RestoreState: the engine was not handed over within %.2f s; "
                                 "restoring without holding it.\n",
                         kRestoreWaitLimit);
    }
    if (held) safeContextCount_.fetch_add(1);
    bool restored = true;
    if (lua_State* L = luaState_.Get()) {
        const int top = lua_gettop(L);
        if (LuaGetFunction(L, "restoreState", "callbacks")) {
            lua_pushlstring(L, state.data(), state.size());
            if (lua_pcall(L, 1, 0, 0) != 0) {
                restored = false;
                std::fprintf(stderr, "Error in callbacks.restoreState: %s\n",
                             WithFullStop(kiv::lua::ErrorText(L, -1)).c_str());
            }
        }
        lua_settop(L, top);
    }
    if (held) {
        safeContextCount_.fetch_sub(1);
        Idle();   // the scripts hold the engine: callbacks.safe, a push, and the word given back
        ReleaseScriptsWord();
    }
    return restored;
}

bool KivSynthController::SamplingRateChanged(float rate) {
    ScopedLock state(stateLock_.Get());
    if (running_.load()) return true;
    const bool changed = rate != samplingRate_.load();
    std::string saved;
    if (changed && engine_ && !engine_->CanChangeSamplingRateLive()) saved = SaveState();
    samplingRate_.store(rate);
    SetUpMeters(rate);
    {
        // The re-send below may refresh parameters, which calls listeners into the scripts.
        ScopedLock lua(luaLock_.Get());
        Idle();
        if (engine_) {
            PushTurn turn(*this);
            pushSteady_ = false;
            for (size_t i = 0; i < parameterCount_; ++i) {
                float v;
                if (i < handledCount_) {
                    v = controller_->GetParameter(i);
                    engine_->SetParameter(i, v);
                    lastValues_[i].store(SettleHostValue(i, v, engine_->GetParameter(i)));
                    continue;
                }
                v = lastValues_[i].load();
                engine_->SetParameter(i, v);
            }
            engine_->SetSamplingRate(rate);
        }
        if (!saved.empty()) {
            lastState_ = saved;
            RestoreState(saved);
        }
        if (changed) CallCallback("samplingRateChanged");
        safeContextCount_.fetch_sub(1);
    }
    ResendControllers();
    inputVolumeFirstCall_.store(true);
    running_.store(true);
    return true;
}

void KivSynthController::ResendControllers() {
    for (uint32_t c = 0; c < 16; ++c) {
        for (uint32_t n = 0; n < 128; ++n) {
            const uint32_t v = controllerMemory_[c][n].load();
            if (v) ring_.Write((0xB0u + c) | n << 8 | v << 16, 0.0, 0.0f);
        }
        const int32_t b = pitchBendMemory_[c].load();
        if (b) {
            const uint32_t data1 = uint32_t(b) & 0x7F;
            const uint32_t data2 = uint32_t((b >> 7) + 64) & 0x7F;
            ring_.Write((0xE0u + c) | data1 << 8 | data2 << 16, 0.0, 0.0f);
        }
    }
}

bool KivSynthController::TakeEngineWord() {
    for (int attempt = 0;; ++attempt) {
        int32_t expected = kEngineFree;
        if (exclusion_.compare_exchange_strong(expected, kEngineHeldByAudio)) return true;
        expected = kEngineHeldByScripts;
        if (exclusion_.compare_exchange_strong(expected, kEngineHeldByAudio)) return true;
        if (attempt >= suspendTries_) return false;
        kiv::SleepMilliseconds(5);
    }
}

bool KivSynthController::SetSamplingRateWhileStopped(float rate) {
    ScopedLock state(stateLock_.Get());
    if (running_.load()) return false;
    if (!(rate > 0.0f) || rate == samplingRate_.load()) return true;
    // A host that runs slices while stopped may be inside one: the engine changes between them.
    if (!TakeEngineWord()) {
        std::fprintf(stderr, "KivSynthController::SetSamplingRateWhileStopped: could not take the engine from the "
                             "audio thread; the rate waits for the next resume.\n");
        return false;
    }
    {
        ScopedLock lua(luaLock_.Get());
        std::string saved;
        if (engine_ && !engine_->CanChangeSamplingRateLive()) saved = SaveState();
        samplingRate_.store(rate);
        SetUpMeters(rate);
        if (engine_) engine_->SetSamplingRate(rate);
        if (!saved.empty()) {
            lastState_ = saved;
            RestoreState(saved);
        }
        CallCallback("samplingRateChanged");
    }
    Release(exclusion_, kEngineHeldByAudio);
    return true;
}

void KivSynthController::Suspend() {
    ScopedLock state(stateLock_.Get());
    if (!running_.load()) return;
    const bool taken = TakeEngineWord();
    if (!taken)
        std::fprintf(stderr, "KivSynthController::Suspend: could not take the engine from the audio thread; "
                             "stopping without it.\n");
    running_.store(false);
    {
        ScopedLock lua(luaLock_.Get());
        safeContextCount_.fetch_add(1);
    }
    if (taken) Release(exclusion_, kEngineHeldByAudio);
}

void KivSynthController::InstanceWillClose() {
    Suspend();
    {
        ScopedLock lua(luaLock_.Get());
        CallCallback("instanceWillClose");
    }
    StopWorker();
    {
        ScopedLock lua(luaLock_.Get());
        if (gui_) {
            if (lua_State* L = luaState_.Get()) kiv::CloseGUIMessageChannel(L, gui_);
            gui_ = nullptr;
        }
    }
    if (engine_) engine_->Shutdown();
}

intptr_t KivSynthController::DoSpecialRequest(int code, void* first, void* second) {
    if (!engine_) return 0;
    try {
        return engine_->DoSpecialRequest(code, first, second);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in KivSynthController - DoSpecialRequest: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception in KivSynthController - DoSpecialRequest.\n");
    }
    return 0;
}
