/*
 * Runs one voice of a module: it joins the voice to voice 0's list, evaluates it block by block,
 * registers its inputs and outputs by name, and saves or restores the user's settings.
 * Declarations fill name-keyed maps together with lists in declaration order, and the block step
 * walks those lists: CV inputs are prepared, then audio inputs, then Process or ProcessAsleep
 * runs, then the inputs are ended. The schedule_ record remembers since which block a voice has
 * been left out (quietSince) or steady (steadySince), so that later blocks can skip it or prepare
 * just its live inputs. Voice 0 owns the other voices, and its linkedMoveBlock tells them that a
 * shared input moved. JoinVoiceList has to come before the declarations, which read the voice
 * index and voice 0.
 */
#include "core/module.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "core/float_range.h"
#include "core/io_module_interfaces.h"
#include "core/synth_state.h"
#include "platform/kiv_printable_text.h"

namespace Quorvelander {

// Without a state the rate is taken as 44100 Hz, since a module can be constructed with a null
// state.
float SynthStateSampleRate(const SynthState* state) { return state ? state->GetSampleRate() : 44100.0f; }

namespace {
// Starts at 1, so 0 is not handed out as a serial. Relaxed order is enough for fetch_add here:
// each caller gets a different number, and no other data is published through the counter.
std::atomic<uint64_t> gNextModuleSerial{1};
}  // namespace

// With no state the module makes a wiring count and a reset counter of its own, so wiring_ and
// resets_ point at something in either case. The voice list starts as the module's own, still
// empty; JoinVoiceList enters the voice there or redirects the pointer to voice 0's list.
Module::Module(SynthState* state, qc4::ModuleBase* dsp)
    : state_(state),
      wiring_(state ? state->Wiring() : std::make_shared<WiringCount>()),
      resetCounter_(state ? state->Resets() : std::make_shared<qc4::ResetCounter>()),
      serial_(gNextModuleSerial.fetch_add(1, std::memory_order_relaxed)),
      dsp_(nullptr),
      voiceList_(&ownVoiceList_) {
    // A plain pointer into what resetCounter_ keeps alive, so the block step can read the count
    // without going through the shared pointer. It has to be set again if resetCounter_ is ever
    // replaced.
    resets_ = resetCounter_.get();
    if (state) watched_.CountNoticesIn(state->WordNotices());
    SetDSPPointer(dsp);
}

// Null is allowed and just clears the pointer. The DSP object counts its resets in the counter
// that LeaveSettledAwakeStep compares with finishedResets, which is how a reset stops a voice from
// being left out on the strength of an older step.
void Module::SetDSPPointer(qc4::ModuleBase* dsp) {
    dsp_ = dsp;
    if (dsp) dsp->CountResetsIn(resetCounter_.get());
}

Module::~Module() {
    // Voice 0 owns the others.
    if (voiceList_ == &ownVoiceList_) {
        // Starts at 1 because entry 0 is this object, already being destroyed. A module that never
        // joined a list has an empty one and releases nothing. Release gives back one reference,
        // so a voice also held elsewhere lives on.
        for (size_t i = 1; i < ownVoiceList_.size(); ++i) ownVoiceList_[i]->Release();
    }
}

// Null makes this module voice 0 of a new list. Otherwise any voice that has already joined will
// do as the argument, since the list is reached through it and voice 0 is entry 0. With two voices
// present, the new one finds a size of 2, makes room for 3 and takes index 2.
void Module::JoinVoiceList(Module* firstVoice) {
    if (firstVoice) {
        // Every allocation comes before the list holds this voice: a voice whose construction fails
        // is freed by its maker, and voice 0 must not release it again later.
        std::vector<Module*>& list = *firstVoice->voiceList_;
        Module* voice0 = list[0];
        list.reserve(list.size() + 1);
        // Room for as many voices as the module will have with this one, so that putting each
        // voice in once later does not allocate.
        voice0->schedule_.ownAmountWatch.reserve(list.size() + 1);
        voice0->schedule_.sideBySideOrder.reserve(list.size() + 1);
        voiceList_ = &list;
        voiceIndex_ = list.size();
        // Cannot throw, because the place was reserved above and a pointer copies without failing.
        // From here on voice 0's destructor releases this voice.
        list.push_back(this);
        firstVoice_ = voice0;
    } else {
        ownVoiceList_.reserve(1);
        voiceList_ = &ownVoiceList_;
        voiceIndex_ = 0;
        ownVoiceList_.push_back(this);
    }
}

// An index past the last voice raises std::out_of_range, as at() checks it.
Module* Module::GetVoice(size_t index) const { return voiceList_->at(index); }

// Call this once the object is fully constructed: during Module's own constructor the dynamic type
// is still Module, and both casts would give null. The flag is set even when neither interface is
// found, so it says that the search was made, not that it succeeded.
void Module::LookUpHostAudioInterfaces() {
    hostAudioInput_ = dynamic_cast<AudioInputModule*>(this);
    hostAudioOutput_ = dynamic_cast<AudioOutputModule*>(this);
    hostAudioInterfacesFound_ = true;
}

// A call on another voice is reported but still served: the caller gets voice 0 and carries on
// with it. The voice must have joined a list, since entry 0 is read without a check.
Module* Module::Voice0For(const char* operation) const {
    if (voiceIndex_ != 0)
        std::fprintf(stderr, "Error in %s: module voice index should be 0, got %d\n", operation, int(voiceIndex_));
    return (*voiceList_)[0];
}

void Module::SetSampleRateAllVoices(float rate) {
    for (Module* v : *voiceList_) v->SetSampleRate(rate);
}

// The record is kept by address, so it must stay where it is while the voice runs. As long as
// cpuVoice_ is null the voice has no asleep state: PrepareAndChooseStep then picks Process each
// time.
void Module::AttachCpuTimeSaverVoice(CpuTimeSaverVoice* record) {
    cpuVoice_ = record;
    SetCpuSaverVoice(record);
}

void Module::AttachCpuTimeSaverVoiceList(std::vector<CpuTimeSaverVoice>* list) {
    cpuVoiceList_ = list;
    SetCpuSaverVoiceList(list);
}

// Default for modules that keep no strings. An empty map succeeds, so that a record saved without
// strings loads cleanly; anything else is refused, which LoadUserValues turns into
// kLoadStringsError unless a result that ranks higher applies.
bool Module::LoadStrings(const std::unordered_map<std::string, std::string>& strings) {
    if (strings.empty()) return true;
    std::fprintf(stderr,
                 "Module::LoadStrings: trying to load data from default implementation. This function should have an "
                 "override for module type %s\n",
                 typeName_.c_str());
    return false;
}

// The same contract as LoadStrings, for bytes: empty data succeeds, other data is refused and can
// surface as kLoadDataError.
bool Module::LoadData(const std::vector<uint8_t>& data) {
    if (data.empty()) return true;
    std::fprintf(stderr,
                 "Module::LoadData: trying to load data from default implementation. This function should have an "
                 "override for module type %s\n",
                 typeName_.c_str());
    return false;
}

// A check that reports on standard error and changes nothing. A missing list or a different length
// ends it early, because entries can be compared one by one only between lists of equal length.
void Module::CheckAutomationList(const std::vector<std::string>& expected) const {
    const char* type = typeName_.c_str();
    if (!automationList_) {
        std::fprintf(stderr,
                     "Error in %s automation list: no list defined. You probably forgot to call SetAutomationList in "
                     "the module's FillIO function.\n",
                     type);
        return;
    }
    const std::vector<std::string>& mine = *automationList_;
    if (mine.size() != expected.size()) {
        if (mine.empty())
            std::fprintf(stderr,
                         "Error in %s automation list: expected %d entries, but got %d. You probably forgot to call "
                         "SetAutomationList in the module's FillIO function.\n",
                         type, int(mine.size()), int(expected.size()));
        else
            std::fprintf(stderr,
                         "Error in %s automation list: expected %d entries, but got %d. Check the list passed to "
                         "SetAutomationList in the module's FillIO call.\n",
                         type, int(mine.size()), int(expected.size()));
        return;
    }
    // Both lists have the same size here, so expected[i] is in range. The loop goes on after a
    // difference, and each wrong entry gets its own message.
    for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i] != expected[i])
            std::fprintf(stderr,
                         "Error in %s automation list: entry %d should be %s, but got %s. Check the list passed to "
                         "SetAutomationList in the module's FillIO call.\n",
                         type, int(i), mine[i].c_str(), expected[i].c_str());
}

// --- Evaluation -------------------------------------------------------------------------------

void Module::ProcessBlock(size_t blockSize) {
    const uint64_t block = state_->GetBlockCounter();
    if (schedule_.lastBlock == block) return;
    // Claimed before the producers are pulled. If pulling one of them leads back to this module,
    // as in a feedback loop, the second call finds the block taken and returns at once instead of
    // recursing without end.
    schedule_.lastBlock = block;
    // With both marks at 0, the next pass through BeginScheduledOtherwise neither leaves the voice
    // out nor treats its inputs as repeating, so it prepares them in full.
    schedule_.quietSince = 0;   // evaluated outside the synth state's order
    schedule_.steadySince = 0;
    if (state_) state_->Unsettle(VoiceScheduleEvent::kEvaluatedOutsideOrder);

    for (AudioInputDesc* a : audioInputList_) a->PullProducer(blockSize);
    for (MidiInputDesc* m : midiInputList_) m->PullProducer(blockSize);
    for (CVInputDesc* c : cvInputList_) c->PullProducers(blockSize);
    Evaluate(blockSize, block);
}

// Returns true when the awake step is still to be run; FinishScheduledOtherwise must then end it.
// Returns false when nothing is left to do: the voice was left out, or its asleep step was both
// run and ended here. Leaving out asleep is tried first, then leaving out awake, then a real
// evaluation.
bool Module::BeginScheduledOtherwise(size_t blockSize, uint64_t block) {
    // BeginScheduled has claimed the block and run the module's shared step.
    const Module* first = firstVoice_;
    // Strictly later, because the shared step of a block runs before its voices prepare. With
    // steadySince 100, a move in block 100 is already in the prepared values, while one in block
    // 101 asks for a new preparation.
    const bool moved = first->schedule_.linkedMoveBlock > schedule_.steadySince;
    const bool awakeSettles = schedule_.awakeStepMaySettle && AwakeStepWithoutWake();
    // Left out through an awake step it no longer takes: evaluated in full again.
    if (schedule_.quietSince != 0 && schedule_.settledAwake && !awakeSettles) schedule_.quietSince = 0;
    if (cpuVoice_) {
        // A sleeping voice whose asleep step does nothing and whose inputs stand still would
        // only repeat its last preparation: its outputs, ramps and DSP state stay exactly as
        // evaluating it would leave them. The kept voice is always evaluated: panels show its
        // inputs' values, modulation included.
        const CpuTimeSaverVoice& r = *cpuVoice_;
        // The order of the tests matters for the last one: TakeSettledAsleepStep is called only
        // when everything else already allows the voice to be left out, and only when it was left
        // out through a settled asleep step rather than an idle one.
        if (schedule_.quietSince != 0 && first->schedule_.linkedMoveBlock <= schedule_.quietSince && !r.awake &&
            !r.forced && !(r.keptVoice && *r.keptVoice == r.index) && schedule_.WatchedSourcesStand() &&
            (!schedule_.settledAsleep || TakeSettledAsleepStep())) {
            // Nothing else advances these ramps while the voice is left out, as its inputs are not
            // prepared. InputsHoldStill built this chain, for voices other than 0; voice 0's ramps
            // are advanced by StepChangedSharedInputs.
            for (CVInputDesc* c = schedule_.ownAmountInputs; c; c = c->nextOwnAmounts) c->StepAmountRampsTo(block);
            schedule_.steadySince = 0;
            return false;
        }
    }
    if (awakeSettles && LeaveSettledAwakeStep(block)) return false;
    // A voice evaluated last block, when nothing moved since (no knob, amount or gain of voice
    // 0, no wire), would prepare its inputs to the same values, all but the live ones (a wire,
    // a ramp under way), whichever step it runs then: a preparation writes only the inputs'
    // values, ramps and reads, which no step moves.
    const bool repeat = schedule_.steadySince != 0 && !moved;
    if (PrepareAndChooseStep(block, repeat)) {
        // Kept for FinishScheduledOtherwise, which has to end the same set of inputs that this
        // block prepared: all of them, or just the live ones.
        schedule_.finish.pendingRepeat = repeat;
        return true;
    }
    // An asleep step is completed on the spot, because FinishScheduledOtherwise ends awake steps
    // only.
    ProcessAsleep(blockSize);
    EndStep(false, repeat);
    NoteScheduledEvaluation(block, false, repeat);
    return false;
}

bool Module::LeaveSettledAwakeStep(uint64_t block) {
    // Its preparation would write what the inputs hold (nothing it follows moved since they were
    // prepared, none of them live), every input was ended after that preparation with no reset
    // since, so a step that changes nothing leaves the voice exactly as its evaluation would.
    // Nothing moved for a voice left out since quietSince (its steady block is cleared then).
    if (schedule_.quietSince != 0 && !schedule_.settledAwake) return false;   // left out asleep: not this way
    // A voice already left out needs no more than an unmoved voice 0; a steady one must also have
    // no live inputs. With steadySince 40 and the last move in block 38, block 41 leaves the voice
    // out and sets quietSince to 41. A move in block 45 is later than 41, so the voice returns,
    // and because steadySince is 0 it prepares in full.
    const bool still = schedule_.quietSince != 0
                           ? firstVoice_->schedule_.linkedMoveBlock <= schedule_.quietSince
                           : schedule_.steadySince != 0 &&
                                 firstVoice_->schedule_.linkedMoveBlock <= schedule_.steadySince &&
                                 schedule_.liveCV.empty() && schedule_.liveAudio.empty();
    // AwakeStepSettled is asked last, when the inputs are known to stand, to have been finished,
    // and to have seen no reset since.
    if (!still || !schedule_.finish.inputsFinished || resets_->Read() != schedule_.finishedResets ||
        !AwakeStepSettled()) {
        if (schedule_.quietSince != 0) schedule_.quietSince = 0;   // prepared in full from here on (steadySince is 0)
        return false;
    }
    // Done only on entering the left-out state. Later blocks keep the first quietSince, so that a
    // move is measured from the block in which the voice was last known to match its inputs.
    if (schedule_.quietSince == 0) {
        schedule_.quietSince = block;
        schedule_.settledAwake = true;
        schedule_.settledAsleep = false;
        schedule_.steadySince = 0;
    }
    return true;
}

// Ends an awake step that BeginScheduledOtherwise asked for by returning true, once Process has
// run.
void Module::FinishScheduledOtherwise(uint64_t block, bool finishAll) {
    // A steady block of a note source whose consumers sleep out of the list: as EndStep and
    // NoteScheduledEvaluation would end it, the live inputs ended and the watched outputs looked at.
    if (schedule_.finish.EndsLiveOnlyWatchingMidi() && !finishAll && resets_->Read() == schedule_.finishedResets) {
        // The remaining CV inputs were finished by an earlier step and, with no reset counted
        // since, still are. The order is that of EndStep: finish, look at the watched MIDI, then
        // post-process the audio inputs.
        for (CVInputDesc* c : schedule_.liveCV) c->dspInput->Finish();
        NoteWatchedMidi();
        for (AudioInputDesc* a : schedule_.liveAudio) a->PostProcess();
        return;
    }
    const bool repeat = schedule_.finish.pendingRepeat;
    EndStep(true, repeat, finishAll);
    NoteScheduledEvaluation(block, true, repeat);
}

// Records what the next block may skip. A voice that slept with still inputs gets quietSince. A
// voice prepared in full gets steadySince and a fresh list of live inputs. A repeated block just
// shortens that list and leaves steadySince alone: prepared in full in block 10 and repeated in
// 11, it keeps 10, and a move in block 12 makes that block prepare in full and become the new
// mark.
void Module::NoteScheduledEvaluation(uint64_t block, bool processed, bool repeat) {
    schedule_.quietSince = 0;
    // InputsHoldStill stands last because it rebuilds two chains as it goes; it runs only for a
    // sleeping voice whose asleep step would change nothing.
    if (!processed && cpuVoice_ && (schedule_.asleepStepIdle || AsleepStepSettled()) && InputsHoldStill()) {
        schedule_.quietSince = block;
        schedule_.settledAsleep = !schedule_.asleepStepIdle;   // read only while quietSince is set
        schedule_.settledAwake = false;
    }
    if (schedule_.quietSince != 0) {
        schedule_.steadySince = 0;   // left out from the next block on, until something moves
    } else if (!repeat) {
        FindLiveInputs();
        schedule_.steadySince = block;
    } else if (schedule_.finish.liveMayRepeat) {
        DropSettledLiveInputs();
    }
}

void Module::WatchOwnAmountsOfLeftOutVoices() {
    // The amounts those voices read are words of theirs or of this voice, and nothing steps a
    // voice out of the list: with no notice on any of those words since a comparison found every
    // ramp standing (the counts are read before comparing), they all stand still.
    uint64_t notices = watched_.NoticesAudio();
    for (const Module* voice : schedule_.ownAmountWatch) notices += voice->watched_.NoticesAudio();
    // Both the number of voices and the sum of notices must match the last good comparison. If 3
    // voices were found standing and a fourth is added, 3 differs from 4 and all are compared
    // again.
    if (schedule_.ownAmountWatchStood == schedule_.ownAmountWatch.size() && notices == schedule_.ownAmountWatchNotices)
        return;
    // Voices out of the list would find their own amount ramps moving: they must be visited.
    for (const Module* voice : schedule_.ownAmountWatch)
        if (!voice->schedule_.OwnAmountRampsStandStill()) {
            // 0 cannot equal the size of the list being walked, which holds at least this voice,
            // so the shortcut above stays closed until a full comparison succeeds.
            schedule_.ownAmountWatchStood = 0;
            if (state_) state_->Unsettle(VoiceScheduleEvent::kLeftOutOwnAmountsMove);
            return;
        }
    schedule_.ownAmountWatchStood = schedule_.ownAmountWatch.size();
    // The sum read before the comparison, not a fresh one. A notice that arrives during the
    // comparison is missing from it, so the next call sees a different sum and compares again.
    schedule_.ownAmountWatchNotices = notices;
}

void Module::StepChangedSharedInputs(uint64_t block) {
    bool moved = false;
    // The flat list, not next: a settled input is then read in its amount line only.
    for (CVInputDesc* c : cvInputList_) {
        c->StepAmountRampsTo(block);
        // The running result stands last, so each input is still asked after one has moved.
        // Putting it first would short-circuit the calls for the rest of the list; the gain loop
        // below keeps the same order for the same reason.
        moved = c->KnobMoved() || c->AmountsMovedIn(block) || moved;
    }
    for (AudioInputDesc* a = firstAudioInput_; a; a = a->next) moved = a->GainMoved() || moved;
    if (moved) {
        // Voices read this through firstVoice_ and compare it with their own quietSince and
        // steadySince, so it has to be set before they choose their step for this block.
        schedule_.linkedMoveBlock = block;
        // Every voice of this module left out of the visited list must be looked at again.
        if (state_) state_->FollowedInputMoved(this);
    }
}

// Answers whether a sleeping voice may be left out and, on the way, rebuilds the two chains that
// are walked while it is: inputs whose sources must be watched and inputs with amount ramps of
// their own. The chains run through the descriptors themselves, so nothing is allocated.
bool Module::InputsHoldStill() {
    schedule_.ownAmountInputs = nullptr;
    schedule_.sourceWatch = nullptr;
    CVInputDesc** tail = &schedule_.ownAmountInputs;
    CVInputDesc** watchTail = &schedule_.sourceWatch;
    for (CVInputDesc* c = firstCVInput_; c; c = c->next) {
        const AsleepHold hold = c->HoldWhileAsleep();
        // The chains may be half built at this point. That does no harm in
        // BeginScheduledOtherwise, because NoteScheduledEvaluation then leaves quietSince at 0 and
        // the chains are not walked there.
        if (hold == AsleepHold::kMoves) return false;
        if (hold == AsleepHold::kStillWhileSourceStands) {
            // Cleared before linking, because it may still hold the link of an earlier pass and
            // would join old entries to the end of the new chain.
            c->nextSourceWatch = nullptr;
            *watchTail = c;
            watchTail = &c->nextSourceWatch;
        }
        // Voice 0's ramps move with StepSharedInputs; another voice's own ones need a step.
        if (firstVoice_ != this && c->HasOwnAmountRamps()) {
            c->nextOwnAmounts = nullptr;
            *tail = c;
            tail = &c->nextOwnAmounts;
        }
    }
    for (AudioInputDesc* a = firstAudioInput_; a; a = a->next)
        if (!a->HoldsStillWhileAsleep()) return false;
    return true;
}

namespace {
// Keeps the inputs of live whose preparation does not repeat, in order; true when one of them
// may come to repeat. Only shrinks the list: nothing is allocated.
template <class Desc, class Check>
bool KeepLive(std::vector<Desc*>& live, Check check) {
    // Entries kept are moved down over those dropped: from a, b, c with b repeating, c is written
    // to place 1 and the list is cut to 2.
    bool mayRepeat = false;
    size_t kept = 0;
    for (Desc* d : live) {
        const Repeat r = check(d);
        if (r == Repeat::kRepeats) continue;
        live[kept++] = d;
        // An input that is live for another reason stays in the list but is no cause to ask again.
        // When no input reports kMovesNow, NoteScheduledEvaluation skips this pass in later
        // repeated blocks.
        mayRepeat = mayRepeat || r == Repeat::kMovesNow;
    }
    live.resize(kept);
    return mayRepeat;
}
}  // namespace

void Module::FindLiveInputs() {
    // Within the capacity reserved at declaration.
    schedule_.liveAudio.assign(audioInputList_.begin(), audioInputList_.end());
    schedule_.liveCV.assign(cvInputList_.begin(), cvInputList_.end());
    DropSettledLiveInputs();
}

void Module::DropSettledLiveInputs() {
    const bool voice0 = firstVoice_ == this;
    // Both lists are filtered before the results are joined. Writing the two calls around one ||
    // would leave the CV list unfiltered whenever an audio input may still come to repeat.
    const bool audio = KeepLive(schedule_.liveAudio, [](const AudioInputDesc* a) { return a->PreparationRepeats(); });
    const bool cv =
        KeepLive(schedule_.liveCV, [voice0](const CVInputDesc* c) { return c->PreparationRepeats(voice0); });
    schedule_.finish.liveMayRepeat = audio || cv;
}

// The whole step in one call, for evaluation outside the split into BeginScheduledOtherwise and
// FinishScheduledOtherwise. The result tells whether Process ran; false means that the voice slept
// through ProcessAsleep.
bool Module::Evaluate(size_t blockSize, uint64_t block, bool inputsRepeat) {
    state_->ResetScratchBuffers();
    const bool process = PrepareAndChooseStep(block, inputsRepeat);
    if (process)
        Process(blockSize);
    else
        ProcessAsleep(blockSize);
    EndStep(process, inputsRepeat);
    return process;
}

bool Module::PrepareAndChooseStep(uint64_t block, bool inputsRepeat) {
    // CV inputs first: an audio input whose gain follows an effect's switch reads the switch's
    // value of this block.
    if (!inputsRepeat) {
        // Each descriptor names the next: fetch it while this one is prepared.
        for (CVInputDesc* c = firstCVInput_; c; c = c->next) {
            // The last descriptor has a null next. That is harmless, since a prefetch is a hint
            // and does not fault on an invalid address.
            __builtin_prefetch(c->next);
            c->Prepare(block);
        }
        for (AudioInputDesc* a = firstAudioInput_; a; a = a->next) {
            __builtin_prefetch(a->next);
            a->Prepare(state_);
        }
    } else {
        // The others would only repeat their last preparation.
        PrepareLiveInputs(block);
    }

    if (!cpuVoice_) return true;
    if (!(cpuVoice_->awake || cpuVoice_->forced)) return false;
    // Runs on the change from asleep to awake only, after the inputs are prepared and before
    // Process. A voice that is merely forced to run is processed without being woken.
    if (!cpuVoice_->wasAwake && cpuVoice_->awake) WakeUp();
    return true;
}

// Must follow the step, and must get the same inputsRepeat as the preparation, so that the inputs
// ended are the ones prepared. After an asleep step inputsFinished is false, which keeps
// LeaveSettledAwakeStep from leaving the voice out before a later awake step has finished its
// inputs.
void Module::EndStep(bool processed, bool inputsRepeat, bool finishAll) {
    if (!processed)
        schedule_.finish.inputsFinished = false;   // inputs prepared since are left unfinished
    else if (finishAll)
        FinishAllInputs();
    else
        FinishInputs(inputsRepeat);
    if (schedule_.finish.watchesMidi) NoteWatchedMidi();

    // Inputs whose preparation repeats itself have nothing to put back or end.
    if (!inputsRepeat) {
        for (AudioInputDesc* a = firstAudioInput_; a; a = a->next) a->PostProcess();
    } else {
        for (AudioInputDesc* a : schedule_.liveAudio) a->PostProcess();
    }
}

void Module::FinishAllInputs() {
    // Read before the marks are cleared: a reset during the clearing shows next block.
    const uint64_t resets = resets_->Read();
    for (qc4::InputVar* v : finishInputs_) v->Finish();
    schedule_.finish.inputsFinished = true;
    if (state_) state_->NoteListingTouched(this);
    // Stores the count taken before the loop. If it read 7 and a reset during the loop raised it
    // to 8, LeaveSettledAwakeStep finds 8 against 7 and has the voice evaluated again.
    schedule_.finishedResets = resets;
}

// --- Declarations -----------------------------------------------------------------------------

void Module::RecordIO(const void* address, const std::string& name) { ioObjectNames_.push_back({address, &name}); }

bool Module::HasIOName(const std::string& name) const {
    return cvInputs_.count(name) || cvOutputs_.count(name) || leds_.count(name) || audioInputs_.count(name) ||
           audioOutputs_.count(name) || midiInputs_.count(name) || midiOutputs_.count(name);
}

// Collected in a set, so a name used by two kinds of I/O, such as a CV input and an audio input,
// appears once.
std::unordered_set<std::string> Module::GetIONames() const {
    std::unordered_set<std::string> names;
    for (const IOObjectName& n : ioObjectNames_) names.insert(*n.name);
    return names;
}

// The base of the CV declarations below. A name already taken is reported and its existing
// descriptor returned, with v left unused. A new one is entered in the map, the chain, the flat
// list and the list of DSP inputs to finish.
CVInputDesc* Module::DeclareGenericCVInput(qc4::InputVar* v, const char* name) {
    auto it = cvInputs_.find(name);
    if (it != cvInputs_.end()) {
        std::fprintf(
            stderr,
            "DeclareGenericCVInput: trying to attach two inputs to the same InputVar (called with internalName "
            "%s)\n",
            name);
        return &it->second;
    }
    // Built in place inside the map, because its address is kept in the lists and handed to the
    // caller; a descriptor built outside and moved in would have a different one.
    auto res = cvInputs_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                 std::forward_as_tuple(v, name, &watched_, &schedule_.sharedStepBlock, wiring_.get()));
    CVInputDesc* d = &res.first->second;
    (cvInputList_.empty() ? firstCVInput_ : cvInputList_.back()->next) = d;
    // Has to come after the chain is extended: back() must still be the preceding input when its
    // next is set. Chain and list then run in the same order.
    cvInputList_.push_back(d);
    finishInputs_.push_back(v);
    // One place per declared input, taken now so that FindLiveInputs can copy the whole list
    // during a block without allocating.
    schedule_.liveCV.reserve(cvInputList_.size());
    // RecordIO keeps the address of the string it is given, so it gets the map's own key, which
    // lives as long as the entry, and not a temporary made from name.
    RecordIO(v, res.first->first);
    return d;
}

namespace {
// Declarations that find an existing entry leave it as it is.
bool IsFresh(size_t before, size_t after) { return after > before; }
}  // namespace

CVInputDesc* Module::DeclarePlainCVInput(qc4::InputVar* v, const char* name) {
    // The size of the map tells whether the call below made an entry: 4 then 5 is a new input, 4
    // then 4 a name already taken. In the second case the descriptor found must come back without
    // being reconfigured.
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (!IsFresh(n, cvInputs_.size())) return d;
    d->SetKind(kCVInputPlain);
    d->ConnectAmountsToFirstVoice(this);
    return d;
}

CVInputDesc* Module::DeclareDynamicsCVInput(qc4::InputVar* v, const char* name, float amount) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (!IsFresh(n, cvInputs_.size())) return d;
    d->SetKind(kCVInputDynamics);
    // The amount is stored in slot 0 at five times the argument, so 0.5 becomes 2.5. It is set
    // before the amounts are connected to voice 0.
    d->SetModulationAmount(0, 5.0f * amount);
    d->ConnectAmountsToFirstVoice(this);
    return d;
}

// A dynamics input relabelled afterwards. The size is compared again here because the inner
// declaration does not tell whether it found an existing entry, whose kind must not be changed.
CVInputDesc* Module::DeclareAmountCVInput(qc4::InputVar* v, const char* name, float amount) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareDynamicsCVInput(v, name, amount);
    if (IsFresh(n, cvInputs_.size())) d->SetKind(kCVInputAmount);
    return d;
}

CVInputDesc* Module::DeclareVelocityCVInput(qc4::InputVar* v, const char* name, float amount) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareDynamicsCVInput(v, name, amount);
    if (IsFresh(n, cvInputs_.size())) d->SetKind(kCVInputVelocity);
    return d;
}

CVInputDesc* Module::DeclareLinearCVInput(qc4::InputVar* v, const char* name, float min, float max) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (!IsFresh(n, cvInputs_.size())) return d;
    d->SetRange(min, max);
    d->smoothing = true;
    d->ConnectToFirstVoice(this);
    return d;
}

CVInputDesc* Module::DeclareLinearCVInputWithDefault(qc4::InputVar* v, const char* name, float min, float max,
                                                     float def) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (!IsFresh(n, cvInputs_.size())) return d;
    d->SetRangeWithDefault(min, max, def);
    d->smoothing = true;
    d->ConnectToFirstVoice(this);
    return d;
}

// Range, smoothing and the connection to voice 0 come from the linear declaration; only the kind
// differs, and only a new entry receives it.
CVInputDesc* Module::DeclareQuadraticCVInput(qc4::InputVar* v, const char* name, float min, float max) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareLinearCVInput(v, name, min, max);
    if (IsFresh(n, cvInputs_.size())) d->SetKind(kCVInputQuadratic);
    return d;
}

CVInputDesc* Module::DeclareQuadraticCVInputWithDefault(qc4::InputVar* v, const char* name, float min, float max,
                                                        float def) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareLinearCVInputWithDefault(v, name, min, max, def);
    if (IsFresh(n, cvInputs_.size())) d->SetKind(kCVInputQuadratic);
    return d;
}

CVInputDesc* Module::DeclareSCurveCVInputWithDefault(qc4::InputVar* v, const char* name, float min, float max,
                                                     float def) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareLinearCVInputWithDefault(v, name, min, max, def);
    if (IsFresh(n, cvInputs_.size())) d->SetKind(kCVInputSCurve);
    return d;
}

// Unlike the other kinds, this one makes no call here to connect its value or amounts to voice 0.
CVInputDesc* Module::DeclareManualCVInput(qc4::InputVar* v, const char* name) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (IsFresh(n, cvInputs_.size())) d->SetManualKind();
    return d;
}

CVInputDesc* Module::DeclareListCVInput(qc4::InputVar* v, const char* name, const std::vector<float>& values) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (!IsFresh(n, cvInputs_.size())) return d;
    d->SetValueList(values);
    d->ConnectToFirstVoice(this);
    return d;
}

CVInputDesc* Module::DeclareListCVInputWithDefault(qc4::InputVar* v, const char* name,
                                                   const std::vector<float>& values, float def) {
    size_t n = cvInputs_.size();
    CVInputDesc* d = DeclareGenericCVInput(v, name);
    if (!IsFresh(n, cvInputs_.size())) return d;
    d->SetValueListWithDefault(values, def);
    d->ConnectToFirstVoice(this);
    return d;
}

// A switch is a list input with two values, 0 and 10. A name already taken is handled by the list
// declaration.
CVInputDesc* Module::DeclareSwitchCVInput(qc4::InputVar* v, const char* name) {
    return DeclareListCVInput(v, name, {0.0f, 10.0f});
}

AudioInputDesc* Module::DeclareAudioInput(qc4::InputBuffer* b, const char* name) {
    auto it = audioInputs_.find(name);
    if (it != audioInputs_.end()) {
        std::fprintf(stderr,
                     "DeclareAudioInput: trying to attach two inputs to the same InputBuffer (called with internalName "
                     "%s)\n",
                     name);
        return &it->second;
    }
    auto res = audioInputs_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                    std::forward_as_tuple(this, b, name, &watched_, wiring_.get()));
    AudioInputDesc* d = &res.first->second;
    (audioInputList_.empty() ? firstAudioInput_ : audioInputList_.back()->next) = d;
    audioInputList_.push_back(d);
    // Capped before narrowing: a count of 65536 cast straight to 16 bits would become 0.
    scratchNeed_ = uint16_t(std::min<size_t>(audioInputList_.size(), UINT16_MAX));
    // Voice 0 keeps the largest need of all its voices, so that one number covers the module
    // whichever voice runs.
    firstVoice_->voicesScratchNeed_ = std::max(firstVoice_->voicesScratchNeed_, scratchNeed_);
    schedule_.liveAudio.reserve(audioInputList_.size());
    RecordIO(b, res.first->first);
    // Voice 0 is skipped, as it would be connected to itself.
    if (voiceIndex_ != 0) d->ConnectToFirstVoice(this);
    return d;
}

MidiInputDesc* Module::DeclareMidiInput(qc4::InputMidi* m, const char* name) {
    auto it = midiInputs_.find(name);
    if (it != midiInputs_.end()) {
        std::fprintf(stderr,
                     "DeclareMidiInput: trying to attach two inputs to the same InputMidi (called with internalName "
                     "%s)\n",
                     name);
        return &it->second;
    }
    auto res =
        midiInputs_.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(m, name, wiring_.get()));
    midiInputList_.push_back(&res.first->second);
    RecordIO(m, res.first->first);
    return &res.first->second;
}

namespace {

// Enters an output of any kind under its name. A second declaration under a name already taken
// is a module's own mistake: the first stays, and the message names the declaring call.
template <class Entry, class Member>
std::pair<typename std::unordered_map<std::string, Entry>::iterator, bool> AddOutput(
    std::unordered_map<std::string, Entry>& outputs, Member* member, const char* name, const char* declarer,
    const char* memberType) {
    auto it = outputs.find(name);
    if (it != outputs.end()) {
        std::fprintf(stderr, "%s: trying to attach two outputs to the same %s (called with internalName %s)\n",
                     declarer, memberType, name);
        // False tells the declaring method not to list or record the output a second time; it
        // still returns the existing entry.
        return {it, false};
    }
    return outputs.emplace(name, Entry{member, name});
}

}  // namespace

Module::CVOutputEntry* Module::DeclareCVOutput(qc4::OutputVar* v, const char* name) {
    auto [it, fresh] = AddOutput(cvOutputs_, v, name, "DeclareCVOutput", "OutputVar");
    if (fresh) {
        cvOutputNames_.push_back(name);
        RecordIO(v, it->first);
    }
    // The address stays valid while further outputs are declared: std::unordered_map does not move
    // its elements when it grows.
    return &it->second;
}

// LEDs live in a map of their own and are not added to cvOutputNames_, yet GetIOType reports them
// as CV outputs.
Module::LedEntry* Module::DeclareLed(qc4::OutputLed* v, const char* name) {
    auto [it, fresh] = AddOutput(leds_, v, name, "DeclareLed", "OutputLed");
    if (fresh) RecordIO(v, it->first);
    return &it->second;
}

Module::AudioOutputEntry* Module::DeclareAudioOutput(qc4::OutputBuffer* b, const char* name) {
    auto [it, fresh] = AddOutput(audioOutputs_, b, name, "DeclareAudioOutput", "OutputBuffer");
    if (fresh) {
        audioOutputNames_.push_back(name);
        RecordIO(b, it->first);
    }
    return &it->second;
}

Module::MidiOutputEntry* Module::DeclareMidiOutput(qc4::OutputMidi* m, const char* name) {
    auto [it, fresh] = AddOutput(midiOutputs_, m, name, "DeclareMidiOutput", "OutputMidi");
    if (fresh) {
        midiOutputList_.push_back(m);
        // Room for one watch per declared output, so that WatchMidiOutput can add them without
        // allocating.
        schedule_.watchedMidiOutputs.reserve(midiOutputList_.size());
        RecordIO(m, it->first);
    }
    return &it->second;
}

void Module::NoteWatchedMidi() {
    // The output, just written by this voice's step, is at hand; the consumer, out of the list,
    // is not: it is looked at only when there are events.
    for (const VoiceSchedule::WatchedMidi& w : schedule_.watchedMidiOutputs)
        if (w.output->link->count != 0 && w.consumer->schedule_.unlistedSettled) {
            // One notice is enough, since it carries the kind of event and not the voice; the
            // remaining watches need no look.
            state_->Unsettle(VoiceScheduleEvent::kMidiForUnlistedVoice);
            return;
        }
}

// True when the output is watched for this consumer, including when it already was. False when the
// output does not belong to this voice or is already watched for another consumer, since an output
// has a single watch.
bool Module::WatchMidiOutput(const qc4::OutputMidi* output, const Module* consumer) {
    if (std::find(midiOutputList_.begin(), midiOutputList_.end(), output) == midiOutputList_.end()) return false;
    // Within the capacity reserved at declaration: each declared output at most once, for one
    // consumer.
    for (const VoiceSchedule::WatchedMidi& w : schedule_.watchedMidiOutputs)
        if (w.output == output) return w.consumer == consumer;
    schedule_.watchedMidiOutputs.push_back({output, consumer});
    schedule_.finish.watchesMidi = true;
    return true;
}

// --- Names and groups -------------------------------------------------------------------------

void Module::DeclareRenamedIO(const char* formerName, const char* currentName) {
    // Renames are kept on voice 0, where UpdateIOName looks them up. Call this after the I/O is
    // declared: the current name must exist, and the former one must not, or values meant for that
    // live I/O would be redirected. For a former name given twice the first rename stays.
    if (!IsVoice0()) return;
    if (!HasIOName(currentName)) {
        std::fprintf(stderr, "Error in Module::DeclareRenamedIO: %s is not a valid I/O name.\n", currentName);
        return;
    }
    if (HasIOName(formerName)) {
        std::fprintf(stderr, "Error in Module::DeclareRenamedIO: %s is already the name of a valid I/O.\n",
                     formerName);
        return;
    }
    renamed_.emplace(formerName, currentName);
}

// A single lookup, with no following of chains: DeclareRenamedIO accepts only targets that are
// already declared. A name without a rename comes back unchanged.
std::string Module::UpdateIOName(const std::string& name) const {
    const Module* v0 = Voice0For("UpdateIOName");
    auto it = v0->renamed_.find(name);
    return it == v0->renamed_.end() ? name : it->second;
}

void Module::SetupMultiChannel(const char* first, const char* second) {
    if (!IsVoice0()) return;
    bool ok = true;
    if (mcNext_.count(first))
        std::fprintf(stderr, "Error in Module::SetupMultiChannel: I/O %s is already in a multi-channel list.\n", first);
    for (const char* n : {first, second}) {
        if (!HasIOName(n)) {
            std::fprintf(stderr, "Error in Module::SetupMultiChannel: I/O %s doesn't exist.\n", n);
            ok = false;
        }
    }
    // An undeclared name has no type to compare; it is reported above and not linked.
    if (!ok) return;
    if (GetIOType(first) != GetIOType(second))
        std::fprintf(stderr, "Error in Module::SetupMultiChannel: I/O %s and %s don't have the same type.\n", first,
                     second);
    // Linked in both directions: the pair L, R gives mcNext_[L] = R and mcPrev_[R] = L. Longer
    // groups come from overlapping pairs, such as a, b and then b, c.
    mcNext_.emplace(first, second);
    mcPrev_.emplace(second, first);
}

void Module::SetupMultiChannelByAddress(const void* first, const void* second) {
    if (!IsVoice0()) return;
    // The latest declaration of an object names it.
    const auto nameOf = [this](const void* address) -> const std::string* {
        for (auto it = ioObjectNames_.rbegin(); it != ioObjectNames_.rend(); ++it)
            if (it->address == address) return it->name;
        return nullptr;
    };
    const std::string* a = nameOf(first);
    const std::string* b = nameOf(second);
    if (!a || !b) {
        std::fprintf(stderr,
                     "Error in Module::SetupMultiChannel(IOType, IOType): could not find name of one of the IO in "
                     "module. This may have been called from Module::SetupMultiChannel(IOArrayType).\n");
        return;
    }
    std::string fa = *a, fb = *b;
    SetupMultiChannel(fa.c_str(), fb.c_str());
}

void Module::SetIsStereoFriendly(const char* name) {
    if (!IsVoice0()) return;
    if (!HasIOName(name))
        std::fprintf(stderr, "Error in Module::SetIsStereoFriendly: I/O %s doesn't exist.\n", name);
    stereoFriendly_.insert(name);
}

// A name used by more than one kind gets the first match in this order. An unknown name raises an
// error, so callers that cannot be sure ask HasIOName first, as SetupMultiChannel does.
IOType Module::GetIOType(const std::string& name) const {
    if (cvInputs_.count(name)) return kIOCVInput;
    if (cvOutputs_.count(name) || leds_.count(name)) return kIOCVOutput;
    if (audioInputs_.count(name)) return kIOAudioInput;
    if (audioOutputs_.count(name)) return kIOAudioOutput;
    if (midiInputs_.count(name)) return kIOMidiInput;
    if (midiOutputs_.count(name)) return kIOMidiOutput;
    throw std::runtime_error("Error in Module::GetIOType: " + name + " not found in " + typeName_ + ".");
}

// --- Lookups ----------------------------------------------------------------------------------

template <class Map>
static auto* FindIn(Map& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

CVInputDesc* Module::FindCVInput(const std::string& name) { return FindIn(cvInputs_, name); }
Module::CVOutputEntry* Module::FindCVOutput(const std::string& name) { return FindIn(cvOutputs_, name); }
Module::LedEntry* Module::FindLed(const std::string& name) { return FindIn(leds_, name); }
AudioInputDesc* Module::FindAudioInput(const std::string& name) { return FindIn(audioInputs_, name); }
Module::AudioOutputEntry* Module::FindAudioOutput(const std::string& name) { return FindIn(audioOutputs_, name); }
MidiInputDesc* Module::FindMidiInput(const std::string& name) { return FindIn(midiInputs_, name); }
Module::MidiOutputEntry* Module::FindMidiOutput(const std::string& name) { return FindIn(midiOutputs_, name); }

// An unknown name gives an empty word instead of an error, and the read form built on this one
// then gives that word's view.
ModuleWord Module::EditCVInputValue(const std::string& name) {
    CVInputDesc* d = FindCVInput(name);
    return d ? d->KnobWord() : ModuleWord();
}

// Slots run from 0 to 3. A higher one is turned away before the lookup and gives an empty word,
// just as an unknown name does.
ModuleWord Module::EditCVInputModAmount(const std::string& name, size_t slot) {
    CVInputDesc* d = slot > 3 ? nullptr : FindCVInput(name);
    return d ? d->AmountWord(slot) : ModuleWord();
}

ModuleWord Module::EditAudioInputGain(const std::string& name) {
    AudioInputDesc* d = FindAudioInput(name);
    return d ? d->GainWord() : ModuleWord();
}

ModuleWordView Module::ReadCVInputValue(const std::string& name) { return EditCVInputValue(name).View(); }

ModuleWordView Module::ReadCVInputModAmount(const std::string& name, size_t slot) {
    return EditCVInputModAmount(name, slot).View();
}

ModuleWordView Module::ReadAudioInputGain(const std::string& name) { return EditAudioInputGain(name).View(); }

const float* Module::GetCVInputSourceValuePtr(const std::string& name) {
    CVInputDesc* d = FindCVInput(name);
    return d ? d->dspInput->Last()->source : nullptr;
}

const float* Module::GetCVOutputValuePtr(const std::string& name) {
    CVOutputEntry* e = FindCVOutput(name);
    return e ? e->output->ValuePtr() : nullptr;
}

const float* Module::GetLedValuePtr(const std::string& name) {
    LedEntry* e = FindLed(name);
    return e ? e->led->ValuePtr() : nullptr;
}

// When a CV input and an audio input share a name, the CV input is the one set. GetInputValue
// searches in the same order, so it reads back the value written here.
void Module::SetInputValue(const std::string& name, float value) {
    if (CVInputDesc* d = FindCVInput(name)) {
        d->SetKnobValue(value);
    } else if (AudioInputDesc* a = FindAudioInput(name)) {
        a->SetGain(value);
    } else {
        std::fprintf(stderr, "Error in Module::SetInputValue: no CV input or audio input attenuator called %s\n",
                     name.c_str());
    }
}

float Module::GetInputValue(const std::string& name) {
    if (CVInputDesc* d = FindCVInput(name)) return d->GetKnobValue();
    if (AudioInputDesc* a = FindAudioInput(name)) return a->GetGain();
    std::fprintf(stderr, "Error in Module::GetInputValue: no CV input or audio input attenuator called %s\n",
                 name.c_str());
    return 0.0f;
}

void Module::SetInputModAttenuverter(const std::string& name, size_t slot, float value) {
    CVInputDesc* d = FindCVInput(name);
    if (!d || slot > 3) {
        std::fprintf(stderr,
                     "Error in Module::SetInputModAttenuverter: no CV input called %s, or it doesn't have %d "
                     "modulations\n",
                     name.c_str(), int(slot));
        return;
    }
    d->SetModulationAmount(slot, value);
}

// --- User values ------------------------------------------------------------------------------

Module::UserValues Module::SaveUserValues() {
    if (voiceIndex_ != 0)
        std::fprintf(stderr, "Module::SaveUserValues was called on voice with index %d.\n", int(voiceIndex_));
    Module* m = FirstVoice();
    UserValues r;
    r.typeVersion = m->typeVersion_;
    for (CVInputDesc* d : m->cvInputList_) {
        // Five values per input: the knob, then the amounts of slots 0 to 3. A knob at 3 with 0.5
        // in slot 0 is saved as 3, 0.5, 0, 0, 0. LoadUserValues relies on this order.
        std::vector<float> values{d->GetKnobValue()};
        for (size_t s = 0; s < 4; ++s) values.push_back(d->GetModulationAmount(s));
        r.cvInputs[d->name] = std::move(values);
    }
    for (AudioInputDesc* a : m->audioInputList_) r.audioInputs[a->name] = a->GetGain();
    m->SaveStrings(r.strings);
    m->SaveData(r.data);
    return r;
}

// Values are applied as they are found, and the problems met are gathered and reported at the end,
// so a result other than kLoadGood does not mean that nothing was loaded.
Module::LoadResult Module::LoadUserValues(const UserValues& record) {
    Module* m = Voice0For("LoadUserValues");
    const uint32_t M = m->typeVersion_;
    UserValues converted;
    const UserValues* R = &record;
    if (record.typeVersion < M) {
        // The conversion gets a copy, so the caller's record stays as it was.
        converted = m->ConvertUserValues(UserValues(record));
        R = &converted;
    }
    // Read after the conversion. With the module at version 3 and a record at 1, a conversion that
    // returns version 3 lets strings and data load below; one that stops at 2 does not.
    const uint32_t V = R->typeVersion;

    bool tooMany = false, unknown = false, stringsError = false, dataError = false;
    for (const auto& entry : R->cvInputs) {
        std::string name = m->UpdateIOName(entry.first);
        const std::vector<float>& values = entry.second;
        // Extra values are reported but do not hold up the load: of six, the first five are used.
        if (values.size() > 5) tooMany = true;
        if (CVInputDesc* d = m->FindCVInput(name)) {
            // A record may come from a class's conversion or a caller of its own, not only from
            // patch text: what it holds is narrowed the same way.
            if (!values.empty()) {
                // A short entry changes only what it holds: the values 2, 0.5 set the knob and
                // slot 0, and slots 1 to 3 keep their present amounts. Value i goes to slot i - 1,
                // the inverse of SaveUserValues.
                d->SetKnobValue(kiv::ToFloatInRange(values[0]));
                for (size_t i = 1; i <= 4 && i < values.size(); ++i)
                    d->SetModulationAmount(i - 1, kiv::ToFloatInRange(values[i]));
            }
        } else {
            std::fprintf(stderr, "Module::LoadUserValues: unknown CV input %s in module %s.\n",
                         kiv::PrintableText(name).c_str(), m->typeName_.c_str());
            unknown = true;
        }
    }
    for (const auto& entry : R->audioInputs) {
        std::string name = m->UpdateIOName(entry.first);
        if (AudioInputDesc* a = m->FindAudioInput(name)) {
            a->SetGain(kiv::ToFloatInRange(entry.second));
        } else {
            std::fprintf(stderr, "Module::LoadUserValues: unknown audio input %s in module %s\n",
                         kiv::PrintableText(name).c_str(), m->typeName_.c_str());
            unknown = true;
        }
    }
    // Strings and data load only when the versions are equal, while the knobs, amounts and gains
    // above are applied in any case. They go to each voice, whereas the numbers were set on voice
    // 0 alone. LoadData is called even when LoadStrings has failed.
    if (V == M) {
        for (Module* voice : *m->voiceList_) {
            if (!voice->LoadStrings(R->strings)) stringsError = true;
            if (!voice->LoadData(R->data)) dataError = true;
        }
    } else {
        std::fprintf(stderr, "Module::LoadUserValues: not loading data because of mismatched version number\n");
    }

    // One result is returned, so the first that applies hides the others: a record of a newer
    // version that also has unknown names gives kLoadNewerVersion. The unknown names have already
    // been printed by then.
    if (V > M) return kLoadNewerVersion;
    if (unknown) return kLoadUnknownValues;
    if (stringsError) return kLoadStringsError;
    if (dataError) return kLoadDataError;
    if (tooMany) return kLoadTooManyModulationValues;
    return kLoadGood;
}

}  // namespace Quorvelander
