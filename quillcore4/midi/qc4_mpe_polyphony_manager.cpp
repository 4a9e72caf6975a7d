/*
 * Spreads one MIDI stream over the outputs of several voices. Process clears the outputs, delivers
 * what earlier blocks owed, writes held-back note-ons, silences the voices after a reset or a
 * change of polyphony or mode, and then routes the new events. With a polyphony of one, notes pass
 * through the memory of held keys in mono_ and play on voice 0; otherwise FindVoice picks a voice,
 * and TurnVoiceOn and TurnVoiceOff keep voices_ and activeVoices_ in step. These methods refuse to
 * run outside Process, so SetMidiSettings only raises a flag for the next block.
 */
#include "quillcore4/midi/qc4_mpe_polyphony_manager.h"

#include <algorithm>
#include <cstdio>

namespace qc4 {

namespace {

constexpr uint64_t kNone = ~uint64_t(0);

// A note-off in the form that carries no release velocity; MpeMidiToCV reads it as 64.
MidiEvent NoteOnZero(uint8_t channel, uint8_t note) {
    return MidiEvent{MidiEvent::Pack(uint8_t(0x90 | (channel & 0x0f)), note, 0), 0};
}

}  // namespace

MpePolyphonyManager::MpePolyphonyManager(float sampleRate, uint64_t maxPolyphony)
    : ModuleBase(sampleRate), maxPolyphony_(maxPolyphony) {
    if (maxPolyphony < 1 || maxPolyphony > kMaxPolyphony) {
        std::fprintf(stderr, "MpePolyphonyManager error: maxPolyphony must be between 1 and qc4::kMaxPolyphony (%d), got %llu.\n",
                     int(kMaxPolyphony), (unsigned long long)maxPolyphony);
        // An invalid maximum is reported and then brought into range, so the object stays usable:
        // 0 becomes 1, anything too large becomes kMaxPolyphony.
        maxPolyphony_ = maxPolyphony == 0 ? 1 : kMaxPolyphony;
    }
    // Routing loops run over the polyphony and writers exist only below the maximum.
    polyphony_ = std::min<uint64_t>(polyphony_, maxPolyphony_);
    // The writers point into this object's own outputs, so both must live at the same address for
    // the object's whole life.
    for (uint64_t v = 0; v < maxPolyphony_; ++v) writers_[v] = &outputs[v];
}

// Modes 3 to 5 need several voices. Mode 7 with 8 voices becomes 4; mode 5 with one voice becomes
// 0.
void MpePolyphonyManager::SetMidiSettings(const MidiSettings& settings) {
    const uint64_t p = settings.polyphony == 0 ? 1 : std::min<uint64_t>(settings.polyphony, maxPolyphony_);
    uint32_t m = uint32_t(settings.voiceMode);
    if (m > 5)
        m = p > 1 ? 4 : 0;
    else if (m >= 3 && p == 1)
        m = 0;
    if (p != polyphony_ || m != voiceMode_) {
        // Notes placed under the old polyphony or mode could not be matched to their note-offs
        // reliably, so the next Process releases them before it routes anything.
        allVoicesOff_ = true;
        polyphony_ = p;
        voiceMode_ = m;
        roundRobin_ = 0;
    }
}

bool MpePolyphonyManager::CheckWritersArray(const char* caller) const {
    if (inProcess_) return true;
    std::fprintf(stderr, "MpePolyphonyManager::CheckWritersArray failed when called from %s in %s\n",
                 caller ? caller : "unknown", "../quillcore4/modules/qc4_mpe_polyphony_manager");
    return false;
}

void MpePolyphonyManager::SendPacketToVoice(uint64_t v, const MidiEvent& e) {
    if (!CheckWritersArray("SendPacketToVoice")) return;
    Write(v, e);
}

void MpePolyphonyManager::WakeVoice(uint64_t v) {
    if (saverVoices_ && v < saverVoices_->size()) (*saverVoices_)[v].Wake();
}

void MpePolyphonyManager::TurnVoiceOff(uint64_t v, uint8_t velocity) {
    if (!CheckWritersArray("TurnVoiceOff")) return;
    // Skipping an inactive voice keeps activeVoices_ from being counted down twice for one note.
    if (v >= maxPolyphony_ || !voices_[v].active) return;
    Voice& r = voices_[v];
    if (velocity == 64)
        Write(v, NoteOnZero(r.channel, r.note));
    else
        Write(v, MidiEvent{MidiEvent::Pack(uint8_t(0x80 | r.channel), r.note, velocity), 0});
    r.active = false;
    // The release is stamped too, so among free voices the lowest age marks the one silent the
    // longest.
    r.age = ageCounter_++;
    // A note released before its held-back note-on was written must not start in the next block.
    r.heldBackFlag = false;
    --activeVoices_;
}

void MpePolyphonyManager::TurnVoiceOn(uint64_t v, const MidiEvent& e) {
    if (!CheckWritersArray("TurnVoiceOn")) return;
    if (v >= maxPolyphony_ || (e.Status() & 0xf0) != 0x90 || e.Data2() == 0) return;
    Voice& r = voices_[v];
    // FindVoice has already released the voice it returns; this keeps the count and the note-offs
    // right for a voice that still sounds.
    if (r.active) TurnVoiceOff(v, 64);
    r.active = true;
    r.age = ageCounter_++;
    r.note = e.Data1();
    r.channel = e.Status() & 0x0f;
    ++activeVoices_;

    bool wake = false;
    if (SaverHoldsPolyphony() && v < saverVoices_->size()) {
        CpuTimeSaverVoice& record = (*saverVoices_)[v];
        if (record.awake || record.forced) {
            // Restart the voice first; its note-on follows at the start of the next block.
            record.sleepRequest = true;
            r.heldBack = e;
            r.heldBackFlag = true;
            heldBackPending_ = true;
            return;
        }
        // A voice that is neither awake nor forced needs no restart: its note-on goes out now, and
        // the wake follows the write.
        wake = true;
    }
    Write(v, e);
    r.heldBack = MidiEvent{0, 0};
    if (wake) WakeVoice(v);
}

void MpePolyphonyManager::WriteDelayedNoteOns() {
    if (!CheckWritersArray("WriteDelayedNoteOns")) return;
    // Only a held-back note-on raises a flag: with none raised since the last pass that left
    // every flag down, no voice has one to write.
    if (!heldBackPending_) return;
    bool stillRaised = false;
    for (uint64_t v = 0; v < maxPolyphony_; ++v) {
        Voice& r = voices_[v];
        if (!r.active || !r.heldBackFlag) {
            stillRaised = stillRaised || r.heldBackFlag;
            continue;
        }
        // The restart was requested in an earlier block, so the note-on can go out now and the
        // voice is woken for it.
        Write(v, r.heldBack);
        r.heldBackFlag = false;
        if (saverVoices_ && saverVoices_->size() > v) (*saverVoices_)[v].Wake();
    }
    heldBackPending_ = stillRaised;
}

// Prefers the free voice that was released longest ago; with none free it takes the one whose note
// started first. With voice 0 sounding at age 1 and voices 1 and 2 free at ages 7 and 4, voice 2
// is chosen. Equal ages go to the lower index.
uint64_t MpePolyphonyManager::GeneralChoice() const {
    const uint64_t p = polyphony_;
    if (activeVoices_ < p) {
        uint64_t best = kNone;
        for (uint64_t v = 0; v < p; ++v)
            if (!voices_[v].active && (best == kNone || voices_[v].age < voices_[best].age)) best = v;
        if (best != kNone) return best;
    }
    uint64_t best = 0;
    for (uint64_t v = 1; v < p; ++v)
        if (voices_[v].age < voices_[best].age) best = v;
    return best;
}

// Returns a voice below polyphony_ that is ready for a new note. A voice keeps its note and
// channel after release, so the searches by key also find silent voices that played that key last.
uint64_t MpePolyphonyManager::FindVoice(uint8_t note, uint8_t channel) {
    const uint64_t p = polyphony_;
    uint64_t chosen = kNone;
    if (voiceMode_ == 3) {
        // Takes the first free voice from the turn position on. With 4 voices, a start of 2 and
        // voice 2 sounding, voice 3 is chosen and the next search starts at 0.
        const uint64_t start = roundRobin_ % p;
        for (uint64_t i = 0; i < p; ++i) {
            const uint64_t v = (start + i) % p;
            if (!voices_[v].active) {
                chosen = v;
                roundRobin_ = (v + 1) % p;
                break;
            }
        }
        if (chosen == kNone) {
            // With every voice sounding, the turn position itself is taken over, and the turn
            // still moves on so the next note takes another voice.
            chosen = start;
            roundRobin_ = (start + 1) % p;
        }
    } else if (voiceMode_ == 5) {
        uint64_t first = kNone, last = kNone, matches = 0;
        for (uint64_t v = 0; v < p; ++v) {
            if (voices_[v].note == note && voices_[v].channel == channel) {
                if (first == kNone) first = v;
                last = v;
                ++matches;
            }
        }
        // One key may hold two voices here. Only when two already carry it is one reused; before
        // that, the second strike gets a voice through GeneralChoice and the first rings on.
        if (matches >= 2) {
            if (activeVoices_ >= p) {
                chosen = first;
            } else {
                const Voice& a = voices_[first];
                const Voice& b = voices_[last];
                // Of two in the same state the older goes; otherwise the silent one is used, so
                // the sounding one is left alone.
                if (a.active == b.active)
                    chosen = a.age < b.age ? first : last;
                else
                    chosen = a.active ? last : first;
            }
        } else {
            chosen = GeneralChoice();
        }
    } else {
        // A repeated key goes back to the voice that last played it, instead of sounding on two
        // voices.
        for (uint64_t v = 0; v < p; ++v) {
            if (voices_[v].note == note && voices_[v].channel == channel) {
                chosen = v;
                break;
            }
        }
        if (chosen == kNone) chosen = GeneralChoice();
    }
    // The note-off for the old note must be written before the caller writes the new note-on.
    if (voices_[chosen].active) TurnVoiceOff(chosen, 64);
    return chosen;
}

// --- Monophonic note memory ---------------------------------------------------------------

void MpePolyphonyManager::SortMono(uint8_t note, uint8_t channel) {
    // The list rises by note. Mode 1 plays from its top end, mode 2 from its bottom end.
    const bool highest = voiceMode_ == 1;
    auto less = [&](const MonoNote& a, const MonoNote& b) {
        if (a.note != b.note) return a.note < b.note;
        if (a.note == note) {
            const bool aNew = a.channel == channel, bNew = b.channel == channel;
            // The same note struck on a second channel sorts away from the playing end, so the one
            // already held keeps the voice. In mode 1, note 60 held on channel 0 and struck on
            // channel 1 gives the order 1, 0.
            if (aNew != bNew) return highest ? aNew : bNew;
        }
        return a.channel < b.channel;
    };
    // Insertion sort: at most 16 entries, in place.
    for (uint64_t i = 1; i < monoLength_; ++i) {
        const MonoNote item = mono_[i];
        uint64_t j = i;
        while (j > 0 && less(item, mono_[j - 1])) {
            mono_[j] = mono_[j - 1];
            --j;
        }
        mono_[j] = item;
    }
}

// Once the list is full, a note must displace another or stay out. Returns whether the note is in
// the list.
bool MpePolyphonyManager::InsertMonoNote(uint8_t note, uint8_t channel, uint32_t extra) {
    if (monoLength_ < kMonoNotes) {
        mono_[monoLength_++] = MonoNote{true, note, channel, extra};
        SortMono(note, channel);
        return true;
    }
    for (uint64_t i = 0; i < monoLength_; ++i) {
        if (mono_[i].note == note) {
            mono_[i].channel = channel;
            return true;
        }
    }
    // In mode 1 the lowest note is the last that would ever get its turn, so it gives way to a
    // higher one.
    if (voiceMode_ == 1 && note > mono_[0].note) {
        mono_[0] = MonoNote{true, note, channel, extra};
        SortMono(note, channel);
        return true;
    }
    // The mirror case: in mode 2 the highest note gives way to a lower one.
    if (voiceMode_ == 2 && note < mono_[monoLength_ - 1].note) {
        mono_[monoLength_ - 1] = MonoNote{true, note, channel, extra};
        SortMono(note, channel);
        return true;
    }
    return false;
}

void MpePolyphonyManager::HandleNoteOnMono(const MidiEvent& e) {
    if (!CheckWritersArray("HandleNoteOnMono")) return;
    const uint8_t note = e.Data1();
    const uint8_t channel = e.Status() & 0x0f;
    const bool wakeVoice0 = saverVoices_ && !saverVoices_->empty();

    if (!MonoSortedMode()) {
        const MonoNote& current = mono_[monoCurrent_];
        if (current.active) Write(0, NoteOnZero(current.channel, current.note));
        // The memory is a ring: each strike takes the next slot, and once all are used the oldest
        // entry is overwritten. The note left behind stays active, so it can sound again.
        monoCurrent_ = (monoCurrent_ + 1) % kMonoNotes;
        mono_[monoCurrent_] = MonoNote{true, note, channel, e.extra};
        Write(0, e);
        lastVelocity_ = e.Data2();
        if (wakeVoice0) (*saverVoices_)[0].Wake();
        return;
    }

    const bool hadCurrent = monoLength_ > 0;
    // Copied before the insertion, because sorting moves the entries and the note-off below needs
    // the old channel and note.
    const MonoNote previous = hadCurrent ? mono_[monoCurrent_] : MonoNote{};
    InsertMonoNote(note, channel, e.extra);
    lastVelocity_ = e.Data2();
    if (monoLength_ == 0) return;
    monoCurrent_ = MonoSortedCurrent();
    // The voice plays the current entry only: a note that does not take over stays silent until
    // the notes ahead of it are released, so it can never be left sounding.
    const MonoNote& now = mono_[monoCurrent_];
    if (now.note != note || now.channel != channel) return;
    if (hadCurrent) Write(0, NoteOnZero(previous.channel, previous.note));
    Write(0, e);
    if (wakeVoice0) (*saverVoices_)[0].Wake();
}

void MpePolyphonyManager::HandleNoteOffMono(const MidiEvent& e) {
    if (!CheckWritersArray("HandleNoteOffMono")) return;
    const uint8_t note = e.Data1();
    const uint8_t channel = e.Status() & 0x0f;

    if (!MonoSortedMode()) {
        MonoNote& current = mono_[monoCurrent_];
        if (current.active && current.note == note && current.channel == channel) {
            Write(0, e);
            current.active = false;
            // Walks back through the ring to the latest key still held. With 60, 64 and 67 struck
            // in that order, letting go of 67 brings back 64.
            for (uint64_t k = 1; k < kMonoNotes; ++k) {
                // Adding kMonoNotes first keeps the unsigned subtraction from wrapping below zero:
                // from slot 0, one step back is the last slot.
                const uint64_t i = (monoCurrent_ + kMonoNotes - k) % kMonoNotes;
                const MonoNote& back = mono_[i];
                if (!back.active) continue;
                // The entries store no velocity, so a returning note takes that of the latest
                // strike.
                Write(0, MidiEvent{MidiEvent::Pack(uint8_t(0x90 | back.channel), back.note, lastVelocity_), back.extra});
                monoCurrent_ = i;
                break;
            }
        } else {
            // A key that is not the current one is already silent; it is only forgotten, so that
            // it cannot come back later.
            for (MonoNote& m : mono_)
                if (m.active && m.note == note && m.channel == channel) m.active = false;
        }
        return;
    }

    if (monoLength_ == 0) return;
    const MonoNote& current = mono_[monoCurrent_];
    // Worked out before the list is compacted, since current refers to a slot that the loop below
    // may overwrite.
    const bool wasCurrent = current.note == note && current.channel == channel;
    if (wasCurrent) Write(0, e);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < monoLength_; ++i)
        if (!(mono_[i].note == note && mono_[i].channel == channel)) mono_[kept++] = mono_[i];
    // Slots past the end must read as inactive: once the list is empty, slot 0 is still looked at
    // as the current note.
    for (uint64_t i = kept; i < monoLength_; ++i) mono_[i].active = false;
    monoLength_ = kept;
    if (monoLength_ == 0) {
        monoCurrent_ = 0;
        return;
    }
    // Removing entries shifts the list; the current entry stays the last (first) one.
    monoCurrent_ = MonoSortedCurrent();
    if (wasCurrent) {
        const MonoNote& next = mono_[monoCurrent_];
        Write(0, MidiEvent{MidiEvent::Pack(uint8_t(0x90 | next.channel), next.note, lastVelocity_), next.extra});
    }
}

// --- Block process --------------------------------------------------------------------------

void MpePolyphonyManager::SilenceAll(bool clearOutputs) {
    allVoicesOff_ = false;
    // Runs to the maximum, not to polyphony_, because a lowered polyphony may leave voices
    // sounding above the new limit.
    for (uint64_t v = 0; v < maxPolyphony_; ++v)
        if (voices_[v].active) TurnVoiceOff(v, 64);
    const MonoNote& current = mono_[monoCurrent_];
    if (current.active) Write(0, NoteOnZero(current.channel, current.note));
    for (MonoNote& m : mono_) m.active = false;
    roundRobin_ = 0;
    monoCurrent_ = 0;
    monoLength_ = 0;
    // After a reset the voices start silent, without note-offs, and owe nothing.
    if (clearOutputs) {
        // This also drops the note-offs just written above; TurnVoiceOff was still needed to bring
        // the voice records and the count back to rest.
        for (uint64_t v = 0; v < maxPolyphony_; ++v) writers_[v]->count = 0;
        carry_.Clear();
    }
}

void MpePolyphonyManager::Route(const MidiEvent& e) {
    const uint8_t type = e.Status() & 0xf0;
    const uint8_t channel = e.Status() & 0x0f;
    const uint8_t note = e.Data1();
    const uint64_t p = polyphony_;

    // From here on, a note-on of velocity 0 is handled as a note-off.
    if (type == 0x90 && e.Data2() != 0) {
        if (p == 1)
            HandleNoteOnMono(e);
        else
            TurnVoiceOn(FindVoice(note, channel), e);
        return;
    }
    if (type == 0x80 || type == 0x90) {
        if (p == 1) {
            HandleNoteOffMono(e);
            return;
        }
        const uint8_t velocity = type == 0x80 ? e.Data2() : 64;
        // Does not stop at the first match, since mode 5 can have the same key sounding on two
        // voices.
        for (uint64_t v = 0; v < p; ++v) {
            const Voice& r = voices_[v];
            if (r.active && r.note == note && r.channel == channel) TurnVoiceOff(v, velocity);
        }
        return;
    }
    if (type == 0xa0) {
        if (p == 1) {
            const MonoNote& current = mono_[monoCurrent_];
            if (current.active && current.channel == channel) SendPacketToVoice(0, e);
        } else {
            for (uint64_t v = 0; v < p; ++v)
                if (voices_[v].active && voices_[v].note == note) SendPacketToVoice(v, e);
        }
        return;
    }
    // Bends, controllers and channel pressure go to silent voices as well, so a voice already has
    // its channel's values when its note starts.
    for (uint64_t v = 0; v < p; ++v) SendPacketToVoice(v, e);
}

// Only the manager writes its outputs, and only through Write, which marks them: an unmarked output
// still holds the zero events of its last clear, so a block without MIDI touches none of them.
void MpePolyphonyManager::ClearOutputs() {
    if (!shortcutClearWritten) {
        for (uint64_t v = 0; v < maxPolyphony_; ++v) outputs[v].Clear();
    } else {
        // Visits the set bits only, lowest first, as bits & (bits - 1) removes the lowest one. A
        // word of binary 101 clears outputs 0 and 2 of that word.
        for (size_t w = 0; w < kWrittenWords; ++w)
            for (uint64_t bits = written_[w]; bits != 0; bits &= bits - 1)
                outputs[w * kWordBits + size_t(__builtin_ctzll(bits))].Clear();
    }
    for (uint64_t& w : written_) w = 0;
}

void MpePolyphonyManager::Process(size_t) {
    // Read before ClearChanged takes the flag down; SilenceAll needs it further on.
    const bool changed = changed_;
    ClearChanged();
    ClearOutputs();
    inProcess_ = true;
    // What earlier blocks owed the voices goes out first, in order.
    if (!carry_.Empty()) {
        for (uint64_t v = 0; v < maxPolyphony_; ++v)
            if (carry_.Waiting(size_t(v)) != 0) MarkWritten(v);
        carry_.Deliver([this](size_t v) -> OutputMidi& { return *writers_[v]; });
    }
    // Must come before Route: a note-on held back in this block has to wait for the next one,
    // after its voice has restarted.
    WriteDelayedNoteOns();
    // Comes before the new events, so they find free voices and an empty note memory, and their
    // note-ons are not wiped by a reset.
    if (allVoicesOff_ || changed) SilenceAll(changed);
    const OutputMidi& events = in.Events();
    const size_t count = size_t(std::min<uint64_t>(events.count, kMaxMidi));
    for (size_t i = 0; i < count; ++i) Route(events.events[i]);
    inProcess_ = false;
}

}  // namespace qc4
