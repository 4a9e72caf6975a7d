// The synth controller: sits between one plug-in instance and its engine. It owns the
// instance's Lua state and lock, runs the engine from the host's audio thread, gives the scripts
// an idle pass on a worker thread of its own, and keeps them from using the engine at the same
// time through an exclusion word (EngineHolder): free, or held by the audio thread inside
// Process, by the scripts, or by a host thread.
// The word moves only by compare-and-swap, and every holder gives back only what it took.
//
// Threads:
// - audio thread: Process. It never takes the Lua lock, never waits and never allocates; it
//   reads what scripts publish through atomics, the injected-MIDI ring and published pointers.
// - worker thread: Idle every 32 ms (every 8 ms while a program change waits), under the Lua lock.
// - host threads: loads and saves, rate changes, resume, suspend and close. They take turns in
//   the order they asked (hostTurns_): a suspend or resume asked for during a load waits for that
//   load, never for the loads asked for after it, as a plain lock would let them. They serialise
//   with the scripts through the Lua lock and with each other through the state lock.
//
// Lock order (written here only): the host turn, then the state lock, then the Lua lock, then
// the exclusion word. A host thread that waits for the word holds the Lua lock meanwhile, so
// whoever holds the word never waits for the Lua lock. A thread already inside the Lua lock (a
// host calling back in from a script's callback) takes no turn: the turn's holder may be waiting
// for that very lock.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/audio_diagnostics.h"
#include "core/midi_event_list.h"
#include "gui/kiv_gui_thread.h"
#include "lua/kiv_owned_lua_state.h"
#include "product_common/controller/kiv_audio_retire.h"
#include "product_common/controller/kiv_engine_interface.h"
#include "product_common/controller/kiv_injected_midi_ring.h"
#include "platform/kiv_owned_lock.h"
#include "platform/kiv_owned_thread.h"
#include "platform/kiv_threads.h"
#include "platform/kiv_turn_queue.h"
#include "platform/kiv_wake_signal.h"
#include "quillcore4/blocks/qc4_level_detector.h"

class KivMultiParameterController;
class KivGUICommunicationInterface;

namespace kiv {
class MidiLinkMap;
}

class KivSynthController {
public:
    static constexpr size_t kMonitorSlots = 159;
    static constexpr size_t kHeldEvents = 8192;
    static constexpr size_t kInputVolumeFrames = 65536;
    static constexpr double kHandOverWait = 0.05;     // seconds the audio thread gets to hand over
    // Seconds a restore waits for the engine at most. A slice still inside the engine after
    // kHandOverWait (a patch slower than real time) is asked to leave its block at the next
    // module (kSpecialRequestWatchLeaveRequest), so only an audio thread stuck inside one module,
    // or outside the engine, keeps it that long; the restore is then refused.
    static constexpr double kRestoreWaitLimit = 1.0;
    static constexpr double kPassSeconds = 0.008;     // the worker's sleep after each pass
    // A host call this long after the last one finds the caches cold: it prefetches the hot code
    // (about 3,500 lines, a few microseconds). Hosts with short blocks call too often for that to
    // pay off, and their calls find more of the code still cached.
    static constexpr double kCachesColdAfter = 0.004;

    // Who holds the engine: the values of the exclusion word (GetExclusionWord).
    enum EngineHolder : int32_t {
        kEngineFree = 0,              // nobody: the audio thread or the scripts may take it
        kEngineHeldByAudio = 1,       // the audio thread is inside Process
        kEngineHeldByScripts = 2,     // the scripts run with the engine (callbacks.safe, restores)
        kEngineHeldByHostThread = 3,  // a host thread's rate change, resume or suspend (TakeEngineWord)
    };

    // Monitor slots; the scripts use the same zero-based numbers.
    enum Slot : size_t {
        kSlotProgram = 128,
        kSlotOutputLevel = 129,       // 129, 130
        kSlotOutputClip = 131,        // 131, 132
        kSlotMidiActivity = 133,
        kSlotHandOver = 134,
        kSlotPlaying = 136,
        kSlotTempo = 137,
        kSlotLoad = 138,
        kSlotLastController = 139,
        kSlotPitchBend = 140,
        kSlotPressure = 141,
        kSlotOutputLevel2 = 142,      // 142, 143
        kSlotHeldNotes = 144,         // 144..149
        kSlotNoteOnSeen = 150,
        kSlotVelocity = 151,
        kSlotReleaseVelocity = 152,
        kSlotInputLevel = 153,        // 153, 154
        kSlotInputLevel2 = 155,       // 155, 156
        kSlotInputClip = 157,         // 157, 158
    };

    // Both strings are copied. The Lua state is made by GetLuaState.
    KivSynthController(const char* supportScriptPath, const char* prelude);
    // Stops the worker and closes the Lua state; the locks go after it, with the members. Call
    // InstanceWillClose first, and destroy the engine and the parameter controller before this:
    // their documents and listeners still hold references into the state.
    ~KivSynthController();
    KivSynthController(const KivSynthController&) = delete;
    KivSynthController& operator=(const KivSynthController&) = delete;

    // Makes the state on first use: bootstrap, the `synth` library, "require 'synth_controller'".
    lua_State* GetLuaState();
    // The lock of the Lua state (the state's "GlobalLuaLock" too); it lives as long as this object.
    kiv::Lock GetLuaLock() const { return luaLock_.Get(); }

    // Hands the engine the parameter controller, initialises it, lets the scripts define the
    // parameters and start, then starts the worker thread. gui may be null.
    void Initialize(KivDSPInterface* engine, KivParameterControllerInterface* controller,
                    KivGUICommunicationInterface* gui);

    // Audio thread. Returns the engine's result, or 1 when the engine was not called.
    int Process(MidiEventList* events, intptr_t reserved, float* const* inputs, float* const* outputs, size_t frames,
                bool realtime, size_t inputCount, size_t outputCount, const KivTimeInfo* timeInfo);

    // The idle pass (takes the Lua lock).
    void Idle();

    // ---- state, resume, suspend, close ----
    // Every value set before the call is in the saved state, whether or not a slice has run since.
    std::string SaveState();
    // Without a buffer: the size of a fresh chunk, which the copy request that follows (a buffer
    // of that size, within a second) receives, so that the scripts save once per host request.
    // With a buffer too small: 0, nothing copied.
    size_t GetChunk(void* buffer, size_t capacity);
    // False when the scripts refused the chunk (or there was nothing to restore). A refused
    // chunk is kept: saves hand it back byte for byte (the host's project keeps the user's
    // patch) until a patch is loaded or the user changes the one that plays.
    bool SetChunk(const void* data, size_t length);
    // What the window shows while a refused chunk is kept: that it does not play, and why (with
    // what would let it); empty otherwise. Takes the Lua lock.
    std::string KeptStateNotice();
    // Runs callbacks.restoreState while the scripts hold the engine. False when it raised an
    // error, or when the audio thread kept the engine for kRestoreWaitLimit (nothing restored).
    bool RestoreState(const std::string& state);
    // Resume: the engine gets every parameter and the rate, and the meters the rate, while this
    // thread holds it; when the audio thread keeps it, the idle pass that next holds it does so.
    // False when it failed part-way (memory ran out): the instance stays stopped and silent,
    // holds nothing, and the next resume does the whole of it again.
    bool SamplingRateChanged(float rate);
    // The host's rate, running or stopped: the engine changes between two slices while this
    // thread holds it (the audio thread gives silence meanwhile), so the next slice runs at it.
    // False when a slice kept the engine through every try, or when the change failed part-way:
    // the rate then waits for the resume.
    bool SetSamplingRate(float rate);
    void Suspend();
    // How many times Suspend tries to take the engine, 5 ms apart (1000 unless set).
    void SetSuspendTries(int tries) { suspendTries_ = tries; }
    // Tests: how long a restore waits for the engine (kRestoreWaitLimit unless set).
    void SetRestoreWaitLimit(double seconds) { restoreWaitLimit_ = seconds; }
    // Whether a host thread waiting for the engine asks the audio thread to leave its block now.
    bool IsLeaveOfSliceAsked() const { return leaveSlice_.load() != 0; }
    // Suspends, tells the scripts, stops the worker and shuts the engine down. The Lua state
    // stays open until the destructor.
    void InstanceWillClose();
    intptr_t DoSpecialRequest(int code, void* first, void* second);

    // ---- what the scripts reach through the `synth` library ----
    KivDSPInterface* GetEngine() const { return engine_; }
    KivParameterControllerInterface* GetParameterController() const { return controller_; }
    size_t GetParameterCount() const { return parameterCount_; }
    size_t GetHandledParameterCount() const { return handledCount_; }
    size_t GetHostParameterCount() const { return hostCount_; }
    size_t GetOutputFloatCount() const { return outputFloatCount_; }

    // Hands the engine every value that changed since the last push. Any thread but the audio
    // thread; it waits only for a push the audio thread is making.
    void PushParameters();
    // Tests: how many pushes looked at every host-handled value (the steady shortcut not taken).
    uint64_t GetFullParameterPushCount() const { return fullPushes_.load(std::memory_order_relaxed); }
    // Brings engine-side values of first..last (zero-based, inclusive) back to the controller.
    void RefreshParametersFromEngine(size_t first, size_t last);
    // Nothing (nil) at or beyond the parameter count.
    bool GetParameterForScripts(size_t index, float* value);
    void SetParameterFromScripts(size_t index, float value, bool now, bool withoutAutomation);
    // A sampling-rate reset of the engine, done where the audio thread cannot be inside it.
    void RequestEngineReset();
    bool InjectMidi(uint32_t word, double dueTime, float value) { return ring_.Write(word, dueTime, value); }
    bool SkipInjectedMidi() { return ring_.WriteSkip(); }
    kiv::MidiLinkMap* EnableMidiLinks();
    kiv::MidiLinkMap* GetMidiLinkMap() const { return midiLinks_.Get(); }
    // 0-based; false outside. Reading clears the changed flag.
    bool ReadOutputFloat(size_t index, float* value);
    bool OutputFloatsChanged() const;

    float GetMonitorSlot(size_t slot) const;     // 0 outside
    // Ignored outside; never on the audio thread (a program number wakes the worker).
    void SetMonitorSlot(size_t slot, float value);
    void SetSoftClipping(bool on) { softClipping_.store(on); }
    void SetUseLegacyMeter() { legacyMeter_.store(true); }
    void SetAutomaticSynthMonitor(bool on) { automaticMonitor_.store(on); }
    // How many times the worker has woken for a pass so far.
    uint64_t WorkerWakeUps() const { return workerPasses_.load(std::memory_order_relaxed); }
    float GetSamplingRate() const { return samplingRate_.load(); }
    bool IsInSafeContext() const { return safeContextCount_.load() > 0; }
    bool IsRunning() const { return running_.load(); }
    double GetStartupTime() const { return startupTime_; }
    double TimeSinceLastProcess() const;
    bool WasLastProcessRealtime() const { return lastProcessRealtime_.load(); }
    // An EngineHolder.
    int32_t GetExclusionWord() const { return exclusion_.load(); }
    // How many host calls wait for their turn now (see the lock order at the top).
    size_t HostCallsWaitingForTheirTurn() const { return hostTurns_.Waiting(); }

    // Input-volume stage: scales the host's input by engine parameter index / unity.
    void EnableInputVolumeHandling(size_t parameterIndex, float unity, size_t maxChannels);
    // Audio thread: true when the engine must take the stage's buffers instead of the inputs.
    bool HandleInputVolume(float* const* inputs, size_t frames, size_t channels);

    // Memory the audio thread may still read is handed here to be freed outside it.
    kiv::AudioRetireList& GetRetireList() { return retire_; }

private:
    struct Meter {
        float meanSquareCoefficient = 0.0f, attack = 0.0f, release = 0.0f;
        float meanSquare[2] = {0.0f, 0.0f};
        float followerState[2] = {0.0f, 0.0f};
        float followerOut[2] = {0.0f, 0.0f};
        float level[2] = {-100.0f, -100.0f};
        // The mean square each level was worked out from, as bits; kNoLevelYet before the first.
        uint32_t levelFrom[2] = {kNoLevelYet, kNoLevelYet};
        bool clip[2] = {false, false};
        void Reset(float rate);
        // A signalling NaN's bits, which no arithmetic leaves in the mean square.
        static constexpr uint32_t kNoLevelYet = 0x7f800001u;
    };
    struct Ramp {
        float target = 0.0f, current = 0.0f, step = 0.0f;
        int length = 0, remaining = 0;
    };
    // Published whole: enabling again makes a new stage and retires the old one.
    struct InputVolumeStage {
        size_t maxChannels = 0;
        size_t parameterIndex = 0;
        float unity = 1.0f;
        std::unique_ptr<float[]> samples;
        std::unique_ptr<float*[]> pointers;
        std::unique_ptr<Ramp[]> ramps;
        float* const* Pointers() const { return pointers.get(); }
    };

    static void WorkerMain(void* self);
    void WorkerLoop();
    // Asks the worker to end and joins it; nothing when none runs.
    void StopWorker();
    // Worker: sleeps until the next pass that may have work, or until woken; the pass counter
    // of the last pass it slept through.
    int SleepAfterPass(int pass);
    // False when the scripts held the engine and it was not called.
    bool ProcessSlice(MidiEventList* events, intptr_t reserved, float* const* inputs, float* const* outputs,
                      size_t frames, size_t inputCount, size_t outputCount, const KivTimeInfo* timeInfo, double now,
                      int* result);
    bool CallCallback(const char* name);
    // Runs "require 'synth_controller'" in the new state (Lua lock held); on failure records why
    // in the state, says it on standard error and sets scriptsCannotRun_.
    void RequireControllerScript(lua_State* L);
    // The turn a host call takes first (see the lock order at the top): none for a thread already
    // inside the Lua lock.
    kiv::TurnQueue* HostTurn() { return kiv::CriticalSectionHeldByThisThread(luaLock_.Get()) ? nullptr : &hostTurns_; }
    // Takes the exclusion word (kEngineHeldByHostThread) from the audio thread or from the scripts,
    // as Suspend does; false when the audio thread kept it through every try. Host threads call it
    // holding the Lua lock.
    bool TakeEngineWord();
    // Under the Lua lock: the word for the scripts (kEngineHeldByScripts), asked of the audio
    // thread (a slice under way hands it over) and taken between slices when none comes; false
    // when the audio thread kept it for kRestoreWaitLimit.
    bool TakeEngineForScripts();
    // A hold on the engine word for its scope: given back (only what was taken, and only if it is
    // still held that way) on every way out, exceptions included.
    class EngineWordHold {
    public:
        EngineWordHold(KivSynthController& c, EngineHolder holder, bool taken)
            : word_(c.exclusion_), holder_(holder), taken_(taken) {}
        ~EngineWordHold() { Release(); }
        EngineWordHold(const EngineWordHold&) = delete;
        EngineWordHold& operator=(const EngineWordHold&) = delete;
        bool Taken() const { return taken_; }
        void Release() {
            if (!taken_) return;
            taken_ = false;
            int32_t expected = holder_;
            word_.compare_exchange_strong(expected, kEngineFree);
        }

    private:
        std::atomic<int32_t>& word_;
        int32_t holder_;
        bool taken_;
    };
    // One raise of the safe-context count for its scope.
    class SafeContext {
    public:
        explicit SafeContext(std::atomic<int32_t>& count) : count_(count) { count_.fetch_add(1); }
        ~SafeContext() { count_.fetch_sub(1); }
        SafeContext(const SafeContext&) = delete;
        SafeContext& operator=(const SafeContext&) = delete;

    private:
        std::atomic<int32_t>& count_;
    };
    // The held part of an idle pass (callbacks.safe, a push, a waiting resume or reset); false
    // when it failed part-way, said on standard error.
    bool IdleHeld();
    // callbacks.restoreState with the state, the engine held by the caller; false on its error.
    bool RunRestoreCallback(const std::string& state);
    // The engine's count of loads and user edits (kSpecialRequestPatchChangeCount).
    int64_t PatchChangeCount();
    // Lua lock held: true while a kept chunk is still what the host is to get back; drops it once
    // the patch changed.
    bool KeptStateHolds();
    // Lua lock held: `state` (taken, not copied) becomes the kept chunk.
    void KeepRefusedState(std::string& state);
    // Lua lock held, the instance stopped: a kept chunk is restored again after a rate change
    // (one it fits at plays it); refused, it stays kept.
    void RetryKeptState();
    // The rate reaches the meters and the engine, the engine held by the caller (Lua lock held);
    // an engine that cannot change it live keeps its patch through a save and a restore.
    void ChangeRateHeld(float rate);
    // A resume's work on the engine, held by the caller (Lua lock held): every parameter handed
    // over again, then the rate (ChangeRateHeld).
    void ResumeEngineHeld(float rate);
    // One thread at a time hands values to the engine: the audio thread only tries (its values
    // then wait for the next slice), the others wait for it.
    bool TryBeginPush() { return !pushing_.exchange(true, std::memory_order_acquire); }
    void BeginPush();
    void EndPush() { pushing_.store(false, std::memory_order_release); }
    void PushParametersUnguarded();
    // After the engine was handed pushed for host-handled parameter index and holds held: the
    // host's value becomes the one the engine holds where it snapped to a step (lock-free). The
    // plain value to remember as handed.
    float SettleHostValue(size_t index, float pushed, float held);
    // Holds the push turn for its scope.
    class PushTurn {
    public:
        explicit PushTurn(KivSynthController& c) : c_(c) { c_.BeginPush(); }
        ~PushTurn() { c_.EndPush(); }
        PushTurn(const PushTurn&) = delete;
        PushTurn& operator=(const PushTurn&) = delete;

    private:
        KivSynthController& c_;
    };
    void ResendControllers();
    void SetUpMeters(float rate);

    // Monitor and meters (audio thread).
    void ScanControllers(const MidiEventList& list, size_t frames);
    void MonitorMidi(const MidiEventList& list, size_t frames);
    void ApplyMidiLink(int64_t parameterNumber, float value);
    // True when it saw that every channel it metered (the first two) held only zeros.
    bool RunMeter(Meter& meter, float* const* channels, size_t count, size_t frames, size_t levelSlot, size_t clipSlot,
                  size_t level2Slot, LevelDetector* detectors);
    void ClipOutputs(float* const* outputs, size_t count, size_t frames);
    void StoreSlot(size_t slot, float value) { slots_[slot].store(value, std::memory_order_relaxed); }
    float LoadSlot(size_t slot) const { return slots_[slot].load(std::memory_order_relaxed); }

    // Members go in the reverse order of these lines. The locks come first, so they outlive
    // everything that may take them; the objects the audio thread reads through published
    // pointers after the retire list they retire through; then the Lua state, closed (under its
    // lock) while every other member is still there, since the scripts' objects may call back
    // into this controller as they are collected; the worker last, so it has ended before any
    // member it uses goes.
    kiv::TurnQueue hostTurns_;   // the host calls' turns, in the order asked
    kiv::OwnedLock stateLock_;   // serialises the host threads' resume, suspend and close
    kiv::OwnedLock luaLock_;     // the Lua state's lock
    KivDSPInterface* engine_ = nullptr;
    std::atomic<bool> running_{false};
    KivParameterControllerInterface* controller_ = nullptr;
    KivMultiParameterController* multiController_ = nullptr;
    bool hasPrivateStorage_ = false;
    SetParametersExtension* extension_ = nullptr;
    size_t parameterCount_ = 0;   // N
    size_t hostCount_ = 0;        // H
    size_t handledCount_ = 0;     // C: below it values go through the parameter controller
    std::unique_ptr<std::atomic<float>[]> lastValues_;
    std::unique_ptr<std::atomic<uint8_t>[]> changed_;
    // A push that found every host-handled value as it had handed it records the parameter write
    // count it started from: while the count stands, the next push has nothing to hand over there.
    // Written under the push turn; whoever else stores a handled lastValues_ entry clears it.
    bool pushSteady_ = false;
    uint64_t steadyWrites_ = 0;
    std::atomic<uint64_t> fullPushes_{0};   // written under the push turn, read by tests
    KivGUICommunicationInterface* gui_ = nullptr;
    std::atomic<int32_t> exclusion_{kEngineFree};
    // Non-zero while a host thread that waits for the engine asks the audio thread to leave its
    // block between two modules; the engine reads it (kSpecialRequestWatchLeaveRequest).
    std::atomic<uint32_t> leaveSlice_{0};
    std::atomic<int32_t> stopWorker_{0};
    std::atomic<float> slots_[kMonitorSlots];
    kiv::InjectedMidiRing ring_;
    std::atomic<float> samplingRate_{44100.0f};
    LevelDetector detectors_[8];
    Meter inputMeter_, outputMeter_;
    std::atomic<bool> legacyMeter_{false};
    std::atomic<double> lastProcessTime_{0.0};
    std::atomic<bool> processCalled_{false};   // a Process call has come since construction
    std::atomic<int32_t> safeContextCount_{0};
    std::atomic<bool> pendingReset_{false};
    // A resume could not take the engine: the idle pass that next holds it does the resume's work.
    std::atomic<bool> pendingResume_{false};
    // The last resume failed part-way (the engine may hold part of it): silence until one works.
    std::atomic<bool> resumeFailed_{false};
    // The rate the engine was initialised or last set to; read and written with the engine held.
    float engineRate_ = 0.0f;
    std::atomic<bool> pushing_{false};
    MidiEventList held_;
    size_t outputFloatCount_ = 0;   // M
    std::unique_ptr<std::atomic<float>[]> outputFloats_;
    std::unique_ptr<std::atomic<uint8_t>[]> outputFloatChanged_;
    std::atomic<bool> softClipping_{false};
    KivTimeInfo ownTimeInfo_;
    std::string supportScriptPath_;
    std::string prelude_;
    std::atomic<bool> automaticMonitor_{true};
    std::atomic<bool> lastProcessRealtime_{false};
    double startupTime_ = 0.0;
    // The chunk the host set last; what a save gives while the scripts cannot run.
    std::string lastState_;
    // A chunk whose restore was refused, why, and the engine's patch change count then: saves
    // give it back while the count stays. Lua lock.
    std::string keptState_;
    std::string keptStateWhy_;
    int64_t keptAtChange_ = 0;
    bool hasKeptState_ = false;
    // Why the last restore callback failed (its error text). Lua lock.
    std::string restoreRefusal_;
    // Set once, as the state is made, when the product's scripts could not be loaded (the reason
    // is LuaScriptsError of the state): chunks are then kept as the host set them, and the
    // output is silence. Read by the audio thread.
    std::atomic<bool> scriptsCannotRun_{false};
    std::string chunkCache_;
    bool chunkCached_ = false;
    double chunkCacheTime_ = 0.0;
    std::atomic<uint8_t> controllerMemory_[16][128];
    std::atomic<int16_t> pitchBendMemory_[16];
    uint32_t lastPacked_ = 0;   // audio thread
    std::atomic<bool> inputVolumeFirstCall_{true};
    int suspendTries_ = 1000;
    double restoreWaitLimit_ = kRestoreWaitLimit;
    kiv::AudioEpoch audioEpoch_;
    kiv::AudioRetireList retire_{audioEpoch_};
    Quorvelander::AudioDiagnostics audioNotices_;   // what Process has to say; printed by Idle
    kiv::PublishedObject<kiv::MidiLinkMap> midiLinks_;
    kiv::PublishedObject<InputVolumeStage> inputVolume_;
    kiv::OwnedLuaState luaState_{luaLock_.Get()};   // closed by the destructor (message thread) after the engine went
    // The destructor's close of the state on the message thread, made ready with the controller so
    // that a close, when memory may have run out, asks the message thread without allocating.
    static void CloseLuaStateOf(void* controller);
    kiv::gui::PreparedMessageThreadCall closeLuaState_{&CloseLuaStateOf, this};
    // Raised by other threads for a program change and to stop the worker, never by the audio
    // thread: a raise may be a system call.
    kiv::WakeSignal workerWake_;
    std::atomic<uint64_t> workerPasses_{0};     // times the worker woke for a pass
    kiv::OwnedThread worker_;   // the idle pass; stopped by stopWorker_
};
