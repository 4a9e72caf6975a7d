// The two-octave keyboard played with the mouse; its MIDI joins the host's.
#pragma once

#include "core/module.h"
#include "quillcore4/midi/qc4_onscreen_keyboard.h"

namespace QuorvelanderModules {

class OnScreenSmallKeyboard : public Quorvelander::ModuleWrapper<qc4::OnScreenSmallKeyboard> {
public:
    explicit OnScreenSmallKeyboard(Quorvelander::SynthState* state);

    void FillIO() override;
    // Keys are not read while asleep, but resets and channel changes still end sounding notes.
    void ProcessAsleep(size_t) override { dsp_.EmitNoteChanges(); }
};

}  // namespace QuorvelanderModules
