/*
 * Binds the quantizer's DSP to named patch ports, publishes its pitch once per block, and upgrades
 * values saved by version 1.
 */
#include "modules/cvutil/quantizer.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Quantizer", QuorvelanderModules::Quantizer);

namespace QuorvelanderModules {

void Quantizer::FillIO() {
    DeclareAudioInput(&dsp_.inPitch, "inPitch");
    DeclareAudioOutput(&dsp_.outPitch, "outPitch");
    DeclareLinearCVInputWithDefault(&dsp_.inFineTune, "inFineTune", -5.0f, 5.0f, 0.0f);
    DeclareIOArray(dsp_.inActive, "inActive", [this](qc4::InputVar* v, const char* n) { DeclareSwitchCVInput(v, n); });
    DeclareLedArray(dsp_.outActiveLed, "outActiveLed");
    DeclareLedArray(dsp_.outPlayLed, "outPlayLed");
    DeclareRenamedIO("inSignal", "inPitch");
    DeclareRenamedIO("outQuantized", "outPitch");
}

void Quantizer::Process(size_t blockSize) {
    dsp_.Process(blockSize);
    // The flag goes out before it is cleared, so only the first block after a wake is published as
    // such.
    Publish(this, justWoke_, dsp_.outPitch.Last()->samples[0]);
    justWoke_ = false;
}

Quorvelander::Module::UserValues Quantizer::ConvertUserValues(const UserValues& old) {
    if (old.typeVersion >= 2) return old;
    UserValues v = old;
    v.typeVersion = 2;
    v.cvInputs.erase("inSignal");
    // A gain already stored under the new name wins; 5.0 fills in only when there is none.
    if (!v.audioInputs.count("inPitch")) v.audioInputs["inPitch"] = 5.0f;
    return v;
}

}  // namespace QuorvelanderModules
