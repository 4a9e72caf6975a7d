/*
 * Binds the slew DSP to named ports, with one input feeding both a linear and an exponential
 * output, and upgrades version 1 values.
 */
#include "modules/cvutil/slew_limiter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("SlewLimiter", QuorvelanderModules::SlewLimiter);

namespace QuorvelanderModules {

void SlewLimiter::FillIO() {
    DeclareAudioInput(&dsp_.inSignal, "inSignal");
    DeclareAudioOutput(&dsp_.outLin, "outLin");
    DeclareAudioOutput(&dsp_.outExp, "outExp");
    DeclareLinearCVInput(&dsp_.inRate, "inRate", -7.0f, 3.0f);
    DeclareSwitchCVInput(&dsp_.inDiv100, "inDiv100");
    DeclareLed(&dsp_.outDiv100Led, "outDiv100Led");
    DeclareLinearCVInputWithDefault(&dsp_.inUpDown, "inUpDown", -5.0f, 5.0f, 0.0f);
    DeclareAudioInput(&dsp_.inReset, "inReset");
    DeclareLed(&dsp_.outResetLed, "outResetLed");
}

Quorvelander::Module::UserValues SlewLimiter::ConvertUserValues(const UserValues& old) {
    if (old.typeVersion >= 2) return old;
    UserValues v = old;
    v.typeVersion = 2;
    // Only the stale CV entries go. No audio gain is added in their place, unlike in the
    // quantizer's upgrade, and gains already stored are kept.
    v.cvInputs.erase("inSignal");
    v.cvInputs.erase("inReset");
    return v;
}

}  // namespace QuorvelanderModules
