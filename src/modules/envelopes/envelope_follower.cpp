/*
 * Binds an envelope follower core to its ports: two audio inputs treated as a channel pair, one
 * detector, and its result as both an audio output and a CV output.
 */
#include "modules/envelopes/envelope_follower.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("EnvelopeFollower", QuorvelanderModules::EnvelopeFollower);

namespace QuorvelanderModules {

void EnvelopeFollower::FillIO() {
    DeclareAudioInputArray(dsp_.inSignal, "inSignal");
    DeclareAudioOutput(&dsp_.follower.envelope, "outEnvelope");
    // As log2 of seconds, attack runs from 0.5 ms to 0.5 s and release from 5 ms to 5 s.
    DeclareLinearCVInput(&dsp_.follower.attack, "inAttack", -10.965784f, -1.0f);
    DeclareLinearCVInput(&dsp_.follower.release, "inRelease", -7.643856f, 2.321928f);
    DeclareLinearCVInputWithDefault(&dsp_.gain, "inGain", -3.321928f, 3.321928f, 0.0f);
    DeclareCVOutput(&dsp_.outCVRateEnvelope, "outCVRateEnvelope");
    SetupMultiChannel(&dsp_.inSignal[0], &dsp_.inSignal[1]);
}

}  // namespace QuorvelanderModules
