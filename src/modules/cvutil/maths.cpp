/*
 * Connects four small arithmetic DSPs to their named inputs and outputs. Bias and Scale pair a
 * name table with an output array by index, Compare relies on consecutive output indices, and
 * ADivBByC also presets the modulation amount of two inputs after declaring them.
 */
#include "modules/cvutil/maths.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

namespace {
constexpr float kUnityAmount = 5.0f;
}  // namespace

void ADivBByC::FillIO() {
    DeclareLinearCVInputWithDefault(&dsp_.inA, "inA", -10.0f, 10.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inB, "inB", -10.0f, 10.0f, 0.0f);
    // Unlike A and B, C takes no negative knob values and starts at the middle of its range.
    DeclareLinearCVInputWithDefault(&dsp_.inC, "inC", 0.0f, 10.0f, 5.0f);
    DeclareCVOutput(&dsp_.result, "outResult");
    DeclareCVOutput(&dsp_.bLowerThanA, "outBLowerThanA");
    DeclareCVOutput(&dsp_.divZero, "outDivZero");
    // A cable into A or B carries its voltage one to one.
    for (const char* name : {"inA", "inB"})
        if (Quorvelander::CVInputDesc* input = FindCVInput(name)) input->SetModulationAmount(0, kUnityAmount);
}

void Bias::FillIO() {
    DeclareAudioInput(&dsp_.signal, "inSignal");
    // Position is the only link between name and signal: outputs[0] becomes outMinus5 and
    // outputs[5] outPlus1. Reordering the names without the DSP's outputs would swap signals under
    // saved cables.
    const char* names[] = {"outMinus5", "outMinus2", "outMinus1", "outPlus5", "outPlus2", "outPlus1"};
    for (size_t k = 0; k < 6; ++k) DeclareAudioOutput(&dsp_.outputs[k], names[k]);
}

void Scale::FillIO() {
    DeclareAudioInput(&dsp_.signal, "inSignal");
    // Paired by index as in Bias, so outputs[3] is outMult10; the count of 6 in the loop has to
    // match the table.
    const char* names[] = {"outDiv10", "outDiv5", "outDiv2", "outMult10", "outMult5", "outMult2"};
    for (size_t k = 0; k < 6; ++k) DeclareAudioOutput(&dsp_.outputs[k], names[k]);
}

void Compare::FillIO() {
    using C = qc4::Compare;
    DeclareAudioInputArray(dsp_.signals, "inSignal");
    // Names count from 1 and indices from 0: c = 2 declares outputs[kCompare1 + 2] as outCompare3.
    // This needs the three comparison indices to be consecutive.
    for (size_t c = 0; c < 3; ++c)
        DeclareAudioOutput(&dsp_.outputs[C::kCompare1 + c], ("outCompare" + std::to_string(c + 1)).c_str());
    DeclareLedArray(dsp_.leds, "outCompareLed");
    DeclareAudioOutput(&dsp_.outputs[C::kMin], "outMin");
    DeclareAudioOutput(&dsp_.outputs[C::kLowMid], "outLowMid");
    DeclareAudioOutput(&dsp_.outputs[C::kHighMid], "outHighMid");
    DeclareAudioOutput(&dsp_.outputs[C::kMax], "outMax");
    DeclareAudioOutput(&dsp_.outputs[C::kDelta], "outDelta");
    SetupMultiChannelArray(dsp_.signals);
    // Two overlapping pairs, 1 with 2 and 2 with 3, chain the three comparison outputs together;
    // minimum, middles, maximum and delta are left out of the chain.
    SetupMultiChannel(&dsp_.outputs[C::kCompare1], &dsp_.outputs[C::kCompare2]);
    SetupMultiChannel(&dsp_.outputs[C::kCompare2], &dsp_.outputs[C::kCompare3]);
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("ADivBByC", QuorvelanderModules::ADivBByC);
QV_MODULE_CLASS("Bias", QuorvelanderModules::Bias);
QV_MODULE_CLASS("Scale", QuorvelanderModules::Scale);
QV_MODULE_CLASS("Compare", QuorvelanderModules::Compare);
