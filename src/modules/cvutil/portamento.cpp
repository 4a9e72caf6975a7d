/*
 * Binds the "Portamento" type and names its signals: a pitch path with rate and proportion knobs,
 * plus activation and reset inputs with an LED each.
 */
#include "modules/cvutil/portamento.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Portamento", QuorvelanderModules::Portamento);

namespace QuorvelanderModules {

void Portamento::FillIO() {
    DeclarePlainCVInput(&dsp_.inPitch, "inPitch");
    DeclareCVOutput(&dsp_.outPitch, "outPitch");
    DeclareLinearCVInput(&dsp_.inRate, "inRate", -7.643856f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inConstProp, "inConstProp", -5.0f, 5.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.inActive, "inActive");
    DeclareLed(&dsp_.outActiveLed, "outActiveLed");
    DeclarePlainCVInput(&dsp_.inReset, "inReset");
    DeclareLed(&dsp_.outResetLed, "outResetLed");
    // Lets "inSignal" and "outSignal" stand for the pitch input and output, so the second name in
    // each call has to match a declaration above.
    DeclareRenamedIO("inSignal", "inPitch");
    DeclareRenamedIO("outSignal", "outPitch");
}

}  // namespace QuorvelanderModules
