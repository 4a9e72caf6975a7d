// Keyboards played from a panel: key inputs set by momentary buttons on the message thread,
// turned into note messages once per engine block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Keeps the notes the keys want and sends the difference to what was sent before.
class OnScreenKeyboardBase : public ModuleBase, public MidiSettingsConsumer {
public:
    explicit OnScreenKeyboardBase(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void SetMidiSettings(const MidiSettings& settings) override;
    void EmitNoteChanges();

    uint8_t GetChannel() const { return channel_; }

    OutputMidi outMidi;

protected:
    uint8_t sent_[128] = {};     // velocity last sent per note, 0 = off
    uint8_t wanted_[128] = {};   // velocity the keys ask for, 0 = off
    bool notesDirty_ = true;     // wanted_ may differ from sent_: raise it with every write to either
    uint8_t channel_ = 0;
    bool channelChange_ = false;
    uint8_t oldChannel_ = 0;
};

class OnScreenSmallKeyboard : public OnScreenKeyboardBase {
public:
    static constexpr size_t kKeys = 24;
    static constexpr size_t kOctaveLeds = 7;

    explicit OnScreenSmallKeyboard(float sampleRate);

    void Process(size_t n);
    // True when Process now would change nothing: nobody touched the keyboard, the LEDs show the
    // shift, and the MIDI output is empty already.
    bool StepChangesNothing() const {
        return skipUntouched && outMidi.count == 0 && outMidi.link == &outMidi && Untouched(GetOctaveShift());
    }

    // Lets a block nobody touched only empty the MIDI output. Off only in tests that compare
    // against full processing.
    bool skipUntouched = true;

    // Written by the panel's octave LEDs on the message thread; read once per block.
    void SetOctaveShift(int32_t shift) { octaveShift_.store(shift, std::memory_order_relaxed); }
    int32_t GetOctaveShift() const { return octaveShift_.load(std::memory_order_relaxed); }
    void SetBaseOctave(int32_t octave) { baseOctave_ = octave; }
    int32_t GetBaseOctave() const { return baseOctave_; }

    // Note number of key i played at octave shift o.
    int NoteFor(size_t key, int32_t octave) const;

    struct KeyInput : InputVar {
        KeyInput() : InputVar(nullptr, 0.0f) {}
    };
    KeyInput keys[kKeys];
    InputVar octaveDown{this, 0.0f};
    InputVar octaveUp{this, 0.0f};
    OutputLed octaveLeds[kOctaveLeds];

private:
    // True when a block with nothing to read, no notes to send and every LED showing shift would
    // change nothing but the MIDI output's count.
    bool Untouched(int32_t shift) const;

    std::atomic<int32_t> octaveShift_{0};
    int32_t keyOctave_[kKeys] = {};
    int32_t baseOctave_ = 0;
};

}  // namespace qc4
