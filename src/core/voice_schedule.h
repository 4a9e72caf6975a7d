// When a voice's evaluation runs, in part or not at all: the rules, the events that unsettle a
// voice, and the bookkeeping each voice keeps for them (VoiceSchedule, Module::schedule_).
//
// The rules, in one place (the evaluation order itself: synth_state.h's opening note; how a
// writer's notice reaches the audio thread: watched_values.h's):
// - Steady. A voice evaluated in a block whose knobs, amounts and gains (its module's, compared
//   by voice 0's shared step) stood still since its steady block prepares only its live inputs
//   (those a ramp, a fade or a wire still moves) and, unless a DSP object was reset meanwhile or
//   the order is the reference form (voice by voice), ends only those.
// - Left out while quiet. A sleeping voice whose asleep step does nothing (MarkAsleepStepIdle),
//   or says it settled (AsleepStepSettled), and whose inputs stand still is not evaluated at all
//   until something moves; with nothing to step meanwhile it also leaves the list the block
//   visits, unless it steps its module's shared inputs.
// - Left out while settled awake. A voice that takes its awake step every block (no saver record,
//   the voice the saver keeps, or one whose record is awake with no wake to run) and whose
//   preparation repeats asks its module whether that step would change anything
//   (AwakeStepSettled); while it would not, the step is left out and, where the class says its
//   settled step follows the engine's notices (SettledStepFollowsEngineNotices), the voice leaves
//   the visited list.
// - Back again. A voice left out is evaluated, and every voice out of the list is listed again,
//   on any of these events and on nothing else:
//   told to the engine (SynthState::Unsettle, one VoiceScheduleEvent each):
//     a followed knob, amount or gain moved (unless its module has one voice, which is running,
//     and no wire reads it: nothing out of the list can follow it then; a macro knob automated
//     while its output is wired to nothing), a left-out voice's own amounts move, a voice was
//     evaluated outside the order, a watched MIDI output holds events for a voice out of the
//     list (audio thread); queued graph edits or new MIDI settings carried out, the DSP objects
//     reset, a new sample rate (any thread);
//   watched by the engine (nobody tells it), at each block start:
//     an edit of the wiring or the module list (the order is rebuilt: the engine's WiringCount
//     moved), a SetVoicesSideBySide call that changes the order's form (the order is rebuilt as
//     well), the states cleared after an output that was not finite, a saver record coming alive
//     (awake, forced or kept), the host transport starting, stopping, restarting or changing
//     tempo; and while a voice is out through its settled awake step, also a change
//     notice on any module's words, a step setting included (the state-wide count; see
//     watched_values.h), host MIDI for a voice that reads it, a record's wakefulness or the
//     saver's mode or kept voice changing;
//   and within a block: a saver record woken (SynthState's wakes count).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/input_desc.h"
#include "quillcore4/qc4_module_base.h"

namespace Quorvelander {

class Module;

// The events a voice's schedule is told about (SynthState::Unsettle). Each brings every voice left
// out back: the audio-side ones from here on in the block, the others from the next block.
enum class VoiceScheduleEvent : int32_t {
    // Audio thread, from a voice's evaluation.
    kFollowedInputMoved = 0,        // a knob, amount or gain its module follows moved
    kLeftOutOwnAmountsMove = 1,     // a voice out of the list would find its own amount ramps moving
    kEvaluatedOutsideOrder = 2,     // a voice was evaluated by the pull, outside the order
    kMidiForUnlistedVoice = 3,      // a watched MIDI output holds events for a voice out of the list
    // Any thread.
    kEditsCarriedOut = 4,           // queued graph edits (new MIDI settings among them) carried out
    kStatesReset = 5,               // the modules' DSP objects were reset
    kSampleRateChanged = 6,         // the modules were given a new sample rate
};

// True for the events told from a voice's evaluation on the audio thread.
constexpr bool IsAudioSideEvent(VoiceScheduleEvent event) {
    return event <= VoiceScheduleEvent::kMidiForUnlistedVoice;
}

// One voice's schedule: what its evaluation may leave out, and where it stands in the evaluation
// order and the visited list. Audio side, except where a field says otherwise. The fields every
// block's evaluation of a steady voice reads come first (Module keeps them in its first lines).
struct VoiceSchedule {
    // What decides how a processed voice's evaluation ends, in one word.
    struct FinishFlags {
        // Between the halves of a scheduled evaluation: whether the inputs' preparation repeated.
        bool pendingRepeat = false;
        // Every DSP input was finished after its last preparation, when the process's reset
        // count stood at finishedResets.
        bool inputsFinished = false;
        // Some live input may come to repeat (a ramp or fade under way).
        bool liveMayRepeat = false;
        // Some of this voice's MIDI outputs are watched (watchedMidiOutputs is not empty).
        bool watchesMidi = false;

        // A repeated preparation of a voice whose inputs were all finished, with no live input
        // that may come to repeat and no MIDI output watched: only the live inputs need ending.
        bool EndsLiveOnly() const {
            uint32_t word;
            std::memcpy(&word, this, sizeof word);
            return word == kEndsLiveOnly;
        }
        static constexpr uint32_t kEndsLiveOnly = 0x0101;   // pendingRepeat and inputsFinished, little-endian
        // The same with watchesMidi set: the live inputs are ended and the watched outputs looked at.
        bool EndsLiveOnlyWatchingMidi() const {
            uint32_t word;
            std::memcpy(&word, this, sizeof word);
            return word == kEndsLiveOnlyWatchingMidi;
        }
        static constexpr uint32_t kEndsLiveOnlyWatchingMidi = 0x01000101;
    };
    static_assert(sizeof(FinishFlags) == sizeof(uint32_t) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "FinishFlags::EndsLiveOnly reads the four flags as one word");
    // A MIDI output of this voice and the voice left out while settled that it feeds.
    struct WatchedMidi {
        const qc4::OutputMidi* output;
        const Module* consumer;
    };

    uint64_t lastBlock = 0;   // block last evaluated; set before pulling producers (feedback)
    Module* scheduleNext = nullptr;   // next voice the block visits
    // Block after which only the live inputs need preparing; 0 when all do, always so while the
    // voice may be left out (quietSince set) and from every order build on until it is evaluated.
    uint64_t steadySince = 0;
    // The inputs still prepared while the voice is steady, in declaration order. Their capacity
    // is reserved as inputs are declared: the audio side only refills and shrinks them.
    std::vector<CVInputDesc*> liveCV;
    std::vector<AudioInputDesc*> liveAudio;
    // Side by side: the voices of this voice's group in order, and their count.
    Module* const* sideBySideMembers = nullptr;
    uint32_t sideBySideCount = 0;
    FinishFlags finish;
    uint64_t finishedResets = 0;
    uint64_t sharedStepBlock = 0;  // voice 0: block of the last StepSharedInputs
    // Voice 0: last block in which a knob, amount or gain moved; 1 (below every evaluated block)
    // until one did, so that a steady block of 0 (none) never counts as unmoved since.
    uint64_t linkedMoveBlock = 1;
    uint64_t quietSince = 0;       // block after which the inputs stood still, 0 when they may move

    // The skip flags, side by side.
    // Order build: a voice whose awake step may settle (AwakeStepMaySettle); its blocks then
    // look at that before the steady preparation (LeaveSettledAwakeStep).
    bool awakeStepMaySettle = false;
    // Left out through its settled awake step; read only while quietSince is set.
    bool settledAwake = false;
    // Order build: one of its MIDI inputs reads the host's MIDI.
    bool readsHostMidi = false;
    // Its asleep step does nothing at all (MarkAsleepStepIdle).
    bool asleepStepIdle = false;
    // Left out while its asleep step stays settled (AsleepStepSettled), which each block asks.
    bool settledAsleep = false;
    // The first of its module's voices in the evaluation order: it runs the module's shared step
    // (StepSharedInputs) in its place every block, so it is always visited.
    bool stepsItsModule = false;
    // Order build: this voice's settled step may be left to the engine's notices
    // (SettledStepFollowsEngineNotices), and every MIDI output it reads is watched by its module.
    bool unlistWhileSettled = false;
    // Taken out of the visited list while settled (LeftOutSettled); cleared when every voice
    // is listed again.
    bool unlistedSettled = false;

    // Voice 0: the voices of this module out of the list with own amount ramps standing still,
    // whose amounts its shared step compares whenever a notice may have moved them (capacity:
    // the voice count).
    std::vector<Module*> ownAmountWatch;
    // This voice's MIDI outputs that feed voices left out while settled (capacity reserved as
    // outputs are declared).
    std::vector<WatchedMidi> watchedMidiOutputs;

    // Read when the voice is left out, or the order is rebuilt.
    Module* orderNext = nullptr;      // next voice of the whole evaluation order
    CVInputDesc* ownAmountInputs = nullptr;   // through CVInputDesc::nextOwnAmounts
    CVInputDesc* sourceWatch = nullptr;       // through CVInputDesc::nextSourceWatch
    // Voice 0: the order build that last gave one of its module's voices stepsItsModule.
    uint64_t stepperMark = 0;
    // Voice 0: how many of the voices in ownAmountWatch (the first ones; the list only grows
    // until it is cleared) the last comparison found standing, and the sum of the notice counts
    // of their words and of this voice's words read just before it.
    size_t ownAmountWatchStood = 0;
    uint64_t ownAmountWatchNotices = 0;
    uint64_t scheduleMark = 0;        // the order build that placed this voice
    // The voices whose listing fields (scheduleNext and the fields ListEveryVoice clears) may
    // have moved since every voice was last listed, through this link; relistMark is the listing
    // in which this voice joined them.
    Module* relistNext = nullptr;
    uint64_t relistMark = 0;
    // Order build: this voice's place in the pull's order (0 while it is being placed).
    uint64_t orderPos = 0;
    // Order build, while grouping: the voice before this one in the order, a number that grows
    // along the order as voices move (the pull's place times kGroupRoom, a moved voice one more
    // than the voice it follows), and how many voices that keep their place come up to it.
    Module* orderPrev = nullptr;
    uint64_t orderLabel = 0;
    uint64_t keepersThrough = 0;
    // Order build: some voice placed before this one reads it (a wire that closes a loop).
    bool readBeforeItsPlace = false;
    // Order build: no voice may pass this one (SynthState's KeepsItsPlace).
    bool keepsPlace = false;
    // Order build: some voice reads one of this voice's outputs through a wire.
    bool readByWire = false;
    // The voices of one module next to each other in the order with the same number are
    // evaluated side by side (one ProcessVoices call); 0 when evaluated alone.
    uint64_t sideBySideGroup = 0;
    // Voice 0: the members of its module's side-by-side groups, group after group (capacity:
    // the voice count, reserved as voices join).
    std::vector<Module*> sideBySideOrder;

    // Every own amount ramp this left-out voice steps stands still, so its steps would only
    // compare: voice 0's shared step then compares for it while it is out of the list
    // (ownAmountWatch).
    bool OwnAmountRampsStandStill() const {
        for (const CVInputDesc* c = ownAmountInputs; c; c = c->nextOwnAmounts)
            if (!c->AmountRampsStandStill()) return false;
        return true;
    }
    // For a quiet voice: true when every listed wired source still reads what its input's ramp
    // stands at.
    bool WatchedSourcesStand() const {
        for (const CVInputDesc* c = sourceWatch; c; c = c->nextSourceWatch)
            if (!c->SourceStands()) return false;
        return true;
    }
    // Left out with nothing to step while left out: no own amount ramp to move and no wired
    // source to watch. Such a voice may leave the visited list until anything that could make it
    // evaluate again happens (see the rules above).
    bool LeftOutWithNothingToStep() const {
        return quietSince != 0 && OwnAmountRampsStandStill() && !sourceWatch && !settledAsleep;
    }
    // Left out in block through its settled asleep step (which said true then, having read
    // whatever MIDI there was), with nothing else to step and only what the engine watches able
    // to unsettle it.
    bool LeftOutSettled(uint64_t block) const {
        return settledAsleep && unlistWhileSettled && quietSince != 0 && quietSince != block &&
               OwnAmountRampsStandStill() && !sourceWatch;
    }
    // Left out in block through its settled awake step, with no left-out voice's own amounts to
    // watch (Module::LeftOutSettledAwake adds: nothing left for its module's shared step to
    // compare).
    bool LeftOutSettledAwake(uint64_t block) const {
        return settledAwake && unlistWhileSettled && quietSince != 0 && quietSince != block &&
               ownAmountWatch.empty();
    }
};

}  // namespace Quorvelander
