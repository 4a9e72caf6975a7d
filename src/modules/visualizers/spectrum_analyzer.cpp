/*
 * Sets up a stereo capture that falls back to the synth's output, along with inputs that hold
 * display settings. The constructor gives the start values and names the pair to tap, FillIO
 * declares the inputs, and ConvertUserValues adapts older stored values. The work on each block is
 * left to the base class and the DSP object.
 */
#include "modules/visualizers/spectrum_analyzer.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

SpectrumAnalyzer::SpectrumAnalyzer(Quorvelander::SynthState* state) : AutoConnectToOutputModule(state) {
    leftInput = &dsp_.inLeft;
    rightInput = &dsp_.inRight;
    dsp_.inFFTOrder.value = 1.0f;
    dsp_.inGraphType.value = 2.0f;
    dsp_.inDisplayType.value = 1.0f;
    dsp_.inAutoRange.value = 10.0f;
    dsp_.inWindowType.value = 1.0f;
    dsp_.inDecay.value = 10.0f;
}

// Changes a copy and leaves the argument alone. In version 1 data a stored 0.3 becomes 10, while
// 0, a negative value, an empty list or a missing key stays as it is. The key must match the name
// FillIO declares.
Quorvelander::Module::UserValues SpectrumAnalyzer::ConvertUserValues(const UserValues& old) {
    UserValues converted = old;
    if (old.typeVersion == 1) {
        auto it = converted.cvInputs.find("inRunStop");
        if (it != converted.cvInputs.end() && !it->second.empty() && it->second[0] > 0.0f) it->second[0] = 10.0f;
    }
    return converted;
}

void SpectrumAnalyzer::FillIO() {
    DeclareAudioInput(&dsp_.inLeft, "inSignalLeft");
    DeclareAudioInput(&dsp_.inRight, "inSignalRight");
    DeclareLinearCVInputWithDefault(&dsp_.inHorizontalFreq, "inHorizontalFreq", 0.0f, 1.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inVerticalAmp, "inVerticalAmp", 0.0f, 1.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inVerticalFreq, "inVerticalFreq", 0.0f, 1.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inHorizontalAmp, "inHorizontalAmp", 0.0f, 1.0f, 0.0f);
    DeclareListCVInput(&dsp_.inFFTOrder, "inFFTOrder", {0, 1, 2, 3});
    DeclareListCVInput(&dsp_.inFFTAverage, "inFFTAverage", {0, 1, 2, 3, 4, 5, 6, 7});
    // The list gives the order of the steps, not of the values: the second step is 2 and the third
    // 1. Sorting it would change what those steps select.
    DeclareListCVInputWithDefault(&dsp_.inWindowType, "inWindowType", {0, 2, 1, 3}, 1.0f);
    DeclareListCVInput(&dsp_.inFreqAxisType, "inFreqAxisType", {0, 1, 2});
    DeclareListCVInput(&dsp_.inGraphType, "inGraphType", {0, 2, 1});
    DeclareListCVInput(&dsp_.inHorizontalZoomFreq, "inHorizontalZoomFreq", {0, 1, 2, 3});
    DeclareListCVInput(&dsp_.inVerticalZoomAmp, "inVerticalZoomAmp", {0, 1, 2});
    DeclareListCVInput(&dsp_.inHorizontalZoomAmp, "inHorizontalZoomAmp", {0, 1, 2});
    DeclareListCVInput(&dsp_.inVerticalZoomFreq, "inVerticalZoomFreq", {0, 1, 2, 3});
    DeclareSwitchCVInput(&dsp_.inMaxCurve, "inMaxCurve");
    DeclareSwitchCVInput(&dsp_.inDecay, "inDecay");
    DeclareSwitchCVInput(&dsp_.inRunStop, "inRunStop");
    DeclareSwitchCVInput(&dsp_.inAutoRange, "inAutoRange");
    DeclareListCVInput(&dsp_.inDisplayType, "inDisplayType", {0, 1, 2});
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("SpectrumAnalyzer", QuorvelanderModules::SpectrumAnalyzer);
