/*
 * Declares the logic module's signals and brings saved records of older versions up to the present
 * layout. Conversion and declaration meet in the names "inA" and "inB", which have to be the same
 * in both.
 */
#include "modules/cvutil/logic.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

namespace {
constexpr uint32_t kAudioInputsVersion = 2;
constexpr float kUnityGain = 5.0f;
}  // namespace

Quorvelander::Module::UserValues MultiLogic::ConvertUserValues(const UserValues& old) {
    // Records already at version 2 or above pass through unchanged, so converting twice does no
    // harm.
    if (old.typeVersion >= kAudioInputsVersion) return old;
    UserValues v = old;
    v.typeVersion = kAudioInputsVersion;
    // Erasing a key that is absent does nothing, so incomplete records need no test. For example,
    // a version 1 record with inA at 3.2 loses that value and gets an audio gain of 5.0, whatever
    // the knob stood at.
    v.cvInputs.erase("inA");
    v.cvInputs.erase("inB");
    v.audioInputs["inA"] = kUnityGain;
    v.audioInputs["inB"] = kUnityGain;
    return v;
}

void MultiLogic::FillIO() {
    using L = qc4::MultiLogic;
    DeclareAudioInput(&dsp_.inA, "inA");
    DeclareAudioInput(&dsp_.inB, "inB");
    DeclareSwitchCVInput(&dsp_.notA, "inANot");
    DeclareSwitchCVInput(&dsp_.notB, "inBNot");
    DeclareSwitchCVInput(&dsp_.notOut, "inOutNot");
    DeclareAudioOutput(&dsp_.outAnd, "outAnd");
    DeclareAudioOutput(&dsp_.outOr, "outOr");
    DeclareAudioOutput(&dsp_.outXor, "outXor");
    DeclareLed(&dsp_.leds[L::kLedA], "outALed");
    DeclareLed(&dsp_.leds[L::kLedB], "outBLed");
    DeclareLed(&dsp_.leds[L::kLedNotA], "outANotLed");
    DeclareLed(&dsp_.leds[L::kLedNotB], "outBNotLed");
    DeclareLed(&dsp_.leds[L::kLedAnd], "outAndLed");
    DeclareLed(&dsp_.leds[L::kLedOr], "outOrLed");
    DeclareLed(&dsp_.leds[L::kLedXor], "outXorLed");
    DeclareLed(&dsp_.leds[L::kLedNotOut], "outOutNotLed");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("MultiLogic", QuorvelanderModules::MultiLogic);
