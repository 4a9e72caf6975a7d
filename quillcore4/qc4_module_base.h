// Base of every DSP object and the I/O members through which it meets the patch.
// Nothing here allocates after construction: blocks and MIDI buffers are fixed arrays and the
// lists are intrusive, so all of it is safe on the audio thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "quillcore4/qc4_audio_notices.h"
#include "quillcore4/qc4_reset_count.h"
#include "quillcore4/qc4_shared_word.h"

struct CpuTimeSaverVoice;

namespace qc4 {

/// Longest engine block, in frames: the block of the highest sample rate the engine runs at
/// (0.0005 x 768 kHz). Every block buffer and per-block scratch array is this long.
constexpr size_t kMaxBlockSize = 384;
constexpr size_t kMaxMidi = 100;
constexpr size_t kMaxPolyphony = 88;

class ModuleBase;

// One control value per engine block.
struct InputVar {
    InputVar(ModuleBase* owner, float defaultValue);
    InputVar(const InputVar&) = delete;
    InputVar& operator=(const InputVar&) = delete;

    float value;           // the block's value; panels may show it (Load), so the engine stores it whole
    float* source;         // what Read() takes; the input's own value unless redirected
    float changedMark = 1.0f;
    float lastValue;
    InputVar* forward = nullptr;
    InputVar* next = nullptr;

    const InputVar* Last() const {
        const InputVar* v = this;
        while (v->forward) v = v->forward;
        return v;
    }
    InputVar* Last() {
        InputVar* v = this;
        while (v->forward) v = v->forward;
        return v;
    }
    // Audio thread: the value a read would return now.
    float Peek() const { return *Last()->source; }
    // Any thread (panels that show an input while blocks run): what Peek returns, read whole.
    float Load() const { return LoadValue(Last()->source); }
    // Peek without the walk for the usual input, which forwards nowhere.
    float PeekDirect() const { return __builtin_expect(forward != nullptr, 0) ? Peek() : *source; }
    // The reset mark (low half) and the last value (high half) in one word, for checks that
    // compare both each block.
    uint64_t MarkAndLastBits() const;
    bool HasChanged() const {
        if (changedMark != 0.0f) return true;
        float v = Peek();
        if (std::isnan(v) || std::isnan(lastValue)) return false;
        return v != lastValue;
    }
    float Read() {
        float v = Peek();
        lastValue = v;
        changedMark = 0.0f;
        return v;
    }
    // True when a Read now would leave the input as it is (no reset mark, the last value read
    // with the bits it holds).
    bool ReadChangesNothing() const;
    // End-of-block bookkeeping done by the engine after a module processed.
    void Finish() {
        lastValue = Peek();
        changedMark = 0.0f;
    }
};

inline bool InputVar::ReadChangesNothing() const {
    const float now = Peek();
    uint32_t mark, last, value;
    std::memcpy(&mark, &changedMark, sizeof mark);
    std::memcpy(&last, &lastValue, sizeof last);
    std::memcpy(&value, &now, sizeof value);
    return mark == 0 && last == value;
}

static_assert(offsetof(InputVar, lastValue) == offsetof(InputVar, changedMark) + sizeof(float),
              "the last value follows the reset mark");
inline uint64_t InputVar::MarkAndLastBits() const {
    uint64_t bits;
    std::memcpy(&bits, &changedMark, sizeof bits);
    return bits;
}

// One control value per engine block. Panels read it while blocks run (through ValuePtr, with
// LoadValue), so the audio thread stores it only through Set, once per block.
struct OutputVar {
    explicit OutputVar(float initial = 0.0f) : value(initial), link(this) {}
    OutputVar(const OutputVar&) = delete;
    OutputVar& operator=(const OutputVar&) = delete;

    float value;
    OutputVar* link;

    // Audio thread: the block's value, stored whole for the panels.
    void Set(float v) { StoreValue(&value, v); }
    float Get() const { return link->value; }
    const float* ValuePtr() const { return &link->value; }
};

// Peak display value: falls by the decay factor each block and snaps to 0 below 0.0001.
struct OutputLed : OutputVar {
    OutputLed() : OutputVar(0.0f) {}
    float decay = 0.996f;
    // Audio thread: the block's level, stored whole for the panels (as OutputVar::Set).
    void Set(float level) {
        const float d = decay * value;
        StoreValue(&value, level > d ? level : (d >= 0.0001f ? d : 0.0f));
    }
};

// One block of audio.
struct OutputBuffer {
    explicit OutputBuffer(float initial = 0.0f);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    struct GainRamp {
        float gain;
        float increment;
    };

    // Everything a block reads or writes besides the samples comes first, in 32 bytes: what a
    // 48 kHz block (24 frames) touches of a buffer in use lies in its first 128 bytes, and what a
    // look at its readers touches in its first 32.
    bool flag = false;
    bool offersControlValue = false;
    uint32_t readers = 0;         // audio inputs and display taps reading whole blocks
    uint32_t valueReaders = 0;    // CV inputs reading one value a block (ControlValue's word)
    uint32_t knownZeroFrames = kMaxBlockSize;
    uint32_t frames = kMaxBlockSize;
    float controlValue = 0.0f;
    OutputBuffer* forward = nullptr;
    float samples[kMaxBlockSize];

    OutputBuffer* Last() {
        OutputBuffer* b = this;
        while (b->forward) b = b->forward;
        return b;
    }
    const OutputBuffer* Last() const {
        const OutputBuffer* b = this;
        while (b->forward) b = b->forward;
        return b;
    }
    void Retain() {
        for (OutputBuffer* b = this; b; b = b->forward) ++b->readers;
    }
    void Release() {
        for (OutputBuffer* b = this; b; b = b->forward)
            if (b->readers) --b->readers;
    }
    // A CV input now reads this buffer's ControlValue word (the first sample, or the control
    // value when one is offered); an output with neither kind of reader is never looked at.
    void RetainValue() { ++valueReaders; }
    void ReleaseValue() {
        if (valueReaders) --valueReaders;
    }
    // True when some wire reads this block, as audio or as its one CV value.
    bool IsRead() const {
        const OutputBuffer* b = Last();
        return b->readers != 0 || b->valueReaders != 0;
    }
    // Prepares the last buffer of the chain for n written samples and returns its samples.
    float* BeginWrite(size_t n) {
        OutputBuffer* b = Last();
        b->frames = n;
        b->knownZeroFrames = 0;
        return b->samples;
    }
    // Writes silence, skipping the zeroing when the block is already known to be zero.
    void WriteSilence(size_t n) {
        OutputBuffer* b = Last();
        if (b->knownZeroFrames < n) {
            for (size_t i = 0; i < n && i < kMaxBlockSize; ++i) b->samples[i] = 0.0f;
            b->knownZeroFrames = n;
        }
        b->frames = n;
    }
    // The value a CV input reads when wired to this audio output.
    float ControlValue() const {
        const OutputBuffer* b = Last();
        return b->offersControlValue ? b->controlValue : b->samples[0];
    }

    void MixWith(const float* v, size_t count, GainRamp newRamp, GainRamp oldRamp);

    // Process-wide read-only silence that unconnected inputs read.
    static OutputBuffer* Silent();
};
static_assert(offsetof(OutputBuffer, samples) == 32, "a buffer's own words fill the first 32 bytes");

// Called on a pair of buffers: mixes the two inputs into them, each from the same two ramps.
struct InputBuffer;
void MixWithStereo(OutputBuffer* pair[2], InputBuffer* inputs[2], size_t count,
                   OutputBuffer::GainRamp newRamp, OutputBuffer::GainRamp oldRamp);

struct InputBuffer {
    InputBuffer();
    // An input whose unconnected value is a constant block of its own.
    explicit InputBuffer(OutputBuffer* defaultSource);
    virtual ~InputBuffer();
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    float* direct = nullptr;
    OutputBuffer* defaultSource;
    OutputBuffer* currentSource;
    bool variableSource = false;
    InputBuffer* forward = nullptr;
    InputVar* variableInput = nullptr;
    bool hybrid = false;

    InputBuffer* Last() {
        InputBuffer* b = this;
        while (b->forward) b = b->forward;
        return b;
    }
    const InputBuffer* Last() const {
        const InputBuffer* b = this;
        while (b->forward) b = b->forward;
        return b;
    }
    // Samples of this block; a single value when the input reads a variable source.
    const float* GetSamples() const {
        const InputBuffer* b = Last();
        if (b->variableInput) return b->variableInput->Last()->source;
        if (b->direct) return b->direct;
        return b->currentSource->Last()->samples;
    }
    // True when the input currently delivers one value per block instead of samples.
    bool ReadsSingleValue() const {
        const InputBuffer* b = Last();
        return b->variableInput != nullptr || b->variableSource;
    }
    bool IsConnected() const {
        const InputBuffer* b = Last();
        if (b->hybrid && b->variableSource) return false;
        return b->variableInput || b->direct || b->currentSource != b->defaultSource;
    }
    // Reads the given buffer from now on (retained unless it is the default).
    void ReadFrom(OutputBuffer* buffer);
    void ReadDefault() { ReadFrom(defaultSource); }
    void SetVarSource(float* value);
};

// Audio input that may also be fed one control value per block.
struct HybridInputBuffer : InputBuffer {
    HybridInputBuffer() { hybrid = true; }
    explicit HybridInputBuffer(OutputBuffer* defaultSource) : InputBuffer(defaultSource) { hybrid = true; }
};

struct MidiEvent {
    uint32_t message;   // status | data1 << 8 | data2 << 16
    uint32_t extra;     // 0 for host MIDI; pitch offset from the tuner; value of injected events

    uint8_t Status() const { return uint8_t(message & 0xff); }
    uint8_t Data1() const { return uint8_t((message >> 8) & 0xff); }
    uint8_t Data2() const { return uint8_t((message >> 16) & 0xff); }
    static uint32_t Pack(uint8_t status, uint8_t d1, uint8_t d2) {
        return uint32_t(status) | uint32_t(d1) << 8 | uint32_t(d2) << 16;
    }
};

struct OutputMidi {
    OutputMidi() : link(this) {}
    OutputMidi(const OutputMidi&) = delete;
    OutputMidi& operator=(const OutputMidi&) = delete;

    MidiEvent events[kMaxMidi] = {};
    uint64_t count = 0;
    OutputMidi* link;

    void Clear() {
        if (link != this) RaiseAudioNotice(AudioNotice::kMidiLinkBroken);
        count = 0;
    }
    bool Append(MidiEvent e);
    bool Append(uint32_t message, uint32_t extra = 0) { return Append(MidiEvent{message, extra}); }
    const OutputMidi* Read() const { return link; }

    static OutputMidi* Empty();
};

struct InputMidi {
    const OutputMidi* producer = OutputMidi::Empty();
    const OutputMidi& Events() const { return *producer->link; }
    uint64_t Count() const { return producer->link->count; }
    const MidiEvent& operator[](size_t i) const { return producer->link->events[i]; }
};

class ModuleBase {
public:
    explicit ModuleBase(float sampleRate) : sampleRate_(sampleRate) {}
    virtual ~ModuleBase() = default;
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    virtual void SetSampleRate(float rate);
    virtual void Reset();
    virtual bool Command(const char* key, double number, void* pointer) { return false; }
    virtual void OnSampleRateChanged() = 0;
    virtual void ClearState() {}

    float GetSampleRate() const { return sampleRate_; }
    bool changed() const { return changed_; }
    void ClearChanged() { changed_ = false; }

    // Intrusive lists; used by InputVar and SubModule construction.
    void AddParameter(InputVar* v) {
        v->next = firstParameter_;
        firstParameter_ = v;
    }
    void AddSubModule(ModuleBase* m) {
        m->nextSibling_ = firstSubModule_;
        firstSubModule_ = m;
        m->CountResetsIn(resets_);
    }
    ModuleBase* FirstSubModule() const { return firstSubModule_; }
    ModuleBase* NextSibling() const { return nextSibling_; }
    InputVar* FirstParameter() const { return firstParameter_; }
    // Message thread, before the engine runs this object: its resets and those of its
    // sub-modules (present and later ones) are counted in counter (none when null). A class that
    // holds DSP objects outside its sub-module list passes the counter on to them as well.
    virtual void CountResetsIn(ResetCounter* counter) {
        resets_ = counter;
        for (ModuleBase* m = firstSubModule_; m; m = m->nextSibling_) m->CountResetsIn(counter);
    }

protected:
    float sampleRate_;
    bool changed_ = true;

private:
    void ResetBase();

    ModuleBase* firstSubModule_ = nullptr;
    ModuleBase* nextSibling_ = nullptr;
    InputVar* firstParameter_ = nullptr;
    ResetCounter* resets_ = nullptr;   // the engine's, which this object's resets raise
};

// A DSP object embedded in another: follows the parent's sample rate and resets.
template <class T>
class SubModule : public T {
public:
    template <class... Args>
    explicit SubModule(ModuleBase* parent, Args&&... args)
        : T(parent->GetSampleRate(), static_cast<Args&&>(args)...) {
        parent->AddSubModule(this);
    }
};

namespace detail {
template <class T, size_t... I>
std::array<SubModule<T>, sizeof...(I)> MakeSubModules(ModuleBase* parent, std::index_sequence<I...>) {
    return {{((void)I, SubModule<T>(parent))...}};
}
}  // namespace detail

// C sub-modules built in place inside their parent (a copy would leave the parent's list
// pointing at the temporary), for a member initialiser.
template <class T, size_t C>
std::array<SubModule<T>, C> MakeSubModules(ModuleBase* parent) {
    return detail::MakeSubModules<T>(parent, std::make_index_sequence<C>());
}

// Copies one written block into another output.
inline void CopyBlock(OutputBuffer& to, const OutputBuffer& from, size_t n) {
    const float* s = from.Last()->samples;
    float* d = to.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

struct MidiSettings {
    uint64_t polyphony = 8;
    int32_t voiceMode = 4;
    float pitchBendRange = 1.0f / 6.0f;
    uint8_t referenceNote = 69;
    float referencePitch = 440.0f;
    uint64_t midiMode = 16;   // 0-15 one channel, 16 all channels, 17 MPE
    float mpeGlideRange = 4.0f;
    int32_t mpeZone = 0;   // 1 upper zone, else lower; MPE consumers also compare it to notice changes
    uint64_t mpeMemberChannels = 15;
    uint8_t modulationSources[4] = {255, 255, 255, 255};
    uint8_t reserved[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    uint8_t releaseVelocityCurve[3] = {255, 255, 255};

    uint64_t GetMidiMode() const {
        if (midiMode > 15 && midiMode != 16 && midiMode != 17)
            RaiseAudioNotice(AudioNotice::kInvalidMidiMode, int64_t(uint32_t(midiMode)));   // read on the audio thread
        return midiMode;
    }
    // Voice count a consumer should size itself by.
    uint64_t EffectivePolyphony() const {
        if (polyphony == 0) return 1;
        return polyphony > kMaxPolyphony ? kMaxPolyphony : polyphony;
    }
};

class MidiSettingsConsumer {
public:
    virtual ~MidiSettingsConsumer() = default;
    virtual void SetMidiSettings(const MidiSettings& settings) = 0;
};

class PolyphonicCpuTimeSaverUser {
public:
    std::vector<CpuTimeSaverVoice>* cpuTimeSaverVoices = nullptr;
};

}  // namespace qc4
