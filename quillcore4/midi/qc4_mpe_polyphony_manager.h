// Distributes the clean MIDI stream over the voices: every note-on to one voice chosen by the
// voice mode, note-offs and key pressure after their note, everything else to every voice. With
// one voice it runs a monophonic note memory instead. Works with the CPU-time saver: a sleeping
// voice is woken for its note, an awake one is restarted and gets its note-on a block later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quillcore4/midi/qc4_midi_carry.h"
#include "quillcore4/qc4_cpu_time_saver.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MpePolyphonyManager : public ModuleBase, public MidiSettingsConsumer {
public:
    struct Voice {
        bool active = false;
        uint64_t age = 0;   // age counter at the last turn-on or turn-off; smaller = earlier
        uint8_t note = 0;
        uint8_t channel = 0;
        MidiEvent heldBack = {0, 0};
        bool heldBackFlag = false;
    };
    struct MonoNote {
        bool active = false;
        uint8_t note = 0;
        uint8_t channel = 0;
        uint32_t extra = 0;   // the note-on's pitch offset
    };

    static constexpr size_t kMonoNotes = 16;

    // A maximum outside 1 ... kMaxPolyphony is reported and clamped.
    explicit MpePolyphonyManager(float sampleRate, uint64_t maxPolyphony = kMaxPolyphony);

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void SetMidiSettings(const MidiSettings& settings) override;
    void SetCpuSaverVoiceList(std::vector<CpuTimeSaverVoice>* list) { saverVoices_ = list; }

    /// Events the voice outputs can owe beyond their kMaxMidi a block: a mono voice owes two for
    /// each note-on of a chord, so a burst of every key of every channel struck at once waits
    /// here whole, besides what the other voices owe meanwhile.
    static constexpr size_t kCarriedEvents = 8192;

    void Process(size_t n);
    // True when Process now would change nothing: no events in or waiting, every output cleared
    // already, no reset, voice-mode change or held-back note-on due.
    bool StepChangesNothing() const {
        if (changed() || allVoicesOff_ || heldBackPending_ || in.Count() != 0 || !carry_.Empty()) return false;
        for (uint64_t w : written_)
            if (w != 0) return false;
        return true;
    }

    // Voice operations; they write only while Process runs.
    void TurnVoiceOff(uint64_t v, uint8_t velocity);
    void TurnVoiceOn(uint64_t v, const MidiEvent& e);
    void WriteDelayedNoteOns();
    uint64_t FindVoice(uint8_t note, uint8_t channel);
    void HandleNoteOnMono(const MidiEvent& e);
    void HandleNoteOffMono(const MidiEvent& e);

    uint64_t GetPolyphony() const { return polyphony_; }
    uint32_t GetVoiceMode() const { return voiceMode_; }
    uint64_t GetMaxPolyphony() const { return maxPolyphony_; }
    uint64_t GetActiveVoiceCount() const { return activeVoices_; }
    const Voice& GetVoiceRecord(size_t v) const { return voices_[v]; }
    const MonoNote& GetMonoNote(size_t i) const { return mono_[i]; }
    uint64_t GetMonoCurrentIndex() const { return monoCurrent_; }
    uint64_t GetMonoListLength() const { return monoLength_; }
    uint64_t GetRoundRobinIndex() const { return roundRobin_; }
    /// Events waiting for room in the voice outputs of a later block.
    size_t CarriedCount() const { return carry_.Count(); }

    InputMidi in;
    OutputMidi outputs[kMaxPolyphony];
    // Off: every voice's output is cleared each block, written or not (for tests).
    bool shortcutClearWritten = true;

private:
    static constexpr size_t kWordBits = 64;
    static constexpr size_t kWrittenWords = (kMaxPolyphony + kWordBits - 1) / kWordBits;

    bool CheckWritersArray(const char* caller) const;
    void Write(uint64_t v, const MidiEvent& e) {
        MarkWritten(v);
        carry_.Put(size_t(v), *writers_[v], e);
    }
    void MarkWritten(uint64_t v) { written_[v / kWordBits] |= uint64_t(1) << (v % kWordBits); }
    void ClearOutputs();
    void SendPacketToVoice(uint64_t v, const MidiEvent& e);
    void Route(const MidiEvent& e);
    void SilenceAll(bool clearOutputs);
    uint64_t GeneralChoice() const;
    bool SaverHoldsPolyphony() const { return saverVoices_ && saverVoices_->size() == polyphony_; }
    void WakeVoice(uint64_t v);
    bool MonoSortedMode() const { return voiceMode_ == 1 || voiceMode_ == 2; }
    bool InsertMonoNote(uint8_t note, uint8_t channel, uint32_t extra);
    void SortMono(uint8_t note, uint8_t channel);
    uint64_t MonoSortedCurrent() const { return voiceMode_ == 1 ? monoLength_ - 1 : 0; }

    std::vector<CpuTimeSaverVoice>* saverVoices_ = nullptr;
    OutputMidi* writers_[kMaxPolyphony] = {};
    uint64_t written_[kWrittenWords] = {};   // voices whose output may hold events; the rest hold none
    bool inProcess_ = false;
    uint64_t polyphony_ = 16;
    uint32_t voiceMode_ = 4;
    uint64_t maxPolyphony_;
    uint64_t activeVoices_ = 0;
    uint64_t roundRobin_ = 0;
    uint64_t ageCounter_ = 1;
    Voice voices_[kMaxPolyphony];
    bool heldBackPending_ = false;   // some voice may have its held-back flag raised
    bool allVoicesOff_ = false;
    MonoNote mono_[kMonoNotes];
    uint64_t monoCurrent_ = 0;
    uint64_t monoLength_ = 0;
    uint8_t lastVelocity_ = 0;
    MidiCarry<kCarriedEvents> carry_;   // lane v: voice v's events that found its output full
};

}  // namespace qc4
