#include "modules/shapers/wavewrapper.h"

#include "modules/catalogue.h"
#include "modules/shapers/stereo_shaper_io.h"

QV_MODULE_CLASS("Wavewrapper2Ch", QuorvelanderModules::Wavewrapper);

namespace QuorvelanderModules {

void Wavewrapper::FillIO() {
    dsp_.SetWrapStep(dsp_.inMode.value);
    // The wrap knob starts at its default: a wrap factor of 1.
    dsp_.inWrap.value = 1.0f;
    DeclareListCVInput(&dsp_.inMode, "inMode", {0.0f, 1.0f});
    DeclareLinearCVInputWithDefault(&dsp_.inWrap, "inWrap", 0.0f, 10.0f, 1.0f);
    // 1 kHz to 20 kHz.
    DeclareLinearCVInput(&dsp_.inTone, "inTone", 1.9344244f, 6.2563524f);
    DeclareLinearCVInputWithDefault(&dsp_.inBias, "inBias", -5.0f, 5.0f, 0.0f);
    DeclareStereoShaperIO(*this, dsp_, dsp_.outModeLed, "outModeLed");
}

}  // namespace QuorvelanderModules
