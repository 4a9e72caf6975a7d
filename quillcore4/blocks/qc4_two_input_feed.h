// Feeds one input of an embedded detector from a pair of audio inputs: nothing while neither has
// a source, the one connected input directly, or the mean of both, written into a block of its
// own. The meters that measure one or two signals as one (envelope follower, RMS) share it.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class TwoInputFeed {
public:
    /// Audio thread: points target at this block's source and, with both inputs connected, writes
    /// their mean (n samples) into the block it then reads.
    void Feed(InputBuffer (&inputs)[2], InputBuffer& target, size_t n) {
        const bool c1 = inputs[0].IsConnected();
        const bool c2 = inputs[1].IsConnected();
        const Source want = c1 && c2 ? kMean : (c1 ? kInput1 : (c2 ? kInput2 : kNone));
        if (want != source_) {
            target.ReadDefault();   // also gives up the mean block's reader count
            if (want == kInput1)
                target.forward = &inputs[0];
            else if (want == kInput2)
                target.forward = &inputs[1];
            else if (want == kMean)
                target.ReadFrom(&mean);
            source_ = want;
        }
        if (want != kMean) return;
        const float* a = inputs[0].GetSamples();
        const float* b = inputs[1].GetSamples();
        const size_t as = inputs[0].ReadsSingleValue() ? 0 : 1;
        const size_t bs = inputs[1].ReadsSingleValue() ? 0 : 1;
        float* m = mean.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) m[i] = (a[i * as] + b[i * bs]) * 0.5f;
    }

    /// The mean of both inputs while both are connected.
    OutputBuffer mean;

private:
    enum Source { kNone, kInput1, kInput2, kMean };
    Source source_ = kNone;
};

}  // namespace qc4
