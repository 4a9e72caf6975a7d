/*
 * Binds the wavefolder's type name and declares its own four controls, then leaves the rest of the
 * I/O to the helper shared with the wavewrapper.
 */
#include "modules/shapers/wavefolder.h"

#include "modules/catalogue.h"
#include "modules/shapers/stereo_shaper_io.h"

QV_MODULE_CLASS("Wavefolder2Ch", QuorvelanderModules::Wavefolder);

namespace QuorvelanderModules {

void Wavefolder::FillIO() {
    // The fold knob starts at its default: a fold factor of 1.
    dsp_.inFold.value = 0.5f;
    DeclareListCVInput(&dsp_.inTopology, "inTopology", {0.0f, 1.0f, 2.0f});
    DeclareLinearCVInputWithDefault(&dsp_.inFold, "inFold", 0.0f, 10.0f, 0.5f);
    DeclareLinearCVInputWithDefault(&dsp_.inBias, "inBias", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.inSmooth, "inSmooth", 0.0f, 10.0f);
    // The LED array is passed separately because its field name differs between the two shapers.
    DeclareStereoShaperIO(*this, dsp_, dsp_.outTopologyLed, "outTopologyLed");
}

}  // namespace QuorvelanderModules
