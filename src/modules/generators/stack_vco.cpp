#include "modules/generators/stack_vco.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void StackVCO::FillIO() {
    DeclareLinearCVInputWithDefault(&dsp_.inFrequency, "inFrequency", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inFrequencyFine, "inFrequencyFine", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inFrequencyHertz, "inFrequencyHertz", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inDetune, "inDetune", 0.0f, 10.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inStackAmount, "inStackAmount", 0.0f, 10.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclareAudioOutput(&dsp_.outSaw, "outSaw");
    DeclareAudioOutput(&dsp_.outSquare, "outSquare");
    DeclareAudioOutput(&dsp_.outTriangle, "outTriangle");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("StackVCO", QuorvelanderModules::StackVCO);
