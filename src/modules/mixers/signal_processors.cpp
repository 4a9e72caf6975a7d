/*
 * Declares the I/O of the mid/side converter and the panner and binds four type names to module
 * classes. The crossfader is a template whose FillIO lives in the header, so here it only gets its
 * sizes: two channels of four inputs.
 */
#include "modules/mixers/signal_processors.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void MidSide::FillIO() {
    DeclareAudioInput(&dsp_.input1, "inAudio1");
    DeclareAudioInput(&dsp_.input2, "inAudio2");
    DeclareAudioOutput(&dsp_.output1, "outAudio1");
    DeclareAudioOutput(&dsp_.output2, "outAudio2");
    SetupMultiChannel(&dsp_.input1, &dsp_.input2);
    SetupMultiChannel(&dsp_.output1, &dsp_.output2);
}

void Panner::FillIO() {
    DeclareSCurveCVInputWithDefault(&dsp_.pan, "inPan", -5.0f, 5.0f, 0.0f);
    DeclareListCVInput(&dsp_.curve, "inPanCurve", {0.0f, 1.0f, 2.0f});
    DeclareLedArray(dsp_.curveLeds, "outPanCurveLed");
    // SetInputValue below addresses this input by its name, so the two strings must stay equal.
    DeclareAudioInput(&dsp_.modulation, "inAudioModulation");
    DeclareAudioInput(&dsp_.signal, "inAudio");
    DeclareAudioOutput(&dsp_.output1, "outAudio1");
    DeclareAudioOutput(&dsp_.output2, "outAudio2");
    // The modulation input acts at a fifth of unity until its knob says otherwise.
    SetInputValue("inAudioModulation", 1.0f);
    // Only the outputs form a pair: the panner spreads one signal over two channels.
    SetupMultiChannel(&dsp_.output1, &dsp_.output2);
}

}  // namespace QuorvelanderModules

namespace {
using Crossfader2Ch = QuorvelanderModules::Crossfader<2, 4>;
}  // namespace

// Both names get the same class, so a change to MidSide::FillIO reaches both directions.
QV_MODULE_CLASS("LeftRightToMidSide", QuorvelanderModules::MidSide);
QV_MODULE_CLASS("MidSideToLeftRight", QuorvelanderModules::MidSide);
QV_MODULE_CLASS("Panner", QuorvelanderModules::Panner);
QV_MODULE_CLASS("Crossfader2Ch", Crossfader2Ch);
