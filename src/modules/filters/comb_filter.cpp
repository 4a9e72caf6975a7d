/*
 * Binds a two-channel comb filter core to its ports and upgrades version 1 records. The
 * constructor sets the topology and tuning of a new module before FillIO declares the knobs. Both
 * channels share one set of knobs.
 */
#include "modules/filters/comb_filter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("CombFilter", QuorvelanderModules::CombFilter);

namespace QuorvelanderModules {

namespace {
constexpr float kLog2Of10 = 3.321928f;        // trims from 0.1 to 10
constexpr uint32_t kHalvedAmountVersion = 2;  // the first version with the amount at -5..5 for -1..1
}  // namespace

CombFilter::CombFilter(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    // Declarations take these as the knobs' initial values.
    dsp_.topology.value = float(qc4::combfilter::kFeedback);
    // One octave above 0 V: 261.63 Hz x 2 = 523.25 Hz. The default declared in FillIO is 0 V, so
    // the two differ.
    dsp_.frequency.value = 1.0f;
}

void CombFilter::FillIO() {
    auto& d = dsp_;
    DeclareAudioInputArray(d.in, "inAudio");
    DeclareAudioOutputArray(d.out, "outAudio");
    DeclareListCVInput(&d.topology, "inTopology",
                       {float(qc4::combfilter::kFeedForward), float(qc4::combfilter::kFeedback)});
    DeclareLinearCVInputWithDefault(&d.amount, "inAmount", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&d.frequencyFine, "inFrequencyFine", -5.0f, 5.0f, 0.0f);
    // 2^-4 to 2^6 times 261.63 Hz, about 16 Hz to 16.7 kHz.
    DeclareLinearCVInputWithDefault(&d.frequency, "inFrequency", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&d.outputTrim, "inOutputTrim", -kLog2Of10, kLog2Of10, 0.0f);
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outAudio1", "outAudio2");
}

Quorvelander::Module::UserValues CombFilter::ConvertUserValues(const UserValues& old) {
    // Only version 1 is converted; a record of another version is returned as it came.
    if (old.typeVersion != kHalvedAmountVersion - 1) return old;
    UserValues r = old;
    auto amount = r.cvInputs.find("inAmount");
    if (amount != r.cvInputs.end())
        for (float& v : amount->second) v *= 0.5f;
    // Set even when the record holds no amount, so a converted record is not halved a second time:
    // 8 becomes 4 once and stays 4.
    r.typeVersion = kHalvedAmountVersion;
    return r;
}

}  // namespace QuorvelanderModules
