/*
 * Fixes the settings of a single-channel mode bank and runs C such banks from one shared set of
 * inputs. The wrapper takes its input defaults from channel 0, so they follow whatever the bank's
 * constructor chose. In each block it reads its own inputs once, writes the values into every bank
 * and then processes the banks in turn.
 */
#include "quillcore4/filters/qc4_ulvex_filter.h"

namespace qc4 {

namespace {
constexpr int kStringBody = int(modal::kString);
constexpr float kFilterDamping = -5.0f;
}  // namespace

UlvexFilter::UlvexFilter(float sampleRate) : PrecalcMultiMode(sampleRate) {
    inDamping.value = kFilterDamping;
    inDamping.lastValue = kFilterDamping;
    lowpassFundamental = true;
    normalize = true;
    normalizeTarget = kNormalizeTarget;
}

float UlvexFilter::ObjectWeight(int lower, int upper, float fraction) {
    (void)upper;
    // Halfway out of the string the weight is 0.25 instead of 0.5. Both curves meet at 0 and 1, so
    // the morph has no jump at either body; a morph arriving at the string from the body below
    // stays linear.
    return lower == kStringBody ? fraction * fraction : fraction;
}

template <class T, size_t C>
MultiChannelPrecalcMultiMode<T, C>::MultiChannelPrecalcMultiMode(float sampleRate)
    : ModuleBase(sampleRate),
      channels(MakeSubModules<T, C>(this)),
      inPitch(this, channels[0].inPitch.value),
      inResonance(this, channels[0].inResonance.value),
      inPosition(this, channels[0].inPosition.value),
      inDamping(this, channels[0].inDamping.value),
      inTilt(this, channels[0].inTilt.value),
      inObject(this, channels[0].inObject.value),
      inModeCount(this, channels[0].inModeCount.value),
      inModularPitch(this, channels[0].inModularPitch.value),
      inInputGain(this, channels[0].inInputGain.value),
      inOutputGain(this, channels[0].inOutputGain.value) {}

template <class T, size_t C>
void MultiChannelPrecalcMultiMode<T, C>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    changed_ = false;
    // Paired by index with the inner list below: both must keep the same order and length, or a
    // control would drive the wrong parameter.
    InputVar* outer[] = {&inPitch, &inResonance, &inPosition, &inDamping, &inTilt,
                         &inObject, &inModeCount, &inModularPitch, &inInputGain, &inOutputGain};
    float values[10];
    for (size_t v = 0; v < 10; ++v) values[v] = outer[v]->Read();
    for (T& ch : channels) {
        InputVar* inner[] = {&ch.inPitch, &ch.inResonance, &ch.inPosition, &ch.inDamping, &ch.inTilt,
                             &ch.inObject, &ch.inModeCount, &ch.inModularPitch, &ch.inInputGain, &ch.inOutputGain};
        for (size_t v = 0; v < 10; ++v) inner[v]->value = values[v];
        // An unconnected second channel still runs, so its state moves on even when its output is
        // then overwritten.
        ch.Process(n);
    }
    // A lone first input feeds both outputs.
    if (C > 1 && channels[0].input.IsConnected() && !channels[1].input.IsConnected())
        CopyBlock(channels[1].output, channels[0].output, n);
}

// Member bodies live here, so another channel type or count needs its own instantiation.
template class MultiChannelPrecalcMultiMode<UlvexFilter, 2>;

}  // namespace qc4
