// The two-octave keyboard played with the mouse; its MIDI joins the host's.
#pragma once

#include "core/module.h"
#include "quillcore4/midi/qc4_onscreen_keyboard.h"

namespace QuorvelanderModules {

class OnScreenSmallKeyboard : public Quorvelander::SettlingModuleWrapper<qc4::OnScreenSmallKeyboard> {
public:
    explicit OnScreenSmallKeyboard(Quorvelander::SynthState* state);

    void FillIO() override;
    // Message thread, for the panel's octave LEDs: the shift the next key press plays at, which
    // the engine then looks at even while the keyboard is out of the visited list.
    void SetOctaveShift(int32_t shift) {
        dsp_.SetOctaveShift(shift);
        NoteStepSettingWritten();
    }
    // Keys are not read while asleep, but resets and channel changes still end sounding notes.
    void ProcessAsleep(size_t) override { dsp_.EmitNoteChanges(); }
};

}  // namespace QuorvelanderModules
