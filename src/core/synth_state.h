// The patch graph of one document: modules, wires, queued graph edits, block evaluation,
// voices and the CPU-time saver.
//
// Threads. The message thread edits the graph under the lock, updates its own tables at once and
// queues operation records; the audio thread carries the queue out only when it gets the lock on
// its single try per call (TryProcessOperations), then evaluates the block. A state that is not
// running carries each edit out before the edit returns. Nothing on the audio side allocates or
// frees: processed records are reclaimed by the next edit on the message thread, the module
// vectors are bounded by their reserved size, and modules are deleted only on the message thread
// (a removed module's last audio-side reference is dropped a block after its removal).
//
// How a block is evaluated (ProcessBlock, audio thread), in one place. What a block may leave out
// of a voice's evaluation (steady preparations, quiet and settled voices, the visited list) and
// the one list of events that bring a left-out voice back are not here: they are the rules at
// the top of core/voice_schedule.h (VoiceSchedule, told through Unsettle).
// - Pull evaluation. A block means: every sink pulls its producers, and each producer pulls its
//   own before it runs; every voice runs at most once per block, after the producers of its
//   audio, MIDI and CV inputs (main source, then modulation slots 1 to 4); modules that no sink
//   reaches run last. Module::ProcessBlock is that pull, recursive. ProcessBlock runs the same
//   order from a list through the voices (BuildEvaluationOrder), worked out again only when the
//   module list or any input's producer changed, so a block asks no input who feeds it.
// - Side by side. The order build then moves the later voices of a module next to its first one
//   wherever that changes no wired pair's order: a voice never passes one it is wired to (either
//   way) nor one whose step reaches other voices without a wire (Module::StepsReachBeyondWires,
//   host audio), so each voice reads what it would have read in the pull's order. A block
//   prepares the listed voices of such a group one after the other (their scratch buffers kept),
//   runs the awake ones through one Module::ProcessVoices call, then finishes them.
//   SetVoicesSideBySide(false) keeps the pull's order, voice by voice: the reference form.
// - Feedback. A voice records the block as its last (VoiceSchedule::lastBlock) BEFORE it pulls its
//   producers: a wire that leads back to it finds it evaluated already and reads the outputs of
//   its previous block instead of recursing. So a wire that closes a loop delays by one engine
//   block, and a module wired to its own audio input reads a copy of its previous block.
// - One voice (Module::Evaluate): its inputs are prepared (audio gains, CV knob and amount ramps,
//   modulation sums into scratch buffers), then the CPU-time saver chooses the step: Process when
//   the voice is awake or forced, ProcessAsleep otherwise; CV inputs are finished after Process.
// - After every voice: the saver's per-voice records step (quiet counts, sleep and wake), removed
//   modules retired a block ago are released, and the DSP library's notices go to the
//   diagnostics ring, which the engine's timer prints on the message thread.
// - Leaving a block. Before each voice (or group side by side) the block reads the leave request
//   (SetLeaveRequest), a word a host thread raises when it has waited for the engine longer than
//   a slice should take, and the state's own (AskToLeave: the engine swapped its document out
//   beside a slice still inside it). Raised, the block ends there: the voices after it are not evaluated, the
//   engine gives silence, the next block lists every voice again, and the saver's records and the
//   retired modules wait for a whole block. MIDI that passed between two voices of the block was
//   heard by some and lost for the others (a release among it would leave a voice gated for
//   good): a block left after its first voice has the next one reset every module's state. One
//   left before any voice ran changes nothing, and its caller gives its MIDI to the next block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/audio_diagnostics.h"
#include "core/io_module_interfaces.h"
#include "core/kiv_rc.h"
#include "core/module.h"
#include "core/patch_module_limit.h"
#include "platform/kiv_owned_lock.h"
#include "platform/kiv_resident_zeroes.h"
#include "platform/kiv_threads.h"
#include "quillcore4/qc4_cpu_time_saver.h"
#include "quillcore4/qc4_module_base.h"

namespace Quorvelander {

struct ConnectionRecord {
    Module* producer = nullptr;
    std::string output;
    Module* consumer = nullptr;
    std::string input;
    uint64_t modulationIndex = 0;

    bool operator<(const ConnectionRecord& o) const {
        if (consumer != o.consumer) return consumer < o.consumer;
        if (input != o.input) return input < o.input;
        if (modulationIndex != o.modulationIndex) return modulationIndex < o.modulationIndex;
        if (producer != o.producer) return producer < o.producer;
        return output < o.output;
    }
    bool operator==(const ConnectionRecord& o) const {
        return producer == o.producer && output == o.output && consumer == o.consumer && input == o.input &&
               modulationIndex == o.modulationIndex;
    }
};

class SynthState : public kiv::RC {
public:
    using Transport = Quorvelander::Transport;

    // Its scratch blocks make it over a quarter of a megabyte, all written as it is built: the
    // pages come in by one call rather than a fault each.
    static void* operator new(std::size_t bytes) { return kiv::AllocateResidentZeroes(bytes); }
    static void operator delete(void* memory, std::size_t bytes) { kiv::FreeResidentZeroes(memory, bytes); }

    enum OperationType : int32_t {
        kOpInsertModule = 0,
        kOpRemoveModule = 1,
        kOpConnectCVToCV = 2,
        kOpConnectCVToAudio = 3,
        kOpConnectAudioToCV = 4,
        kOpConnectAudioToAudio = 5,
        kOpConnectMidiToMidi = 6,
        kOpDisconnectCVToCV = 7,
        kOpDisconnectCVToAudio = 8,
        kOpDisconnectAudioToCV = 9,
        kOpDisconnectAudioToAudio = 10,
        kOpDisconnectMidiToMidi = 11,
        kOpMidiSettings = 12,
    };
    // Every disconnect type is its connect type plus this.
    static constexpr int32_t kConnectToDisconnect = kOpDisconnectCVToCV - kOpConnectCVToCV;
    static_assert(kOpDisconnectMidiToMidi - kOpConnectMidiToMidi == kConnectToDisconnect, "connect/disconnect pairs");

    struct ModuleInfo;
    struct IncomingKey {
        std::string input;
        uint64_t modulationIndex;
        bool operator<(const IncomingKey& o) const {
            if (modulationIndex != o.modulationIndex) return modulationIndex < o.modulationIndex;
            return input < o.input;
        }
    };
    struct Incoming {
        ModuleInfo* producer;
        std::string output;
    };
    struct ModuleInfo {
        Module* _module = nullptr;
        std::map<IncomingKey, Incoming> incoming;
        ModuleInfo* newer = nullptr;
        ModuleInfo* older = nullptr;
        bool linked = false;    // on the audio-side list
        bool removed = false;   // a removal was queued; the record stays until purged
    };

    struct Operation {
        int32_t type = 0;
        Module* producer = nullptr;
        std::string outputName;
        Module* consumer = nullptr;
        std::string inputName;
        uint64_t modulationIndex = 0;
        ModuleInfo* module = nullptr;
    };

    // The most modules a document makes (see patch_module_limit.h).
    static constexpr size_t kReservedModules = kMaxPatchModules + kDocumentOwnModules;
    // Enough for every audio input of the largest module (the voice mixer at 88 voices has 176).
    static constexpr size_t kScratchBuffers = 256;

    SynthState(float sampleRate, uint64_t blockSize, bool effectTopology);
    ~SynthState() override;

    // Graph edits (message thread; voice 0 of each module).
    bool InsertModule(Module* module);
    void RemoveModule(Module* module);
    // False when the two I/O cannot be wired (an unknown name, kinds that do not meet) or a module
    // is not in this state (said on standard error); a failed allocation throws.
    bool Connect(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                 uint64_t modulationIndex = 0);
    void Disconnect(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                    uint64_t modulationIndex = 0);
    void SetMidiSettings(const qc4::MidiSettings& settings);
    void PurgeUnreferencedModules();
    void ProcessOperations();   // caller holds the lock
    void SetRunning(bool running);
    bool IsRunning() const { return running_; }
    kiv::Lock GetLock() const { return lock_.Get(); }
    size_t PendingOperationCount() const { return queue_.size() - processed_; }

    // Queries (message thread, no lock).
    bool IsConnected(Module* consumer, const std::string& input, uint64_t modulationIndex = 0);
    ConnectionRecord GetIncomingConnection(Module* consumer, const std::string& input, uint64_t modulationIndex = 0);
    std::vector<ConnectionRecord> GetIncomingConnections(Module* module);
    std::vector<ConnectionRecord> GetAllConnections();
    std::set<Module*> GetAllModules();
    // Every module but those whose removal is queued (they stay in the state until purged).
    std::vector<Module*> GetModulesNotRemoved();
    std::set<Module*> GetModulesOfType(const std::string& typeName);

    // Audio side.
    void TryProcessOperations();
    bool SetIOBuffers(float* const* inputs, size_t inputCount, float* const* outputs, size_t outputCount);
    void SetTransport(bool playing, bool restarted, double tempo);
    // Evaluates one engine block. False when a request to leave (SetLeaveRequest) ended it
    // between two voices: the voices after them were not evaluated, and what the block wrote is
    // not to be heard.
    bool ProcessBlock();
    // After a block that ProcessBlock left: whether any voice of it was evaluated. One that was
    // not heard none of the block's MIDI, which is then still to be given to the next block.
    bool LeftBlockBegun() const { return leftBlockBegun_; }
    // A word the audio side reads before each voice (or group of voices side by side) of a block:
    // non-zero asks the block to end there, so that a host thread waiting for the engine gets it
    // however long the patch's whole block takes. Null: nobody asks. The word outlives the state.
    void SetLeaveRequest(const std::atomic<uint32_t>* word) {
        leaveWord_.store(word ? word : &kNobodyAsks, std::memory_order_release);
    }
    // Asks for good that a block in progress ends at the next voice: the engine has swapped this
    // state's document out beside a slice that is still inside it.
    void AskToLeave() { leaveAsked_.store(1, std::memory_order_relaxed); }
    bool IsAskedToLeave() const { return leaveAsked_.load(std::memory_order_relaxed) != 0; }
    // Audio side: the modules that take the host's output buffers, as the audio side lists them
    // (a module's voice 0 each); read while processing, never allocates.
    const std::vector<Module*>& AudioOutputModulesOnAudioSide() const { return audioOutputModules_; }
    // Audio thread: a sample that was not a finite number reached the host output. Says so once
    // and clears every module's state before the next block (at most ten times a second), so
    // that a filter or effect that took such a value in does not keep the output silent for good.
    void ReportNonFiniteOutput();
    // Says once that host audio held samples that were not finite numbers (audio thread).
    void ReportNonFiniteInput();

    // Where audio-side notices go: the engine's ring once the state runs in an engine (set on the
    // message thread before it runs), else the state's own, printed when the state goes.
    AudioDiagnostics& Diagnostics() { return *diagnostics_; }
    void SetDiagnostics(AudioDiagnostics* diagnostics) { diagnostics_ = diagnostics ? diagnostics : &ownDiagnostics_; }

    void SetSampleRate(float rate, uint64_t blockSize);
    void SetCpuTimeSaverEnabled(bool enabled, uint64_t polyphony);
    void SetKeepOneVoiceAwake(bool keep) { keepOneAwake_ = keep; }
    uint64_t GetCpuTimeSaverVoice() const;
    bool IsCpuTimeSaverEnabled() const { return cpuSaverEnabled_; }
    std::vector<CpuTimeSaverVoice>& CpuTimeSaverVoices() { return cpuRecords_; }

    float GetSampleRate() const { return sampleRate_; }
    uint64_t GetBlockSize() const { return blockSize_; }
    uint64_t GetBlockCounter() const { return blockCounter_; }
    bool IsEffectTopology() const { return effectTopology_; }
    qc4::OutputMidi& HostMidi() { return hostMidi_; }
    const Transport& GetTransport() const { return transport_; }
    const qc4::MidiSettings& GetMidiSettings() const { return midiSettings_; }

    // Something that may make a left-out voice evaluate again happened (the events and the rules:
    // core/voice_schedule.h). An audio-side event, told from a voice's evaluation on the audio
    // thread, has every voice visited again from here on in the block; any other, told from any
    // thread, has the next block visit every voice again.
    void Unsettle(VoiceScheduleEvent event) {
        if (IsAudioSideEvent(event))
            ++leftOutMoves_;
        else
            listEveryVoiceAsked_.store(true, std::memory_order_release);
    }
    // Audio side, from the shared step of module (its voice 0): a knob, amount or gain that its
    // voices follow moved. Unsettles the voices left out unless none of them can follow it.
    void FollowedInputMoved(const Module* module) {
        if (module->GetVoiceList().size() == 1 && !module->schedule_.readByWire) return;
        Unsettle(VoiceScheduleEvent::kFollowedInputMoved);
    }
    // Tests: whether left-out voices leave the visited list (they are then not looked at until
    // something could make them evaluate), and how many times one left it.
    void SetUnlistLeftOutVoices(bool unlist) { unlistLeftOut_ = unlist; }
    // Any thread: whether the voices of a module are evaluated side by side where the patch
    // allows it (on by default), or each voice in the pull's order; the same bits either way.
    // Takes effect from the next block, which rebuilds the order and lists every voice again.
    void SetVoicesSideBySide(bool sideBySide) { sideBySideAsked_.store(sideBySide, std::memory_order_relaxed); }
    bool VoicesSideBySide() const { return sideBySideAsked_.load(std::memory_order_relaxed); }
    // Audio side: whether the order in use was built side by side (else it is the reference form,
    // voice by voice, ending every input after every step).
    bool OrderSideBySide() const { return orderSideBySide_; }
    // Tests: how many voices ran their awake step in a ProcessVoices call along with others.
    uint64_t VoicesProcessedSideBySide() const { return processedSideBySide_; }
    uint64_t LeftOutVoicesUnlisted() const { return unlisted_; }
    // Tests and benchmarks, between blocks: how many of module's voices the order in use runs
    // side by side with others of its voices.
    size_t VoicesInSideBySideGroups(const Module* module) const;
    // Audio side: voice's listing fields (its link in the visited list, its finished inputs, the
    // left-out voices it watches) leave what listing every voice gave them; the next listing
    // puts back only those of such voices.
    void NoteListingTouched(Module* voice) {
        if (voice->schedule_.relistMark == listing_) return;
        voice->schedule_.relistMark = listing_;
        voice->schedule_.relistNext = touchedSinceListing_;
        touchedSinceListing_ = voice;
    }
    // Tests: after every listing of every voice, check that each voice of the order holds what a
    // listing from scratch gives it; ListingMismatches counts the voices that did not.
    void SetCheckListing(bool check) { checkListing_ = check; }
    uint64_t ListingMismatches() const { return listingMismatches_; }
    // Tests: how many times the evaluation order was worked out.
    uint64_t EvaluationOrderBuilds() const { return orderBuilds_; }
    // Counts every change notice raised on the words of its modules (message thread: a module
    // takes it as it is built).
    std::shared_ptr<std::atomic<uint32_t>> WordNotices() const { return wordNotices_; }
    // Counts the source changes of its modules' inputs: the evaluation order is built again
    // once it moves (message thread: a module takes it as it is built).
    std::shared_ptr<WiringCount> Wiring() const { return wiring_; }
    // Counts the resets of its modules' DSP objects (message thread: a module takes it as it is
    // built).
    std::shared_ptr<qc4::ResetCounter> Resets() const { return resets_; }
    // Tests, before the first block: whether the voices that take their awake step every block
    // leave it out while it settles (on by default), or take it as the reference form does.
    void SetLeaveSettledAwakeSteps(bool leave) { leaveSettledAwake_ = leave; }
    // Tests: how many times a voice left the visited list through its settled awake step.
    uint64_t SettledAwakeVoicesUnlisted() const { return unlistedAwakeCount_; }
    // Tests, between blocks: whether the copy the next block fetches ahead from holds the first
    // voices of the visited list as it stands (or is marked out of date, so that it is not used).
    bool AheadCopyFollowsVisitedList() const;

    // Scratch buffers for input preparation; the index restarts for every module.
    void ResetScratchBuffers() { scratchIndex_ = 0; }
    qc4::OutputBuffer* TakeScratchBuffer();

private:
    // Evaluates the listed voices in order; with MayUnlist, takes out of the list those left out
    // with nothing to step, and lists every voice again when anything may move them.
    template <bool MayUnlist>
    void VisitVoices(size_t n, uint64_t block);
    template <bool MayUnlist>
    void VisitListedVoices(size_t n, uint64_t block);
    // The order is known ahead: fetches the voice after next and the next voice's hot lines
    // while this one runs (a patch's voices rarely all fit in the nearer caches).
    static void FetchAhead(const Module* next);
    // Fetches the hot lines of a voice a few visits further on, from the copy of the visited list
    // (its addresses need no walk through the voices, so a fetch never waits on a miss). Used
    // only to fetch: a copy out of date costs time, never a different result.
    void FetchFurtherAhead() {
        if (aheadCursor_ < aheadCount_) FetchHotLines(ahead_[aheadCursor_++]);
    }
    // A voice's hot lines: its first four cache lines, which hold everything every block's
    // evaluation of it reads of it (the watched words of its module's first voice aside).
    static void FetchHotLines(const Module* voice) {
        // The layout, stated once: a steady voice's evaluation (the visit, BeginAfterSharedStep,
        // FinishScheduled) reads the table pointer, the count and Module's fields from state_
        // through its schedule's skip flags; its module's shared step also reads the schedule's
        // ownAmountWatch, which ends within the fourth line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"   // Module has virtual functions; GCC lays it out as written
        static_assert(offsetof(Module, schedule_) + offsetof(VoiceSchedule, ownAmountWatch) +
                              sizeof(VoiceSchedule::ownAmountWatch) <= 4 * 64,
                      "every block's evaluation of a voice reads only its first four cache lines");
#pragma GCC diagnostic pop
        const char* base = reinterpret_cast<const char*>(voice);
        __builtin_prefetch(base);
        __builtin_prefetch(base + 64);
        __builtin_prefetch(base + 128);
        __builtin_prefetch(base + 192);
    }
    // Block start: the first voices' fetches; block end: the copy refreshed when the list changed.
    void StartFetchingAhead();
    void RefreshAheadCopy();
    // Lists every voice of the evaluation order for the block's visit again: puts back the
    // listing fields of the voices touched since the last listing (the others hold them still).
    void ListEveryVoice();
    // The same for every voice of the order (after the order was built).
    void ListEveryVoiceFromScratch();
    // One voice's listing fields as a listing leaves them.
    static void PutBackListing(Module* voice);
    // A voice evaluation would leave out again next block unless something moved, which nothing
    // but its module's shared step or a saver record waking it could change.
    bool MayBeUnlisted(const Module* voice, uint64_t block) const;
    // Order build: which voices may leave the list while their asleep or awake step stays
    // settled, and which MIDI outputs their modules then watch for them.
    void FindVoicesUnlistedWhileSettled();
    // Takes voice, left out through its settled step, out of the list at link.
    void Unlist(Module** link, Module* voice);
    // Block start: true when a voice out of the list through its settled awake step may have to
    // step again (a notice on any module's words since the last block start, or host MIDI for a
    // reader of it).
    bool UnlistedAwakeMayMove();
    // Block start: whether the host transport starts, stops, restarts or changes tempo in this
    // block, which may unsettle a step that follows it.
    bool TransportMoves();
    ModuleInfo* FindInfo(Module* module, bool reportMissing);
    bool ResolveWire(const char* operation, Module*& producer, std::string& output, Module*& consumer,
                     std::string& input, ModuleInfo*& p, ModuleInfo*& c, int32_t& type);
    void PushOperation(Operation&& op);
    void ReclaimProcessedOperations();
    void PushBackWireOperation(int32_t type, ModuleInfo* producer, const std::string& output, ModuleInfo* consumer,
                               const std::string& input, uint64_t modulationIndex);
    void CarryOutIfNotRunning();
    void HandOutCpuRecords(Module* module);
    void StepVoiceRecord(CpuTimeSaverVoice& record, size_t n);
    void ReleaseRetiredModules();
    // Works out the order in which ProcessBlock evaluates the voices: the order of the pull
    // (sinks first, each voice after its producers, then the modules no sink reached), as a list
    // through the voices, so that a block evaluates each voice without asking its inputs again.
    void BuildEvaluationOrder(uint64_t wiring);
    // Order build: moves later voices of a module next to its first one wherever no voice they
    // pass is wired to them either way and none reaches beyond its wires; every wired pair then
    // keeps its order, so every voice reads what it read in the pull's order.
    void GroupVoicesSideBySide(uint64_t mark);
    // Whether w may move to right after tail, the last voice of group so far (and then moves it).
    bool MoveNextTo(Module*& tail, Module* w, uint64_t group, uint64_t& budget);
    // Evaluates the listed voices of one side-by-side group, entry being the first of them;
    // returns the last of them. leftOut: whether any of them ended with its evaluation left out
    // from the next block on (quietSince set), so that it may leave the list.
    Module* EvaluateSideBySide(Module* entry, size_t n, uint64_t block, bool* leftOut);
    // Runs the awake step of the count prepared voices at members in one call, then finishes them.
    __attribute__((always_inline)) void ProcessWaiting(Module* const* members, size_t count, size_t n,
                                                       uint64_t block);
    void PlaceInEvaluationOrder(Module* voice, uint64_t mark, Module**& tail);
    void ResetAllModuleStates();

    void ProcessOpInsert(ModuleInfo* info);
    void ProcessOpRemove(ModuleInfo* info);
    void ProcessOpConnectCVToCV(Operation& op);
    void ProcessOpConnectCVToAudio(Operation& op);
    void ProcessOpConnectAudioToCV(Operation& op);
    void ProcessOpConnectAudioToAudio(Operation& op);
    void ProcessOpConnectMidiToMidi(Operation& op);
    void ProcessOpDisconnectCVToCV(Operation& op);
    void ProcessOpDisconnectAudioToAudio(Operation& op);
    void ProcessOpDisconnectMidiToMidi(Operation& op);
    void ProcessOpMidiSettings();

    float sampleRate_;
    uint64_t blockSize_;
    float blocksPerSecond_ = 0.0f;
    uint64_t blockCounter_ = 1;
    bool running_ = false;
    // Where carrying out an operation reports a problem: the ring on the audio thread (the
    // running state's operations are carried out there), stderr at once otherwise.
    AudioDiagnostics* OperationNoticeRing() const { return running_ ? diagnostics_ : nullptr; }
    bool effectTopology_;
    std::vector<Module*> sinkModules_;
    std::vector<Module*> audioInputModules_;
    std::vector<Module*> audioOutputModules_;
    qc4::OutputMidi hostMidi_;
    Transport transport_;
    std::vector<CpuTimeSaverVoice> cpuRecords_;
    uint64_t keptVoice_ = 0;
    uint64_t wakes_ = 0;   // saver records woken so far (each record counts its wakes here)
    // The saver's enabled flag, keep-one-awake flag and kept voice at the last block start.
    uint64_t saverMode_ = 0;
    bool cpuSaverEnabled_ = false;
    bool keepOneAwake_ = true;
    ModuleInfo* audioSideHead_ = nullptr;
    std::unordered_map<Module*, ModuleInfo*> moduleTable_;
    std::vector<Operation> queue_;
    size_t processed_ = 0;   // records already carried out, freed by the message thread
    kiv::OwnedLock lock_;   // graph edits; the audio side only tries it, once per call
    qc4::MidiSettings midiSettings_;          // what consumers read (audio side)
    qc4::MidiSettings pendingMidiSettings_;   // what the last edit asked for
    qc4::OutputBuffer scratch_[kScratchBuffers];
    uint64_t scratchIndex_ = 0;
    // Removed modules keep their audio-side reference until the end of the next evaluated block,
    // so that consumers fading out a wire from them never read a freed module.
    std::vector<Module*> retired_;
    // Evaluation order (audio side): valid while neither the module list nor any input's
    // producer has changed since it was built. The whole order runs through VoiceSchedule::orderNext;
    // a block visits the voices listed through VoiceSchedule::scheduleNext, the whole order less the
    // sleeping voices left out until something moves.
    Module* orderHead_ = nullptr;
    Module* visitHead_ = nullptr;
    // The first voices of the visited list in a row (audio side), refreshed after a block whose
    // visit changed the list; the next one to fetch, and how far ahead of the visit it starts.
    static constexpr size_t kAheadCopy = 256;
    static constexpr size_t kAheadDistance = 4;
    Module* ahead_[kAheadCopy] = {};
    size_t aheadCount_ = 0;
    size_t aheadCursor_ = 0;
    bool aheadStale_ = true;
    uint64_t leftOutMoves_ = 0;       // audio-side Unsettle calls
    // The listings of every voice so far, and the voices touched since the last one (through
    // VoiceSchedule::relistNext).
    uint64_t listing_ = 1;
    Module* touchedSinceListing_ = nullptr;
    bool checkListing_ = false;
    uint64_t listingMismatches_ = 0;
    uint64_t liveRecords_[2] = {};    // saver records awake, forced or kept at the last block start
    uint64_t awakeRecords_[2] = {};   // saver records awake at the last block start
    bool unlistLeftOut_ = true;
    uint64_t unlisted_ = 0;
    // Some voice is out of the list through its settled awake step: its module's shared step
    // does not run meanwhile, so the state-wide count of notices is looked at each block instead.
    bool awakeUnlisted_ = false;
    std::shared_ptr<std::atomic<uint32_t>> wordNotices_ = std::make_shared<std::atomic<uint32_t>>(0);
    uint32_t wordNoticesSeen_ = 0;   // wordNotices_ at the last block start
    uint64_t unlistedAwakeCount_ = 0;
    bool leaveSettledAwake_ = true;
    // One of them reads the host's MIDI, which no module's output brings it back for.
    bool hostMidiReaderUnlisted_ = false;
    std::atomic<bool> listEveryVoiceAsked_{false};
    uint64_t lastTempoBits_ = 0;   // the transport's tempo at the last block start
    std::shared_ptr<WiringCount> wiring_ = std::make_shared<WiringCount>();
    std::shared_ptr<qc4::ResetCounter> resets_ = std::make_shared<qc4::ResetCounter>();
    uint64_t orderWiring_ = 0;   // wiring_'s count it was built from
    uint64_t orderGraph_ = 0;    // graphVersion_ it was built from
    uint64_t orderBuilds_ = 0;
    std::atomic<bool> sideBySideAsked_{true};
    bool orderSideBySide_ = false;   // sideBySideAsked_ when the order was built
    uint64_t sideBySideGroups_ = 0;  // numbers handed to groups so far
    uint64_t processedSideBySide_ = 0;
    // The voices of the group being evaluated; a group never outgrows it.
    Module* sideBySide_[qc4::kMaxPolyphony] = {};
    uint64_t graphVersion_ = 1;  // moves on with every module linked to or unlinked from the audio side
    AudioDiagnostics ownDiagnostics_;
    AudioDiagnostics* diagnostics_ = &ownDiagnostics_;
    bool stateResetPending_ = false;
    uint64_t nextStateResetBlock_ = 0;   // block counter before which no further reset is made
    // The request to leave a block (SetLeaveRequest); the word a block reads, and whether it left.
    inline static const std::atomic<uint32_t> kNobodyAsks{0};
    std::atomic<const std::atomic<uint32_t>*> leaveWord_{&kNobodyAsks};
    const std::atomic<uint32_t>* blockLeaveWord_ = &kNobodyAsks;
    std::atomic<uint32_t> leaveAsked_{0};   // AskToLeave
    bool blockLeft_ = false;
    bool leftBlockBegun_ = false;   // the last block left had evaluated a voice before
    // Audio side, before each voice or group of a block: true (and the block left) when asked.
    bool LeaveAsked() {
        if ((blockLeaveWord_->load(std::memory_order_relaxed) | leaveAsked_.load(std::memory_order_relaxed)) == 0)
            return false;
        blockLeft_ = true;
        return true;
    }
};

inline __attribute__((always_inline)) void Module::EvaluateScheduled(size_t blockSize, uint64_t block) {
    state_->ResetScratchBuffers();
    if (!BeginScheduled(blockSize, block)) return;
    Process(blockSize);
    // Voice by voice in the pull's order, the reference form, every input is ended each block.
    FinishScheduled(block, !state_->OrderSideBySide());
}

}  // namespace Quorvelander
