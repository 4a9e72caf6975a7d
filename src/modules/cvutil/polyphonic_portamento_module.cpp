/*
 * Finds out whether an input is fed by the "outPitch" output of another module and, if so, returns
 * that module's pitch-source part. PolyphonicPortamentoModule calls it when a voice wakes and
 * falls back to no initial pitch on null. The test compares addresses of signal storage, since
 * knowing the producer does not tell which of its outputs is connected.
 */
#include "modules/cvutil/polyphonic_portamento_module.h"

namespace QuorvelanderModules {

namespace {
// Built once at load, so the lookups on the audio thread need not construct a string.
const std::string kPitchOutput = "outPitch";
}

PolyphonicPortamentoInitialPitchSource* FollowedPitchSource(Quorvelander::Module* voice0, const std::string& input) {
    using namespace Quorvelander;
    if (!voice0) return nullptr;
    Module* producer = nullptr;
    bool fromPitchOutput = false;
    // The followed input may be declared as CV or as audio, so both kinds are tried; an unknown
    // name matches neither and ends in null.
    if (CVInputDesc* d = voice0->FindCVInput(input)) {
        producer = d->mainProducer;
        if (!producer) return nullptr;
        if (d->mainSourceKind == kSourceCVOutput) {
            if (Module::CVOutputEntry* out = producer->FindCVOutput(kPitchOutput))
                fromPitchOutput = d->mainSource == &out->output->link->value;
        } else if (d->mainSourceKind == kSourceAudioOutput) {
            if (Module::AudioOutputEntry* out = producer->FindAudioOutput(kPitchOutput)) {
                // A CV input fed by an audio output may point at the block's control value or at
                // its first sample, so either address counts as a match.
                qc4::OutputBuffer* last = out->buffer->Last();
                fromPitchOutput = d->mainSource == &last->controlValue || d->mainSource == &last->samples[0];
            }
        }
    } else if (AudioInputDesc* a = voice0->FindAudioInput(input)) {
        producer = a->producer;
        if (!producer) return nullptr;
        if (a->sourceKind == kSourceCVOutput) {
            if (Module::CVOutputEntry* out = producer->FindCVOutput(kPitchOutput)) fromPitchOutput = a->cvSource == out->output;
        } else if (a->sourceKind == kSourceAudioOutput) {
            if (Module::AudioOutputEntry* out = producer->FindAudioOutput(kPitchOutput)) {
                // Between blocks the input reads the producer's block; within one it may read a
                // scaled copy while the producer's block waits as its pending source.
                const qc4::OutputBuffer* real = a->pendingSource ? a->pendingSource : a->dspInput->Last()->currentSource;
                fromPitchOutput = real == out->buffer || real == out->buffer->Last();
            }
        }
    }
    // A cable from another output of the same producer stops here: its values are not the pitch to
    // glide from.
    if (!producer || !fromPitchOutput) return nullptr;
    return PolyphonicPortamentoInitialPitchSource::ForModule(producer);
}

}  // namespace QuorvelanderModules
