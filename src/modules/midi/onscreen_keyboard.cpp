/*
 * Fixes the keyboard's base octave at construction, then exposes its keys, octave buttons and LEDs
 * to the panel and its notes as one MIDI output.
 */
#include "modules/midi/onscreen_keyboard.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

OnScreenSmallKeyboard::OnScreenSmallKeyboard(Quorvelander::SynthState* state) : SettlingModuleWrapper(state) {
    // With no octave shift the keys span notes 48 to 71.
    dsp_.SetBaseOctave(-1);
}

void OnScreenSmallKeyboard::FillIO() {
    // The lambda makes each key a manual input, the same kind as the octave buttons.
    DeclareIOArray(dsp_.keys, "inNoteSwitch",
                   [this](qc4::InputVar* v, const char* name) { DeclareManualCVInput(v, name); });
    DeclareManualCVInput(&dsp_.octaveDown, "inOctaveDown");
    DeclareManualCVInput(&dsp_.octaveUp, "inOctaveUp");
    DeclareLedArray(dsp_.octaveLeds, "outOctaveLed");
    DeclareMidiOutput(&dsp_.outMidi, "outMidi");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("OnScreenSmallKeyboard", QuorvelanderModules::OnScreenSmallKeyboard);
