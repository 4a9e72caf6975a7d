#include "quillcore4/midi/qc4_onscreen_keyboard.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/qc4_audio_notices.h"

namespace qc4 {

namespace {

enum class Edge { kNone, kPress, kRelease };

// Compares the input with its value of the previous block; the read makes the current value
// the previous one.
Edge ReadEdge(InputVar& input) {
    const bool wasHigh = input.lastValue >= 2.0f;
    const bool isHigh = input.Read() >= 2.0f;
    if (!wasHigh && isHigh) return Edge::kPress;
    if (wasHigh && !isHigh) return Edge::kRelease;
    return Edge::kNone;
}

// Nonzero when a read of the input could change it: its value differs in bits from the last
// read, or a reset marked it. The mark sits in the low half of MarkAndLastBits, so the value now
// lands against the last one in the high half.
inline uint64_t MovedBits(const InputVar& in) {
    return in.MarkAndLastBits() ^ uint64_t(FloatBits(in.PeekDirect())) << 32;
}

void AppendNote(OutputMidi& out, uint8_t channel, uint8_t note, uint8_t velocity) {
    if (out.count >= kMaxMidi) {
        RaiseAudioNotice(AudioNotice::kMidiEventDropped);
        return;
    }
    out.events[out.count++] = MidiEvent{MidiEvent::Pack(uint8_t(0x90 | channel), note, velocity), 0};
}

}  // namespace

void OnScreenKeyboardBase::SetMidiSettings(const MidiSettings& settings) {
    // All-channel and MPE modes play on MIDI channel 1.
    const uint8_t newChannel = settings.midiMode < 16 ? uint8_t(settings.midiMode) : 0;
    if (newChannel != channel_ && !channelChange_) {
        channelChange_ = true;
        oldChannel_ = channel_;
    }
    channel_ = newChannel;
}

void OnScreenKeyboardBase::EmitNoteChanges() {
    if (outMidi.link != &outMidi) RaiseAudioNotice(AudioNotice::kKeyboardMidiLinkBroken);
    outMidi.count = 0;

    // After a reset or a channel change every sounding note ends on the channel it was sent on;
    // held keys are sent again below.
    if (changed() || channelChange_) {
        ClearChanged();
        for (int note = 0; note < 128; ++note) {
            if (sent_[note] == 0) continue;
            sent_[note] = 0;
            AppendNote(outMidi, oldChannel_, uint8_t(note), 0);
        }
        channelChange_ = false;
        oldChannel_ = channel_;
        notesDirty_ = true;
    }

    // Most blocks change no key: nothing wrote the tables since they were last made equal.
    if (!notesDirty_) return;
    notesDirty_ = false;
    if (std::memcmp(wanted_, sent_, sizeof sent_) == 0) return;
    for (int note = 0; note < 128; ++note) {
        const uint8_t want = wanted_[note];
        const uint8_t sent = sent_[note];
        if (want == sent) continue;
        if (sent != 0) AppendNote(outMidi, channel_, uint8_t(note), 0);
        if (want != 0) AppendNote(outMidi, channel_, uint8_t(note), want);
        sent_[note] = want;
    }
}

OnScreenSmallKeyboard::OnScreenSmallKeyboard(float sampleRate) : OnScreenKeyboardBase(sampleRate) {
    for (KeyInput& k : keys) AddParameter(&k);
}

bool OnScreenSmallKeyboard::Untouched(int32_t shift) const {
    if (notesDirty_ || channelChange_ || changed()) return false;
    // A read of an input whose value keeps the bits of the last read, with no reset mark, writes
    // back what it holds and finds no edge. Unrolled: this runs on every block of every instance.
    uint64_t moved = MovedBits(octaveDown) | MovedBits(octaveUp);
#pragma GCC unroll 24
    for (size_t k = 0; k < kKeys; ++k) moved |= MovedBits(keys[k]);
    if (moved != 0) return false;
    // An LED already at its level keeps it: the lit one while its decay cannot take it below. The
    // lit one holds the bits of 10 and the others +0 exactly when the lit one holds them and the
    // bit patterns of all seven, taken as unsigned numbers, add up to them alone.
    const int32_t g = std::min(std::max(shift, int32_t(-3)), int32_t(3));
    const OutputLed& lit = octaveLeds[size_t(g + 3)];
    uint64_t sum = 0;
#pragma GCC unroll 7
    for (size_t k = 0; k < kOctaveLeds; ++k) sum += FloatBits(octaveLeds[k].value);
    const uint32_t ten = FloatBits(10.0f);
    return FloatBits(lit.value) == ten && sum == ten && 10.0f > lit.decay * 10.0f;
}

int OnScreenSmallKeyboard::NoteFor(size_t key, int32_t octave) const {
    const int note = int(key) + 60 + 12 * (octave + baseOctave_);
    if (note >= 127) return 127;
    if (note <= 0) return 0;
    return note;
}

void OnScreenSmallKeyboard::Process(size_t) {
    int32_t shift = GetOctaveShift();
    // Nobody touches the keyboard in most blocks: only the MIDI output is emptied.
    if (skipUntouched && Untouched(shift)) {
        if (outMidi.link != &outMidi) RaiseAudioNotice(AudioNotice::kKeyboardMidiLinkBroken);
        outMidi.count = 0;
        return;
    }
    const int32_t before = shift;
    if (ReadEdge(octaveDown) == Edge::kPress) shift = std::max(std::min(shift, int32_t(5)), int32_t(-3)) - 1;
    if (ReadEdge(octaveUp) == Edge::kPress) shift = std::min(std::max(shift, int32_t(-5)), int32_t(3)) + 1;
    // Only a button press writes back, so an LED click in between is not overwritten.
    if (shift != before) SetOctaveShift(shift);

    // Most blocks move no key: a value with the bits of the last read is no edge, and reading
    // it would only write back what the input holds. Looked at first without writing.
    uint32_t moved = 0;
    for (const KeyInput& k : keys) moved |= (FloatBits(k.Peek()) ^ FloatBits(k.lastValue)) | FloatBits(k.changedMark);
    for (size_t i = 0; moved != 0 && i < kKeys; ++i) {
        const float last = keys[i].lastValue;
        const float now = keys[i].Read();
        if (FloatBits(now) == FloatBits(last)) continue;
        const bool wasHigh = last >= 2.0f;
        if (wasHigh == (now >= 2.0f)) continue;
        if (wasHigh) {
            wanted_[NoteFor(i, keyOctave_[i])] = 0;
        } else {
            // A key re-pressed in another octave first lets go of the note it still holds.
            const int old = NoteFor(i, keyOctave_[i]);
            if (keyOctave_[i] != shift && wanted_[old] != 0) wanted_[old] = 0;
            wanted_[NoteFor(i, shift)] = 64;
            keyOctave_[i] = shift;
        }
        notesDirty_ = true;
    }

    EmitNoteChanges();

    const int32_t g = std::min(std::max(shift, int32_t(-3)), int32_t(3));
    for (size_t k = 0; k < kOctaveLeds; ++k) octaveLeds[k].Set(g == int32_t(k) - 3 ? 10.0f : 0.0f);
}

}  // namespace qc4
