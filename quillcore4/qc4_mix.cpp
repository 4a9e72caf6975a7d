#include "quillcore4/qc4_audio_notices.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

void OutputBuffer::MixWith(const float* v, size_t count, GainRamp newRamp, GainRamp oldRamp) {
    OutputBuffer* out = Last();
    size_t m = count < kMaxBlockSize ? count : kMaxBlockSize;
    // Said by the engine after the block: a caller that is off by one is off on every block.
    if (m != out->frames) RaiseAudioNotice(AudioNotice::kMixWrongSize, int64_t(m), int64_t(out->frames));
    float* s = out->samples;
    for (size_t i = 0; i < m; ++i) {
        s[i] = newRamp.gain * v[i] + oldRamp.gain * s[i];
        newRamp.gain += newRamp.increment;
        oldRamp.gain += oldRamp.increment;
    }
}

void MixWithStereo(OutputBuffer* pair[2], InputBuffer* inputs[2], size_t count,
                   OutputBuffer::GainRamp newRamp, OutputBuffer::GainRamp oldRamp) {
    // Each channel starts from the caller's ramps, not where the other one ended. An input fed one
    // value per block has only that value to read: spread it over the block first.
    float spread[kMaxBlockSize];
    for (int c = 0; c < 2; ++c) {
        const float* v = inputs[c]->GetSamples();
        if (inputs[c]->ReadsSingleValue()) {
            for (float& x : spread) x = v[0];
            v = spread;
        }
        pair[c]->MixWith(v, count, newRamp, oldRamp);
    }
}

}  // namespace qc4
