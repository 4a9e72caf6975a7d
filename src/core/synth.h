// The engine behind KivDSPInterface: owns the running document, re-blocks host slices into
// engine blocks, delivers host MIDI and transport, and retires replaced documents after a grace
// period long enough that no processing call can still use them.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/audio_diagnostics.h"
#include "core/document.h"
#include "core/kiv_dsp_interface.h"
#include "core/midi_event_list.h"
#include "core/undo_redo_manager.h"
#include "platform/kiv_gui_system.h"
#include "platform/kiv_owned_lock.h"
#include "platform/kiv_resident_zeroes.h"
#include "platform/kiv_threads.h"
#include "platform/kiv_owned_thread.h"
#include "platform/kiv_wake_signal.h"

namespace Quorvelander {

class Synth : public KivDSPInterface, public KivGUISystemUser, public UndoRedoManager {
public:
    static constexpr size_t kParameters = 40;
    static constexpr size_t kMaxFrames = 2048;
    static constexpr size_t kInputCopies = 32;
    static Document::ProductInfo Product() { return Document::ProductInfo::FromVersionValue("Quorvelander DT-5", 196867); }

    // effectTopology: its documents take the effect's fixed frame (stereo in, stereo out).
    explicit Synth(bool effectTopology = false);
    ~Synth() override;

    // Its copies of the host's input blocks make it over a quarter of a megabyte: the pages come in
    // by one call rather than a fault each. Nothing reads a copy before the same Process call has
    // written it, so the copies are left as mapped (zero) rather than written once more as the
    // object is built, which would make every one of their pages the opening thread's to touch.
    static void* operator new(std::size_t bytes) { return kiv::AllocateResidentZeroes(bytes); }
    static void operator delete(void* memory, std::size_t bytes) { kiv::FreeResidentZeroes(memory, bytes); }

    // KivDSPInterface
    bool Initialize(float samplingRate) override;
    void Shutdown() override;
    size_t GetNumParameters() override { return kParameters; }
    size_t GetNumHostParameters() override { return kParameters; }
    float GetParameter(size_t index) override;
    void SetParameter(size_t index, float value) override;
    size_t GetNumOutputFloats() override { return 0; }
    float GetOutputFloat(size_t) override { return 0.0f; }
    void SetSamplingRate(float rate) override;
    bool CanChangeSamplingRateLive() override { return true; }
    size_t GetLatency() override { return blockSize_; }
    int Process(MidiEventList* events, intptr_t reserved, float* const* inputs, float* const* outputs, size_t frames,
                size_t inputCount, size_t outputCount, const KivTimeInfo* timeInfo) override;
    intptr_t Reserved() override { return 0; }
    intptr_t DoSpecialRequest(int code, void* first, void* second) override;

    virtual std::shared_ptr<kiv::Llon> GetStateSnapshot();
    virtual void RestoreStateSnapshot(std::shared_ptr<kiv::Llon> snapshot);
    virtual void DeleteRetiredDocuments();

    // UndoRedoManager
    Snapshot TakeSnapshot() override { return GetStateSnapshot(); }
    /** An undo or a redo: the user's edit, so the host hears every parameter it changed as an
        edit gesture (begin, value, end), and reads afterwards what plays. Message thread. */
    void RestoreSnapshot(const Snapshot& snapshot) override;
    // Refuses, as a load of it would, a snapshot over the module limit or the memory budget at
    // the engine's rate.
    bool CanRestoreSnapshot(const Snapshot& snapshot, std::string* why) override;
    // Loads that took (a host's restore, the user's) and the user's steps, finished, undone and
    // redone: what a kept state of the host is handed back until. Any thread.
    uint64_t GetPatchChangeCount() const { return loads_.load() + GetEditCount(); }

    // How a document put in place of a running one ends the notes the running one plays.
    enum class SwapEnd {
        kCut,       // at once, between two audio calls
        kFadeOut,   // the audio call that makes the swap fades them out first, as a preset load's hand-over does
    };
    bool SetRunningDocument(Document* document, bool retireOnReplace, SwapEnd end = SwapEnd::kCut);
    Document* GetRunningDocument() const { return running_.load(std::memory_order_acquire); }
    void SetCpuTimeSaverMode(int mode);
    int GetCpuTimeSaverMode() const { return cpuSaverMode_; }
    void SetParameterController(KivParameterControllerInterface* controller);
    intptr_t SpecialRequestDeserialize(const std::string* patchText, std::string* message);
    void SetGlobalMidiSettings(const qc4::MidiSettings& settings);
    const qc4::MidiSettings& GetGlobalMidiSettings() const { return midiSettings_; }
    bool UserWantsReload();
    /** Message thread: builds the running patch again from its own text, so that the voice count
     *  its Synth Mode switch asks for takes effect. Its modules, wires, values, name, load messages
     *  and undo steps stay; the notes it was playing end. False (nothing changed) with no running
     *  patch, while an undo step is being recorded, or when the new one cannot run. In the last
     *  case the switch goes back to the voices that play, so nothing asks again until it is
     *  flipped again, and `refusal` (when given) gets the reason as the user is to read it. */
    bool RebuildRunningPatch(std::string* refusal = nullptr);
    bool SetUserParameterLoadingEnabled(bool enabled) {
        bool previous = userParameterLoading_;
        userParameterLoading_ = enabled;
        return previous;
    }
    float GetWireAlpha() const { return wireAlpha_; }
    size_t RetiredDocumentCount();
    float GetSampleRate() const { return sampleRate_; }

    // The Lua side: set once special request 10 handed over the instance's state.
    void* GetLuaState() const { return luaState_; }
    kiv::Lock GetLuaLock() const { return luaLock_; }
    // Installed by the Lua layer: runs the engine's bindings for a state, returns its lock.
    using LuaHandOver = std::function<kiv::Lock(Synth* engine, void* luaState)>;
    static void SetLuaHandOver(LuaHandOver handOver);
    // Installed by the plug-in layer: builds the engine's own controller over the storage of the
    // plug-in's controller (null for a controller of another kind).
    using ControllerFactory = std::function<KivParameterControllerInterface*(KivParameterControllerInterface*)>;
    static void SetControllerFactory(ControllerFactory factory);
    // Installed by the Lua layer: calls callbacks.quorvelanderShowModulesPanel(value) under the lock.
    using ShowModulesPanelCall = std::function<void(void* luaState, kiv::Lock lock, int value)>;
    static void SetShowModulesPanelCall(ShowModulesPanelCall call);
    // The scripts' container of the rack view (a component of the GUI layer, or null); every
    // running document's racks are put into it. A running document with bare racks (loaded on
    // another thread than the GUI's) is built again on the GUI's message thread to be seen there.
    void SetRackContainer(void* container);
    void* GetRackContainer() const { return rackContainer_; }
    // The scripts' container of a special module's panel ("Keyboard/Small", ...), or null; every
    // running document's panel of that name is shown in it, as the racks are in theirs.
    void SetSpecialPanelContainer(const std::string& name, void* container);
    void* GetSpecialPanelContainer(const std::string& name) const;

private:
    // What calls posted to the GUI's message thread reach: this engine while it lives.
    struct WidgetThreadToken {
        std::mutex mutex;   // held while a posted call runs and while the engine ends
        Synth* synth = nullptr;
    };
    /** Asks the next Process call to drop what is staged and start its blocks afresh. Any
        thread: the staging is the audio thread's alone, so it is reset there. */
    void AskReblockingReset();
    /** The running document's values of the host parameters to the parameter controller: each
        one that differs from the host's (held, one per parameter) inside an edit gesture. */
    void TellHostOfStepValues(const float held[kParameters]);
    /** The saver mode kept here, given to a document (running or about to be). */
    void ApplyCpuTimeSaverMode(Document* document);
    /** Message side: a rate the engine cannot run at silences Process until a supported one
        is set; said once as it falls silent. */
    void RefuseSampleRate(float rate);
    /** Host thread holding the engine, before a rate change resizes anything: true when the
        running patch needs more than the budget at `rate`. It is then kept as it is, silent (its
        rate is no longer the engine's), with a message that says what it needs and where it fits. */
    bool KeepPatchSilentIfOverBudget(Document& document, float rate);
    /** The document plays again at the engine's rate: the message of its silence goes. */
    void EndKeptSilence(Document* document);
    /** Audio thread, on entering Process: carries out a reset asked for since the last call. */
    void ApplyAskedReblockingReset();
    /** Off the audio thread, after a new document was published: returns once no Process call
        that may have read the one before is still running (bounded, for a host that never
        returns from one). A call still inside it after a moment is asked to leave its block. */
    void WaitForProcessCallsOnThePreviousDocument(Document* previous);
    /** Off the audio thread: offers `document` to the audio thread for a faded swap and waits
        until a Process call takes it. True when one did (that call swaps as it ends); false,
        nothing offered any more, when no call came for a while (the host is not processing). */
    bool OfferFadedSwap(Document* document);
    /** Audio thread, at the end of the call that took a faded swap: its output goes down to
        silence over the call, as the last slice before a preset load's hand-over does. */
    static void FadeOutCall(float* const* outputs, size_t outputCount, size_t frames);
    // A rebuild for the Synth Mode switch was refused: the switch and its panel show the voices
    // the patch plays with again. Message thread.
    static void PutModeSwitchBack(Document& running);
    // A patch was loaded: the undo and redo steps of the one before go (a step would bring it
    // back), on the message thread, at once when called there.
    void ForgetStepsOfThePreviousPatch(bool onWidgetThread);
    // Posts the making of the running document's racks of widgets (once until it ran).
    void RequestWidgetRacks();
    // Message thread: the running document's bare racks become racks of widgets, its modules
    // untouched (built again from its snapshot only when a panel finds no place).
    void BuildWidgetRacksForRunningDocument();
    // Message thread: frees the retired documents whose racks are widgets.
    void DeleteRetiredWidgetDocuments();

    float parameterCache_[kParameters] = {};
    // Set while an undo or redo restores its snapshot: a document it makes running leaves its
    // values for RestoreSnapshot to tell the host (message thread).
    bool stepBeingRestored_ = false;
    const bool effectTopology_;
    float sampleRate_ = 44100.0f;
    size_t blockSize_ = 22;
    float inputStaging_[2][qc4::kMaxBlockSize] = {};
    // An input fill this high or higher: the staging waits for its first block of silence.
    static constexpr size_t kStagingNotPrimed = qc4::kMaxBlockSize + 1;
    size_t inputFill_ = kStagingNotPrimed;
    // Frames of silence staged since the host last gave input, up to a block: a block's worth
    // leaves no input in the staging, which then needs no more clearing.
    size_t silenceStaged_ = 0;
    float outputStaging_[2][qc4::kMaxBlockSize] = {};
    size_t outputRemaining_ = 0;
    size_t outputPosition_ = 0;
    std::atomic<bool> reblockingResetAsked_{true};
    std::atomic<uint64_t> processCalls_{0};   // odd while a Process call runs: entries plus exits
    // The word that asks the audio thread to leave its block (kSpecialRequestWatchLeaveRequest).
    std::atomic<const std::atomic<uint32_t>*> leaveRequest_{nullptr};
    MidiEventList events_{MidiEventList::kHostBurstEvents};   // host MIDI not yet delivered, in time order
    std::atomic<bool> rateRefused_{false};   // the host's rate is not one the engine runs at
    std::atomic<uint64_t> loads_{0};          // patch texts that became the running patch
    // A rate change of the running document failed part-way: the next one resizes it whole, even
    // to the rate the document already names.
    bool documentRatePartial_ = false;
    float wireAlpha_ = 0.5f;
    std::atomic<Document*> running_{nullptr};
    // A document the audio thread is to put in place of the running one at the end of its next
    // call, whose output it fades to silence first (SwapEnd::kFadeOut); null when none waits.
    // The audio thread takes it by exchanging it for null, so either it or the message side swaps.
    std::atomic<Document*> fadeTo_{nullptr};
    bool retireOnReplace_ = true;
    double lastPosition_ = -1.0;
    bool lastPlaying_ = false;
    KivParameterControllerInterface* controller_ = nullptr;
    std::unique_ptr<KivParameterControllerInterface> ownController_;
    std::vector<std::pair<double, Document*>> retired_;
    Document* unretired_ = nullptr;   // stopped by the shutdown; goes with the engine
    std::vector<Document*> retiredWidgetDocuments_;   // due, waiting for the message thread
    bool widgetDeletionPosted_ = false;
    kiv::OwnedLock retireLock_;   // guards retired_, retiredWidgetDocuments_ and widgetDeletionPosted_
    std::atomic<bool> widgetRacksRequested_{false};
    // The racks' build stopped for want of the reserve: housekeeping asks for it again now and
    // then and, once it is there, requests the build anew.
    std::atomic<bool> widgetRacksWaitForRoom_{false};
    std::shared_ptr<WidgetThreadToken> widgetThreadToken_ = std::make_shared<WidgetThreadToken>();
    void* luaState_ = nullptr;
    kiv::Lock luaLock_ = nullptr;
    std::map<std::string, void*> specialPanelContainers_;
    void* rackContainer_ = nullptr;
    qc4::MidiSettings midiSettings_;
    int cpuSaverMode_ = 1;
    float inputCopies_[kInputCopies][kMaxFrames];   // written by each Process call before it reads
    bool userParameterLoading_ = true;
    // Notices of the running documents' audio side, printed by the housekeeping thread.
    AudioDiagnostics diagnostics_;
    // Housekeeping: prints the notices and deletes retired documents when they are due. It
    // sleeps until a document is retired or one falls due, and at most kHousekeepingLongestSleep:
    // the audio thread posts its notices without waking it (that could be a system call), so
    // they are printed within that time.
    static void HousekeepingMain(void* self);
    void HousekeepingLoop();
    // Deletes the retired documents that are due (those with widgets on the message thread).
    void DeleteDueDocuments();
    // Monotonic time at which the oldest retired document falls due; 0 with none waiting.
    double NextRetirementDue();
    static constexpr double kRetireDelay = 0.2;               // seconds a retired document is kept
    static constexpr double kHousekeepingLongestSleep = 1.0;   // seconds
    static constexpr double kRoomRetryDelay = 0.25;            // seconds between asks for the reserve
    // Message thread: the racks' build found no room; it is built again once there is.
    void WaitForRoomToBuildWidgetRacks();
    kiv::WakeSignal housekeepingWake_;
    std::atomic<bool> stopHousekeeping_{false};
    kiv::OwnedThread housekeeping_;
};

}  // namespace Quorvelander
