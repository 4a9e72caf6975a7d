#include "modules/filters/eq_filter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("EqFilter2Ch", QuorvelanderModules::EqFilter);

namespace QuorvelanderModules {

void EqFilter::FillIO() {
    qc4::EqFilter<2>& d = dsp_;
    DeclareLinearCVInputWithDefault(&d.cutoff, "inCutoff", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&d.q, "inQ", -3.321928f, 5.643856f, -0.5f);
    DeclareQuadraticCVInputWithDefault(&d.gain, "inGain", -4.982892f, 4.982892f, 0.0f);
    // The panel's switch runs low shelf, peaking, high shelf from left to right.
    DeclareListCVInput(&d.filterType, "inFilterType",
                       {float(qc4::eqfilter::kLowShelf), float(qc4::eqfilter::kPeaking),
                        float(qc4::eqfilter::kHighShelf)});
    DeclareLed(&d.lowShelfLed, "outFilterTypeLowShelfLed");
    DeclareLed(&d.highShelfLed, "outFilterTypeHighShelfLed");
    DeclareLed(&d.peakingLed, "outFilterTypePeakingLed");
    DeclareAudioInput(&d.fm, "inFM");
    DeclareAudioInputArray(d.in, "inAudio");
    DeclareLinearCVInputWithDefault(&d.outputGain, "inOutputGain", -3.321928f, 3.321928f, 0.0f);
    DeclareAudioOutputArray(d.out, "outAudio");
    // A quarter of the FM signal: 4 V then moves the cutoff by its full depth.
    SetInputValue("inFM", 1.25f);
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outAudio1", "outAudio2");
}

}  // namespace QuorvelanderModules
