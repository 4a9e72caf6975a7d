// Engine-side descriptors between the wires of a patch and a DSP object's inputs.
// Pull, prepare and finish run once per block on the audio thread and never allocate.
#pragma once

#include <cmath>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/module_word.h"
#include "core/watched_values.h"
#include "core/wiring_count.h"
#include "quillcore4/qc4_module_base.h"

namespace Quorvelander {

class Module;
class SynthState;

// How a CV input was declared: its knob taper and whether it shares voice 0's knob. The numbers
// are kept as they were first given (7 is unused).
enum CVInputKind : int32_t {
    kCVInputGeneric = 0,     // declared, kind not set yet
    kCVInputPlain = 1,       // unbounded; amounts shared with voice 0
    kCVInputDynamics = 2,    // unbounded; first amount 5 x a; amounts shared
    kCVInputAmount = 3,      // as dynamics
    kCVInputVelocity = 4,    // as dynamics
    kCVInputLinear = 5,      // [min, max], linear knob, smoothed
    kCVInputQuadratic = 6,   // [min, max], quadratic knob, smoothed
    kCVInputSCurve = 8,      // [min, max], s-curve knob, smoothed
    kCVInputManual = 9,      // unbounded, not linked to voice 0 at all
    kCVInputList = 10,       // a list of values (switches included)
};

// The values a CV input hands to its module are finite numbers within limits of the input's kind:
// a value that is not a number becomes the input's knob value (its default, or 0, when the knob
// itself is not a number), and a value beyond the limits, infinities included, the nearest limit.
// An input with a knob range reaches kCVHeadroom volts beyond either end of it (four full-depth
// modulations of full-scale sources); an input without one reaches +-kCVUnboundedLimit volts.
// Either way the limits take in the value the module gave the input when it declared it (some
// mark "nothing connected" with a value far outside). No patch whose values stay inside sees a
// difference.
constexpr float kCVHeadroom = 100.0f;
constexpr float kCVUnboundedLimit = 100.0f;

// What an input of a sleeping voice does when its preparations are left out.
enum class AsleepHold : int32_t {
    kMoves = 0,               // a ramp would move: the voice must be evaluated
    kStill = 1,               // stands still while voice 0's knobs, amounts and gains do
    kStillWhileSourceStands = 2,   // the same, and as long as its wired source reads what its ramp stands at
};

// Why preparing an input again would not just repeat the last preparation.
enum class Repeat : int32_t {
    kRepeats = 0,        // it would repeat while voice 0's knobs, amounts and gains stand
    kMovesNow = 1,       // not now (a ramp or fade under way, a knob of the voice's own)
    kMovesWhileWired = 2,   // not as long as the wiring stays as it is
};

// Kinds of source a CV input slot or an audio input can be bound to.
enum SourceKind : int32_t { kSourceNone = 0, kSourceAudioOutput = 1, kSourcePanelControl = 2, kSourceCVOutput = 3 };

// A quantity that follows its input linearly in about 200 blocks. Packed, so that a descriptor's
// flags share the ramp's last word.
struct __attribute__((packed)) Ramp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    bool reset = true;

    void Update(float v) {
        if (reset) {
            current = target = v;
        } else if (v != target) {
            target = v;
            step = (v - current) * 0.005f;
        }
        if (current != target) {
            float next = current + step;
            if ((step > 0.0f && next > target) || (step < 0.0f && next < target) || step == 0.0f ||
                next != next)
                next = target;
            current = next;
        }
        reset = false;
    }
    // True when another Update with the value the ramp follows leaves it exactly as it is: it
    // has reached its target, or its step no longer moves it (a target within about a float
    // spacing of where it stands: the sum rounds back to the value it holds, for good).
    bool Stands() const { return !reset && (current == target || (step != 0.0f && current + step == current)); }
};

const float* ConstantZeroSource();

// True when the value's bits differ from seen, which then takes them: a value that is not a
// number counts as unmoved while it stays.
inline bool BitsMoved(const float* value, uint32_t& seen) {
    const uint32_t bits = LoadBits(value);
    const bool moved = bits != seen;
    seen = bits;
    return moved;
}

// Descriptors start on a cache line and keep what every block's preparation touches in their
// first one: a voice's evaluation then reads one line per input.
class alignas(64) CVInputDesc {
public:
    // A modulation slot's wire. Its amount (attenuverter) and the amount's ramp are kept with
    // the other slots' (GetModulationAmount and friends), so that a block reads them together.
    struct Slot {
        const float* source = ConstantZeroSource();
        Module* producer = nullptr;
        int32_t sourceKind = kSourceNone;
    };

    // Words in the index order of CVWord, taken from the voice's watched values (watch); stepBlock
    // is the voice's record of the block its shared-input step last claimed (see Prepare); source
    // changes are counted in wiring, its engine's.
    CVInputDesc(qc4::InputVar* dspInput, const std::string& name, WatchedValues* watch, const uint64_t* stepBlock,
                WiringCount* wiring);
    // A descriptor of no module (conversions, tools): its words are its own, no step claims
    // a block for it and no engine counts its source changes.
    CVInputDesc(qc4::InputVar* dspInput, const std::string& name);
    CVInputDesc(const CVInputDesc&) = delete;
    CVInputDesc& operator=(const CVInputDesc&) = delete;

    void SetRange(float min, float max);
    void SetRangeWithDefault(float min, float max, float def);
    void SetValueList(const std::vector<float>& values);
    void SetValueListWithDefault(const std::vector<float>& values, float def);
    void SetManualKind();
    void SetKind(int32_t k) { kind = k; }

    // Wires the main source to value; readBuffer: the audio output block whose ControlValue word
    // value is, which then counts this input among its value readers (nullptr for other sources).
    void SetMainSource(const float* value, Module* producer, int32_t sourceKind, qc4::OutputBuffer* readBuffer = nullptr);
    void ClearMainSource();
    // Wires modulation slot 0-3 to value; readBuffer as for SetMainSource.
    void SetModulationSource(size_t slot, const float* value, Module* producer, int32_t sourceKind,
                             qc4::OutputBuffer* readBuffer = nullptr);
    void ClearModulationSource(size_t slot);

    void ConnectToFirstVoiceImp(Module* voice, bool keepMainSource);
    void ConnectToFirstVoice(Module* voice) { ConnectToFirstVoiceImp(voice, false); }
    void ConnectAmountsToFirstVoice(Module* voice) { ConnectToFirstVoiceImp(voice, true); }

    // The knob's word (voice 0's when linked), with the notice its stores raise (editor controls,
    // host automation).
    ModuleWord KnobWord() { return ModuleWord(GetValuePtr(), GetChangeNotice()); }
    float GetModulationAmount(size_t slot) const;
    // Stores the amount (voice 0's too when linked) and raises the change notice.
    void SetModulationAmount(size_t slot, float value);
    // The amount's word (voice 0's when linked; slot 0-3), with the notice its stores raise.
    ModuleWord AmountWord(size_t slot) { return ModuleWord(GetModulationAmountPtr(slot), GetChangeNotice()); }

    // Knob value as the user sees it (voice 0's when linked).
    float GetKnobValue() { return LoadValue(GetValuePtr()); }
    // Stores the knob (voice 0's when linked) and raises the change notice.
    void SetKnobValue(float v) { KnobWord().Store(v); }

    bool HasValueList() const { return valueList.size() >= 2; }
    bool IsBounded() const { return min != -FLT_MAX || max != FLT_MAX; }

    void PullProducers(size_t blockSize);
    // Computes the DSP input's value for engine block number block (audio thread). The amount
    // ramps are where block wants them when they were stepped in it, or when voice 0's shared
    // step found every amount of its voice standing and left the ramps as they are.
    __attribute__((always_inline)) void Prepare(uint64_t block) {
        // The shared step has nearly always claimed the block: that is asked first.
        if (*lead_->stepBlock_ != block && lead_->amountBlock_ != block) lead_->StepAmountRamps(block);
        Compute();
    }
    // The same for a call outside block evaluation, which always counts as a new block.
    void Prepare();

    // A sleeping voice may leave out its preparations (audio thread). They change nothing but
    // ramps; these tell when leaving them out keeps every ramp exactly where it would be.
    // Whether this input's own value ramp stands still as long as voice 0's knob does not move:
    // it jumps to its value at every preparation, or it has reached the value it follows (a
    // wired source's only while that source keeps reading it: see SourceStands).
    AsleepHold HoldWhileAsleep() const;
    // For an input that holds while its source stands: true when preparing it now would leave
    // its ramp where it is (the source compares equal to the ramp's target).
    bool SourceStands() const { return !(LoadValue(mainSource) != ramp.target); }
    // True when the four amount ramps are this input's own, not voice 0's.
    bool HasOwnAmountRamps() const { return lead_ == this; }
    // True when a step of the amount ramps would only compare: they stand at their targets and
    // the amounts keep the bits they last stepped towards.
    bool AmountRampsStandStill() const { return amountsSettled_ && AmountBitsUnmoved(); }
    // Moves the amount ramps on to block unless they are there already.
    void StepAmountRampsTo(uint64_t block) {
        if (amountBlock_ != block) StepAmountRamps(block);
    }
    // True when the knob value differs from the one seen by the previous call.
    bool KnobMoved() { return BitsMoved(&knobValue, Twins()[kWordKnob]); }
    // True when the amount ramps moved in block (a step that was more than a comparison).
    bool AmountsMovedIn(uint64_t block) const { return amountMoveBlock_ == block; }
    // After this input's preparation for a voice that processed: whether preparing it again
    // would write the same value and leave every ramp where it is, as long as voice 0's knob
    // and amounts do not move (its step notices that) and no wire changes. voice0 tells
    // whether this is voice 0's own input.
    Repeat PreparationRepeats(bool voice0) const;

    // First cache line: what every block's preparation reads.
    Ramp ramp;
    bool smoothing = false;

private:
    uint8_t boundSlots_ = 0;     // bit i: slot i reads a source other than the constant 0
    // The descriptor whose amount ramps this one uses: voice 0's when the amounts are linked to
    // it (every voice then sees the same amount sequence block after block, so one set of ramps
    // serves them all), else this one.
    CVInputDesc* lead_ = this;

public:
    const float* mainSource = nullptr;
    qc4::InputVar* dspInput;
    CVInputDesc* next = nullptr;   // the voice's next CV input, in declaration order
    float lowestValue = -kCVUnboundedLimit;   // the limits of what the module is handed
    float min = -FLT_MAX;
    float max = FLT_MAX;
    float highestValue = kCVUnboundedLimit;
    int32_t kind = kCVInputGeneric;   // a CVInputKind
    std::vector<float> valueList;
    bool hasDefault = false;
    float defaultValue = 0.0f;
    Slot slots[4];
    Module* mainProducer = nullptr;
    int32_t mainSourceKind = kSourceNone;
    float* linkedKnob = nullptr;   // voice 0's knob, for voices whose knob follows it
    std::string name = "N/A";
    CVInputDesc* nextOwnAmounts = nullptr;   // a sleeping voice's inputs with amount ramps of their own
    CVInputDesc* nextSourceWatch = nullptr;  // a sleeping voice's inputs that hold while their source stands
    // The audio output blocks the main source (0) and slots (1-4) read one value of, each holding
    // this input as a value reader (engine thread).
    qc4::OutputBuffer* valueBuffers[5] = {};

    // The watched words of an input, in this order; each has a twin (WatchedValues).
    enum CVWord : size_t {
        kWordKnob = 0,       // the knob; twin: its bits KnobMoved saw last
        kWordAmounts = 1,    // the four amounts; twins: the bits the ramps last stepped towards
        kWordSettled = 5,    // always +0; twin: 0 while every amount ramp stands at its target
        kCVWords = 6,
    };

private:
    static constexpr uint64_t kNoBlock = 0;   // block numbers of an evaluation start at 2
    // The knob's word (voice 0's when linked).
    float* GetValuePtr();
    // The amount's word (voice 0's when linked).
    float* GetModulationAmountPtr(size_t slot);
    // What a store into this input's words (or voice 0's it follows) must raise.
    ChangeNotice GetChangeNotice() const { return ChangeNotice(watch_, linkWatch_); }
    // Moves the four amount ramps on by one block and refreshes unboundSum_. Ramps that settled
    // on amounts whose bits have not changed since stay where they are (what a step does then;
    // a ramp never settles on a value that is not a number), so that case is only compared.
    void StepAmountRamps(uint64_t block) {
        amountBlock_ = block;
        if (amountsSettled_ && AmountBitsUnmoved()) return;
        amountMoveBlock_ = block;
        MoveAmountRamps();
    }
    void MoveAmountRamps();
    // The amount at slot's address: voice 0's when linked.
    const float* AmountRead(size_t slot) const { return amountLinks_[slot] ? amountLinks_[slot] : &Amounts()[slot]; }
    float* Amounts() const { return words_ + kWordAmounts; }
    uint32_t* Twins() const { return WatchedValues::TwinOf(words_); }
    // True when every amount has the bits the ramps last stepped towards.
    bool AmountBitsUnmoved() const {
        const uint32_t* settled = Twins() + kWordAmounts;
        if (amountsLinked_)
            return ((LoadBits(AmountRead(0)) ^ settled[0]) | (LoadBits(AmountRead(1)) ^ settled[1]) |
                    (LoadBits(AmountRead(2)) ^ settled[2]) | (LoadBits(AmountRead(3)) ^ settled[3])) == 0;
        const float* amounts = Amounts();
        return ((LoadBits(&amounts[0]) ^ settled[0]) | (LoadBits(&amounts[1]) ^ settled[1]) |
                (LoadBits(&amounts[2]) ^ settled[2]) | (LoadBits(&amounts[3]) ^ settled[3])) == 0;
    }
    // Own value ramp and the DSP input's value, from the amount ramps of this block.
    // The value the ramp follows is kept within the limits (the repair is out of line), so the
    // ramp, which moves only between such values, stays within them too. Its target always is
    // such a value (SetLimits sees to it before the first block), so a value equal to it, as a
    // knob that stands still gives block after block, needs no other comparison. Unwired slots
    // add a signed zero (unboundSum_ is never anything else), wired ones are limited with the sum.
    __attribute__((always_inline)) void Compute() {
        float v = LoadValue(mainSource ? mainSource : &knobValue);
        if (__builtin_expect(v != ramp.target, 0) && !(v >= lowestValue && v <= highestValue)) v = Limited(v);
        if (!smoothing || dspInput->changedMark != 0.0f) {
            // What Update does from a reset: the ramp jumps to the value (one that is not a
            // number would end there too, through the step that lands on the target).
            ramp.current = ramp.target = v;
            ramp.reset = false;
        } else {
            ramp.Update(v);
        }
        // Stored whole: panels show the DSP input's value while blocks run.
        StoreValue(&dspInput->value, boundSlots_ == 0 ? ramp.current + lead_->unboundSum_ : ModulatedValue());
    }
    // The ramp's value plus the wired slots' modulation, within the limits.
    float ModulatedValue() const;
    // v as the rule above the limit constants makes it.
    __attribute__((noinline, cold)) float Limited(float v) const;
    // Sets the limits from the knob range or the value list.
    void SetLimits();
    // The words of a descriptor of no module (construction only).
    float* TakeOwnWords() {
        ownWords_ = std::make_unique<WatchedValues>();
        watch_ = ownWords_.get();
        return ownWords_->Take(kCVWords);
    }

    std::unique_ptr<WatchedValues> ownWords_;   // the words of a descriptor of no module (before words_)
    WatchedValues* watch_;                      // where words_ live: notices go there
    WiringCount* wiring_;                       // the engine's count of source changes, or none
    WatchedValues* linkWatch_ = nullptr;        // voice 0's words this one's links reach, if any
    float declaredValue_ = 0.0f;                // the DSP input's value when declared (within the limits)

    // What a block's amount step and preparation read, in one cache line; then the ramps and
    // the links. The knob and the amounts themselves live in the voice's watched values.
    alignas(64) uint64_t amountBlock_ = 0;  // block whose amount step the ramps hold
    uint64_t amountMoveBlock_ = kNoBlock;   // last block whose amount step moved the ramps
    const uint64_t* stepBlock_;             // the block the voice's shared step last claimed
    float* words_;                          // the watched words, in CVWord order
    float unboundSum_ = 0.0f;               // the four slots' sum when all read the constant 0
    bool amountsSettled_ = false;           // every amount ramp stands at its target
    bool amountsLinked_ = false;            // some amount link is set

public:
    // The knob (a watched word). Voices that follow this knob read it here.
    float& knobValue;

private:
    Ramp amountRamps_[4];
    float* amountLinks_[4] = {};   // voice 0's amounts, for voices whose amounts follow them
};

class alignas(64) AudioInputDesc {
public:
    enum State : int32_t { kUnconnected = 0, kFadingIn = 1, kConnected = 2, kFadingOut = 3 };

    // The gain's word is taken from the owner's watched values (watch); source changes are
    // counted in wiring, the owner's engine's.
    AudioInputDesc(Module* owner, qc4::InputBuffer* dspInput, const std::string& name, WatchedValues* watch,
                   WiringCount* wiring);
    AudioInputDesc(const AudioInputDesc&) = delete;
    AudioInputDesc& operator=(const AudioInputDesc&) = delete;

    void ConnectToAudioOutput(qc4::OutputBuffer* buffer, Module* producer, bool running);
    void ConnectToCVOutput(qc4::OutputVar* output, Module* producer, bool running);
    void Disconnect(bool running);
    void ConnectToFirstVoice(Module* voice);

    float GetGain() const { return LoadValue(gainLink ? gainLink : &gain); }
    // Sets the gain (voice 0's when linked) as it stands and raises the change notice. What the
    // input applies is within +-kCVUnboundedLimit, 20 times unity; a gain that is not a number
    // mutes (see Prepare).
    void SetGain(float value);
    // The gain's word (voice 0's when linked), with the notice its stores raise.
    ModuleWord GainWord() { return ModuleWord(GetGainPtr(), ChangeNotice(watch_, linkWatch_)); }
    // Makes the gain apply only while the effect that onOff switches is on (at 2 V or more, as
    // the effect reads it): switched off, the input reads its source as at unity, so an effect
    // that passes its input on adds nothing of a gain only a patch's text can set. The ends of
    // the block where the switch moves take the gain from or to unity (message thread, before the
    // module runs; onOff outlives this input).
    void ApplyGainWhileOn(const qc4::InputVar* onOff);

    void PullProducer(size_t blockSize);
    // Sets the DSP input up for this block: gain ramp, fades, copies (audio thread). A ramp at
    // unity reads the source as it is; any other is limited where it is applied.
    void Prepare(SynthState* synth) {
        const float g1 = ramp.current;
        ramp.Update(GetGain() * 0.2f);
        // At unity gain an input reads its source directly: its default, or the producer's block.
        if (g1 == 1.0f && ramp.current == 1.0f) {
            if (!producer) {
                qc4::InputBuffer* in = dspInput;
                if (in->currentSource != in->defaultSource || in->direct || in->forward || in->variableInput ||
                    in->variableSource)
                    in->ReadDefault();
                return;
            }
            if (sourceKind != kSourceCVOutput && state == kConnected && !readsOwnOutput_) return;
            // A CV output read through the input's own word, set up so already: only the word
            // takes the output's value, as the full preparation would write it.
            if (sourceKind == kSourceCVOutput && ReadsCVThroughOwnWord()) {
                cvValue = ramp.current * (cvSource ? cvSource->Get() : 0.0f);
                return;
            }
        }
        PrepareAfterRamp(synth, g1);
    }
    // Puts back the real source after a block that read a copy, and ends fades (audio thread).
    void PostProcess() {
        if (state == kUnconnected || (state == kConnected && !pendingSource)) return;
        PostProcessTransition();
    }

    // True when leaving out this input's preparation and post-processing while its voice sleeps
    // keeps it exactly where it would be, as long as voice 0's gain does not move: no fade is
    // under way and the gain ramp has reached the gain.
    bool HoldsStillWhileAsleep() const;
    // True when the gain differs from the one seen by the previous call.
    bool GainMoved() { return BitsMoved(&gain, *WatchedValues::TwinOf(&gain)); }
    // After this input's preparation for a voice that processed: whether preparing it again
    // and post-processing it would do nothing, as long as voice 0's gain does not move (its step
    // notices that) and no wire changes: the gain stands at unity and the input reads its own
    // default or a producer's block directly, with no fade under way.
    Repeat PreparationRepeats() const;

    // First cache line: what a block reads of an input at unity gain, connected or not.
    Ramp ramp;

private:
    bool readsOwnOutput_ = false;   // producer == owner: always read through a copy

public:
    float* gainLink = nullptr;
    Module* producer = nullptr;
    qc4::OutputBuffer* pendingSource = nullptr;
    AudioInputDesc* next = nullptr;   // the voice's next audio input, in declaration order
    int32_t sourceKind = kSourceNone;
    int32_t state = kUnconnected;
    // The gain (a watched word; its twin: the bits GainMoved saw last).
    float& gain;
    float defaultValue;

    Module* owner;
    qc4::InputBuffer* dspInput;
    qc4::OutputVar* cvSource = nullptr;
    float cvValue = 0.0f;
    std::string name;

private:
    // The gain's word (voice 0's when linked).
    float* GetGainPtr() { return gainLink ? gainLink : &gain; }
    // Wired to a CV output at unity gain, with no switch and a gain within the limit: true when
    // the DSP input reads cvValue directly already, so that the full preparation would only
    // store the output's value there and set the input up as it stands.
    bool ReadsCVThroughOwnWord() const {
        const qc4::InputBuffer* in = dspInput;
        return state == kConnected && !onOff_ && std::fabs(ramp.target) <= gainCheckLimit_ && !in->forward &&
               in->hybrid && in->variableSource && in->direct == &cvValue && !in->variableInput &&
               in->currentSource == in->defaultSource;
    }
    // Prepare's cases other than unity gain, after the gain ramp moved on from g1.
    void PrepareAfterRamp(SynthState* synth, float g1);
    void PostProcessTransition();

    const AudioInputDesc* lead_ = this;   // voice 0's input of the same name, whose gain this one follows
    WatchedValues* watch_;                // where the gain's word lives: notices go there
    WiringCount* wiring_;                 // the engine's count of source changes
    WatchedValues* linkWatch_ = nullptr;  // voice 0's, when gainLink reaches its gain
    // What PrepareAfterRamp's range check holds the gain's magnitude to: the gain limit, or below
    // 0 for an input with an on/off switch, so that its check always fails and leads to the switch
    // at no cost to the others.
    float gainCheckLimit_;
    const qc4::InputVar* onOff_ = nullptr;   // the switch of ApplyGainWhileOn, or none
    bool faded_ = false;                     // the first block's fade in from silence is done (onOff_ only)

    qc4::OutputBuffer* TakeScratch(SynthState* state);
    // Fills n samples of the scratch buffer as default x wd + source x ws, with weights
    // moving linearly from (d0, s0) at the first sample to (d1, s1) after the last.
    void Crossfade(qc4::OutputBuffer* scratch, size_t n, float d0, float s0, float d1, float s1);
};

class MidiInputDesc {
public:
    // Source changes are counted in wiring, the engine's.
    MidiInputDesc(qc4::InputMidi* input, const std::string& n, WiringCount* wiring)
        : dspInput(input), name(n), wiring_(wiring) {}
    void Connect(const qc4::OutputMidi* output, Module* p) {
        dspInput->producer = output;
        producer = p;
        wiring_->NoteChange();
    }
    void Disconnect() {
        dspInput->producer = qc4::OutputMidi::Empty();
        producer = nullptr;
        wiring_->NoteChange();
    }
    void PullProducer(size_t blockSize);

    qc4::InputMidi* dspInput;
    Module* producer = nullptr;
    std::string name;

private:
    WiringCount* wiring_;   // the engine's count of source changes
};

}  // namespace Quorvelander
