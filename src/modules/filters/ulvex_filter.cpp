/*
 * Sets up a two-channel modal filter: the constructor chooses the starting sound, then FillIO
 * binds the shared knobs and the audio ports of each channel. The former single-channel port names
 * lead to channel 1, and two type names share the class.
 */
#include "modules/filters/ulvex_filter.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

namespace {
constexpr float kLog2Of10 = 3.321928f;   // gains from 0.1 to 10
}

// FillIO declares no port for inDamping, so the value written here is a fixed setting of this
// module rather than the start of a knob.
UlvexFilter::UlvexFilter(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    // Declarations take these as the knobs' initial values.
    dsp_.inDamping.value = -5.0f;
    dsp_.inObject.value = 6.0f;
    dsp_.inPitch.value = 1.0f;
}

void UlvexFilter::FillIO() {
    // Port names and field names differ here (inPitch is "inCutoff", inObject is "inResonator").
    // Patches go by the port name, so a field can be renamed freely but a port needs a
    // DeclareRenamedIO entry.
    DeclareLinearCVInputWithDefault(&dsp_.inPitch, "inCutoff", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.inResonance, "inQ", 1.0f, 13.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inObject, "inResonator", 0.0f, 10.0f, 6.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inInputGain, "inInputGain", -kLog2Of10, kLog2Of10, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", -kLog2Of10, kLog2Of10, 0.0f);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclareAudioInput(&dsp_.channels[0].input, "inAudio1");
    DeclareAudioInput(&dsp_.channels[1].input, "inAudio2");
    DeclareAudioOutput(&dsp_.channels[0].output, "outAudio1");
    DeclareAudioOutput(&dsp_.channels[1].output, "outAudio2");
    DeclareRenamedIO("inAudio", "inAudio1");
    DeclareRenamedIO("outAudio", "outAudio1");
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outAudio1", "outAudio2");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("UlvexFilter2Ch", QuorvelanderModules::UlvexFilter);
QV_MODULE_CLASS("UlvexFilter2ChV2", QuorvelanderModules::UlvexFilter);
