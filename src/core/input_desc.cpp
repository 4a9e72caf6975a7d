#include "core/input_desc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/module.h"
#include "core/synth_state.h"
#include "quillcore4/blocks/qc4_bypass_ramp.h"

namespace Quorvelander {

const float* ConstantZeroSource() {
    static const float zero = 0.0f;
    return &zero;
}

// --- CVInputDesc ------------------------------------------------------------------------------

CVInputDesc::CVInputDesc(qc4::InputVar* input, const std::string& n, WatchedValues* watch, const uint64_t* stepBlock,
                         WiringCount* wiring)
    : dspInput(input),
      name(n),
      watch_(watch),
      wiring_(wiring),
      stepBlock_(stepBlock),
      words_(watch ? watch->Take(kCVWords) : TakeOwnWords()),
      knobValue(words_[kWordKnob]) {
    StoreValue(&knobValue, input->Peek());
    declaredValue_ = std::isfinite(input->Peek()) ? input->Peek() : 0.0f;
    SetLimits();
    for (size_t s = 0; s < 4; ++s) StoreValue(Amounts() + s, 1.0f);
    // Until the first step the ramps have not reached their amounts.
    Twins()[kWordSettled] = 1;
}

namespace {
// The step block of a descriptor of no module: no step ever claims one.
const uint64_t kNeverClaimed = 0;
}  // namespace

CVInputDesc::CVInputDesc(qc4::InputVar* input, const std::string& n)
    : CVInputDesc(input, n, nullptr, &kNeverClaimed, nullptr) {}

// What a block's preparation reads must stay in the descriptor's first cache line.
static_assert(sizeof(Ramp) == 13, "a ramp leaves room for flags in its last word");

void CVInputDesc::SetRange(float mn, float mx) {
    kind = kCVInputLinear;
    min = mn;
    max = mx;
    hasDefault = false;
    SetLimits();
}

void CVInputDesc::SetLimits() {
    float lo = min, hi = max, beyond = kCVHeadroom;
    if (HasValueList()) {
        lo = hi = valueList.front();
        for (float v : valueList) {
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    } else if (!IsBounded()) {
        lo = hi = 0.0f;
        beyond = kCVUnboundedLimit;
    } else {
        // A range given upside down still limits both ways; a side left open is taken as 0.
        if (lo > hi) std::swap(lo, hi);
        if (lo == -FLT_MAX) lo = std::min(0.0f, hi);
        if (hi == FLT_MAX) hi = std::max(0.0f, lo);
    }
    lowestValue = std::min(lo, declaredValue_) - beyond;
    highestValue = std::max(hi, declaredValue_) + beyond;
    // Compute leaves a value equal to the ramp's target unchecked: the target must lie within
    // the limits. Before the first block it is free (a reset ramp jumps); afterwards one outside
    // is made one that nothing equals, so that the next value is checked.
    if (!(ramp.target >= lowestValue && ramp.target <= highestValue))
        ramp.target = ramp.reset ? declaredValue_ : std::numeric_limits<float>::quiet_NaN();
}

float CVInputDesc::Limited(float v) const {
    if (v != v) {
        v = LoadValue(linkedKnob ? linkedKnob : &knobValue);
        if (v != v) v = hasDefault ? defaultValue : 0.0f;
    }
    if (v < lowestValue) return lowestValue;
    if (v > highestValue) return highestValue;
    return v;
}

void CVInputDesc::SetRangeWithDefault(float mn, float mx, float def) {
    SetRange(mn, mx);
    hasDefault = true;
    defaultValue = def;
}

void CVInputDesc::SetValueList(const std::vector<float>& values) {
    kind = kCVInputList;
    valueList = values;
    hasDefault = false;
    SetLimits();
}

void CVInputDesc::SetValueListWithDefault(const std::vector<float>& values, float def) {
    SetValueList(values);
    hasDefault = true;
    defaultValue = def;
}

void CVInputDesc::SetManualKind() {
    kind = kCVInputManual;
    hasDefault = false;
}

namespace {
// Moves a CV wire's value reader from the block it read to next (either may be nullptr).
void MoveValueReader(qc4::OutputBuffer*& held, qc4::OutputBuffer* next) {
    if (held == next) return;
    if (held) held->ReleaseValue();
    if (next) next->RetainValue();
    held = next;
}
}  // namespace

void CVInputDesc::SetMainSource(const float* value, Module* producer, int32_t sourceKind, qc4::OutputBuffer* readBuffer) {
    MoveValueReader(valueBuffers[0], readBuffer);
    mainSource = value;
    mainProducer = producer;
    mainSourceKind = sourceKind;
    if (wiring_) wiring_->NoteChange();
}

void CVInputDesc::ClearMainSource() {
    MoveValueReader(valueBuffers[0], nullptr);
    if (!mainProducer) return;
    mainProducer = nullptr;
    mainSourceKind = kSourceNone;
    // A voice whose knob follows voice 0 goes back to following it once the wire is gone.
    mainSource = linkedKnob;
    if (wiring_) wiring_->NoteChange();
}

void CVInputDesc::SetModulationSource(size_t slot, const float* value, Module* producer, int32_t sourceKind,
                                      qc4::OutputBuffer* readBuffer) {
    if (slot > 3) return;
    MoveValueReader(valueBuffers[slot + 1], value ? readBuffer : nullptr);
    slots[slot].source = value ? value : ConstantZeroSource();
    slots[slot].producer = producer;
    slots[slot].sourceKind = sourceKind;
    if (slots[slot].source != ConstantZeroSource())
        boundSlots_ = uint8_t(boundSlots_ | 1u << slot);
    else
        boundSlots_ = uint8_t(boundSlots_ & ~(1u << slot));
    if (wiring_) wiring_->NoteChange();
}

void CVInputDesc::ClearModulationSource(size_t slot) {
    if (slot > 3) return;
    MoveValueReader(valueBuffers[slot + 1], nullptr);
    slots[slot].source = ConstantZeroSource();
    slots[slot].producer = nullptr;
    slots[slot].sourceKind = kSourceNone;
    boundSlots_ = uint8_t(boundSlots_ & ~(1u << slot));
    if (wiring_) wiring_->NoteChange();
}

void CVInputDesc::ConnectToFirstVoiceImp(Module* voice, bool keepMainSource) {
    if (!voice) {
        std::fprintf(stderr, "CVInputDesc::ConnectToFirstVoiceImp called with nullptr\n");
        return;
    }
    if (voice->GetVoiceIndex() == 0) return;
    Module* first = voice->FirstVoice();
    CVInputDesc* firstDesc = first->FindCVInput(name);
    // Voice 0's words, reached through its descriptor: the links only read them, and this
    // descriptor's setters raise voice 0's notice with its own.
    if (!keepMainSource) {
        MoveValueReader(valueBuffers[0], nullptr);
        mainProducer = nullptr;
        linkedKnob = firstDesc ? firstDesc->GetValuePtr() : nullptr;
        mainSource = linkedKnob;
        if (wiring_) wiring_->NoteChange();
    }
    for (size_t s = 0; s < 4; ++s) {
        amountLinks_[s] = firstDesc ? firstDesc->GetModulationAmountPtr(s) : nullptr;
        amountsLinked_ = amountsLinked_ || amountLinks_[s];
    }
    linkWatch_ = firstDesc && firstDesc != this ? firstDesc->watch_ : nullptr;
    // The amounts are voice 0's own: its ramps see exactly what this voice's would.
    bool shared = firstDesc && firstDesc->lead_ == firstDesc;
    for (size_t s = 0; shared && s < 4; ++s) shared = amountLinks_[s] == firstDesc->Amounts() + s;
    lead_ = shared ? firstDesc : this;
}

float* CVInputDesc::GetValuePtr() { return linkedKnob ? linkedKnob : &knobValue; }

float CVInputDesc::GetModulationAmount(size_t slot) const {
    if (slot > 3) return 0.0f;
    return LoadValue(AmountRead(slot));
}

void CVInputDesc::SetModulationAmount(size_t slot, float value) {
    if (slot > 3) return;
    if (amountLinks_[slot]) StoreValue(amountLinks_[slot], value);
    StoreValue(Amounts() + slot, value);
    GetChangeNotice().Raise();
}

float* CVInputDesc::GetModulationAmountPtr(size_t slot) {
    if (slot > 3) return nullptr;
    return amountLinks_[slot] ? amountLinks_[slot] : Amounts() + slot;
}

void CVInputDesc::PullProducers(size_t blockSize) {
    if (mainProducer) mainProducer->ProcessBlock(blockSize);
    for (Slot& s : slots)
        if (s.producer) s.producer->ProcessBlock(blockSize);
}

void CVInputDesc::MoveAmountRamps() {
    uint32_t bits[4];
    for (size_t i = 0; i < 4; ++i) bits[i] = LoadBits(AmountRead(i));
    uint32_t* settledBits = Twins() + kWordAmounts;
    bool settled = true;
    float a[4];
    for (size_t i = 0; i < 4; ++i) {
        Ramp& r = amountRamps_[i];
        float amount;
        std::memcpy(&amount, &bits[i], sizeof amount);
        r.Update(amount * 0.2f);
        settledBits[i] = bits[i];
        a[i] = r.current;
        settled = settled && r.Stands();
    }
    amountsSettled_ = settled;
    Twins()[kWordSettled] = settled ? 0 : 1;
    watch_->NoteWorkUnderWayAudio();
    // What the modulation sum is when every slot reads the constant 0 (the products keep the
    // amounts' signs). A non-finite amount would make it not a number: a slot with nothing wired
    // adds nothing, whatever its amount.
    const float z = *ConstantZeroSource();
    unboundSum_ = (z * a[0] + z * a[2]) + (z * a[1] + z * a[3]);
    if (unboundSum_ != unboundSum_) unboundSum_ = 0.0f;
}

float CVInputDesc::ModulatedValue() const {
    const CVInputDesc* lead = lead_;
    float a[4], s[4];
    for (size_t i = 0; i < 4; ++i) {
        a[i] = lead->amountRamps_[i].current;
        s[i] = *slots[i].source;
    }
    const float value = ramp.current + ((s[0] * a[0] + s[2] * a[2]) + (s[1] * a[1] + s[3] * a[3]));
    return value >= lowestValue && value <= highestValue ? value : Limited(value);
}

void CVInputDesc::Prepare() {
    // Outside block evaluation every call is a block of its own.
    lead_->StepAmountRamps(kNoBlock);
    Compute();
}

AsleepHold CVInputDesc::HoldWhileAsleep() const {
    if (!smoothing || dspInput->changedMark != 0.0f) return AsleepHold::kStill;
    if (!ramp.Stands()) return AsleepHold::kMoves;
    // A producer's output may move at any block: the ramp stands only while it reads the same.
    if (mainProducer) return SourceStands() ? AsleepHold::kStillWhileSourceStands : AsleepHold::kMoves;
    return AsleepHold::kStill;
}


Repeat CVInputDesc::PreparationRepeats(bool voice0) const {
    if (mainProducer || boundSlots_ != 0) return Repeat::kMovesWhileWired;
    // The value read is a knob whose moves voice 0's step notices: voice 0's own, or the one
    // this voice follows together with voice 0's amounts.
    const CVInputDesc* owner = voice0 ? this : lead_;
    if (owner == this && !voice0) return Repeat::kMovesWhileWired;
    if ((mainSource ? mainSource : &knobValue) != &owner->knobValue) return Repeat::kMovesWhileWired;
    if (!lead_->amountsSettled_) return Repeat::kMovesNow;
    // Read now, it is the value the ramp follows and the value that step saw last, so a change
    // at any time after the preparation shows as a move. A ramp that stands at it, or whose step
    // no longer moves it, stays where it is.
    const uint32_t v = LoadBits(&owner->knobValue);
    uint32_t target;
    std::memcpy(&target, &ramp.target, sizeof target);
    return ramp.Stands() && v == target && v == owner->Twins()[kWordKnob] ? Repeat::kRepeats : Repeat::kMovesNow;
}

// --- AudioInputDesc ---------------------------------------------------------------------------

namespace {
// The largest factor an audio input applies: its gain limit over unity (5).
constexpr float kGainFactorLimit = kCVUnboundedLimit * 0.2f;

// A factor within +-kGainFactorLimit; one that is not a number mutes.
float LimitedFactor(float g) {
    if (g != g) return 0.0f;
    return g < -kGainFactorLimit ? -kGainFactorLimit : (g > kGainFactorLimit ? kGainFactorLimit : g);
}
}  // namespace

AudioInputDesc::AudioInputDesc(Module* o, qc4::InputBuffer* input, const std::string& n, WatchedValues* watch,
                               WiringCount* wiring)
    : gain(*watch->Take(1)),
      defaultValue(input->defaultSource->Last()->samples[0]),
      owner(o),
      dspInput(input),
      name(n),
      watch_(watch),
      wiring_(wiring),
      gainCheckLimit_(kGainFactorLimit) {
    StoreValue(&gain, 5.0f);
}

void AudioInputDesc::ApplyGainWhileOn(const qc4::InputVar* onOff) {
    onOff_ = onOff;
    gainCheckLimit_ = onOff ? -1.0f : kGainFactorLimit;
}

void AudioInputDesc::SetGain(float value) {
    if (gainLink) StoreValue(gainLink, value);
    StoreValue(&gain, value);
    ChangeNotice(watch_, linkWatch_).Raise();
}

void AudioInputDesc::ConnectToFirstVoice(Module* voice) {
    if (!voice) {
        std::fprintf(stderr, "AudioInputDesc::ConnectToFirstVoice called with nullptr\n");
        return;
    }
    if (voice->GetVoiceIndex() == 0) return;
    AudioInputDesc* first = voice->FirstVoice()->FindAudioInput(name);
    // Voice 0's gain, reached through its descriptor: SetGain raises voice 0's notice too.
    gainLink = first ? first->GetGainPtr() : nullptr;
    linkWatch_ = first && first != this ? first->watch_ : nullptr;
    lead_ = first && gainLink == &first->gain ? first : this;
}

void AudioInputDesc::ConnectToAudioOutput(qc4::OutputBuffer* buffer, Module* p, bool running) {
    producer = p;
    readsOwnOutput_ = p == owner;
    wiring_->NoteChange();
    cvSource = nullptr;
    dspInput->ReadFrom(buffer);
    sourceKind = kSourceAudioOutput;
    pendingSource = nullptr;
    state = running ? kFadingIn : kConnected;
}

void AudioInputDesc::ConnectToCVOutput(qc4::OutputVar* output, Module* p, bool running) {
    producer = p;
    readsOwnOutput_ = p == owner;
    wiring_->NoteChange();
    cvSource = output;
    sourceKind = kSourceCVOutput;
    pendingSource = nullptr;
    state = running ? kFadingIn : kConnected;
}

void AudioInputDesc::Disconnect(bool running) {
    if (running) {
        state = kFadingOut;
        wiring_->NoteChange();
        return;
    }
    dspInput->ReadDefault();
    producer = nullptr;
    readsOwnOutput_ = false;
    cvSource = nullptr;
    sourceKind = kSourceNone;
    pendingSource = nullptr;
    state = kUnconnected;
    wiring_->NoteChange();
}

bool AudioInputDesc::HoldsStillWhileAsleep() const {
    if (state == kFadingIn || state == kFadingOut) return false;
    return ramp.Stands();
}


Repeat AudioInputDesc::PreparationRepeats() const {
    if (producer && (sourceKind == kSourceCVOutput || readsOwnOutput_)) return Repeat::kMovesWhileWired;
    if ((gainLink ? gainLink : &gain) != &lead_->gain) return Repeat::kMovesWhileWired;
    if (ramp.reset || ramp.current != 1.0f || ramp.target != 1.0f) return Repeat::kMovesNow;
    // The gain read now is the one voice 0's step saw last and puts the ramp at unity: a change
    // at any time after the preparation shows as a move.
    const uint32_t g = LoadBits(&lead_->gain);
    float gainNow;
    std::memcpy(&gainNow, &g, sizeof gainNow);
    if (g != *WatchedValues::TwinOf(&lead_->gain) || gainNow * 0.2f != 1.0f) return Repeat::kMovesNow;
    bool repeats;
    if (!producer) {
        const qc4::InputBuffer* in = dspInput;
        repeats = state == kUnconnected && in->currentSource == in->defaultSource && !in->direct && !in->forward &&
                  !in->variableInput && !in->variableSource;
    } else {
        repeats = state == kConnected && !pendingSource;
    }
    return repeats ? Repeat::kRepeats : Repeat::kMovesNow;
}

void AudioInputDesc::PullProducer(size_t blockSize) {
    if (producer) producer->ProcessBlock(blockSize);
}

qc4::OutputBuffer* AudioInputDesc::TakeScratch(SynthState* st) { return st->TakeScratchBuffer(); }

void AudioInputDesc::Crossfade(qc4::OutputBuffer* scratch, size_t n, float d0, float s0, float d1, float s1) {
    const qc4::InputBuffer* last = dspInput->Last();
    const float* src;
    bool scalar;
    if (last->variableInput) {
        src = last->variableInput->Last()->source;
        scalar = true;
    } else if (last->direct) {
        src = last->direct;
        scalar = last->variableSource;
    } else {
        src = last->currentSource->Last()->samples;
        scalar = false;
    }
    float* out = scratch->BeginWrite(n);
    const float fn = float(n);
    for (size_t i = 0; i < n; ++i) {
        const float fi = float(i);
        const float wd = d0 + fi * (d1 - d0) / fn;
        const float ws = s0 + fi * (s1 - s0) / fn;
        const float x = scalar ? src[0] : src[i];
        out[i] = defaultValue * wd + x * ws;
    }
}

void AudioInputDesc::PrepareAfterRamp(SynthState* st, float g1) {
    float g2, t;
    // The gain as the patch holds it may be anything: what is applied stays within the limit.
    // An input with an on/off switch always fails the check (its limit is below 0).
    if (__builtin_expect(!(std::fabs(ramp.current) <= gainCheckLimit_ && std::fabs(ramp.target) <= gainCheckLimit_), 0)) {
        if (!(std::fabs(ramp.current) <= kGainFactorLimit && std::fabs(ramp.target) <= kGainFactorLimit)) {
            ramp.current = LimitedFactor(ramp.current);
            ramp.target = LimitedFactor(ramp.target);
            ramp.step = 0.0f;
        }
        g1 = LimitedFactor(g1);
        g2 = ramp.current;
        t = ramp.target;
        if (onOff_) {
            // Where the effect is off the input applies what a unity gain would: nothing after
            // the first block's fade in from silence. The ramp itself goes on following the gain.
            if (!(onOff_->lastValue >= qc4::kBypassOnVolts)) g1 = faded_ ? 1.0f : 0.0f;
            if (!(onOff_->Peek() >= qc4::kBypassOnVolts)) g2 = t = 1.0f;
            faded_ = true;
        }
    } else {
        g1 = LimitedFactor(g1);
        g2 = ramp.current;
        t = ramp.target;
    }
    const size_t n = st->GetBlockSize();
    qc4::InputBuffer* in = dspInput;

    if (!producer) {
        if (defaultValue == 0.0f || (t == 1.0f && g1 == 1.0f)) {
            in->ReadDefault();
            return;
        }
        qc4::OutputBuffer* s = TakeScratch(st);
        if (!s) return;
        const float a = defaultValue * g1;
        const float b = defaultValue * g2;
        float* out = s->BeginWrite(n);
        if (a == b) {
            for (size_t i = 0; i < qc4::kMaxBlockSize; ++i) out[i] = a;
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = a + float(i + 1) * (b - a) / float(n);
        }
        in->ReadFrom(s);
        return;
    }

    if (sourceKind == kSourceCVOutput) {
        if (state == kFadingIn) state = kConnected;
        if (in->Last()->hybrid) {
            cvValue = g2 * (cvSource ? cvSource->Get() : 0.0f);
            in->SetVarSource(&cvValue);
            return;
        }
        const float value = state == kFadingOut ? defaultValue * g2 : g2 * (cvSource ? cvSource->Get() : 0.0f);
        qc4::OutputBuffer* s = TakeScratch(st);
        if (!s) return;
        if (value == 0.0f) {
            const size_t m = n > qc4::kMaxBlockSize ? n : qc4::kMaxBlockSize;
            qc4::OutputBuffer* b = s->Last();
            if (b->knownZeroFrames < m) {
                for (size_t i = 0; i < qc4::kMaxBlockSize; ++i) b->samples[i] = 0.0f;
            }
            b->knownZeroFrames = m;
            b->frames = m;
        } else {
            float* out = s->BeginWrite(n);
            for (size_t i = 0; i < n; ++i) out[i] = value;
        }
        in->ReadFrom(s);
        return;
    }

    // Wired to an audio output.
    auto chainHasVariableInput = [in]() {
        for (const qc4::InputBuffer* b = in; b; b = b->forward)
            if (b->variableInput) return true;
        return false;
    };
    auto realSource = [&]() -> qc4::OutputBuffer* {
        const qc4::InputBuffer* last = in->Last();
        if (chainHasVariableInput() || !last->currentSource || last->currentSource == last->defaultSource)
            return nullptr;
        return last->currentSource;
    };

    float d0, s0, d1, s1;
    if (state == kFadingOut) {
        d0 = 0.0f, s0 = g2, d1 = g2, s1 = 0.0f;
    } else {
        if (state == kFadingIn) {
            pendingSource = realSource();
            if (!pendingSource) state = kConnected;
        }
        if (state == kFadingIn) {
            d0 = g1, s0 = 0.0f, d1 = 0.0f, s1 = g2;
        } else {
            d0 = 0.0f, s0 = g1, d1 = 0.0f, s1 = g2;
            if (g1 == 1.0f && g2 == 1.0f && !readsOwnOutput_) return;
        }
    }
    qc4::OutputBuffer* s = TakeScratch(st);
    if (!s) return;
    Crossfade(s, n, d0, s0, d1, s1);
    if (state == kConnected) pendingSource = realSource();
    in->ReadFrom(s);
}

void AudioInputDesc::PostProcessTransition() {
    switch (state) {
        case kFadingIn:
            if (pendingSource) {
                dspInput->ReadFrom(pendingSource);
                pendingSource = nullptr;
            } else {
                if (SynthState* st = owner->GetSynthState())
                    st->Diagnostics().PostOnceFromAudioThread(AudioNoticeKind::kConnectionProblem,
                                                              "AudioInputDesc::PostProcess: impossible connection problem\n");
                dspInput->ReadDefault();
            }
            state = kConnected;
            break;
        case kConnected:
            if (pendingSource) {
                dspInput->ReadFrom(pendingSource);
                pendingSource = nullptr;
            }
            break;
        case kFadingOut:
            dspInput->ReadDefault();
            producer = nullptr;
            readsOwnOutput_ = false;
            wiring_->NoteChange();
            cvSource = nullptr;
            sourceKind = kSourceNone;
            pendingSource = nullptr;
            state = kUnconnected;
            break;
        default:
            break;
    }
}

void MidiInputDesc::PullProducer(size_t blockSize) {
    if (producer) producer->ProcessBlock(blockSize);
}

}  // namespace Quorvelander
