// Renders the eight-segment envelope's DSP as a player sets it for its longest segment: Time 20 s
// with "Up" at 10 V (20,480 s), gate held, at 48 kHz in 24-frame engine blocks, for 26 hours, and
// prints the level each hour and when the segment passed half way and ended. In sustain mode the
// envelope holds 10 V from the end; in full mode (`full`) it falls to 0 V there.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quillcore4/envelopes/qc4_eight_segment_envelope.h"

int main(int argc, char** argv) {
    const bool full = argc > 1 && std::strcmp(argv[1], "full") == 0;
    constexpr float kRate = 48000.0f;
    constexpr size_t kBlock = 24;
    constexpr float kSustainOnFirst = 0.0f, kFull = -2.0f;
    qc4::MultiSegmentEnvelopeModule<8> dsp{kRate};
    for (auto& time : dsp.times) time.value = std::log2(20.0f);
    for (auto& level : dsp.levels) level.value = 0.0f;
    dsp.levels[0].value = 10.0f;
    dsp.length.value = 1.0f;
    dsp.mode.value = full ? kFull : kSustainOnFirst;
    dsp.upRatio.value = 10.0f;
    dsp.gate.value = 10.0f;

    const double step = double(kBlock) / double(kRate);
    const size_t blocksPerHour = size_t(3600.0 / step);
    double halfWay = -1, ended = -1;
    for (size_t b = 1; b <= 26 * blocksPerHour; ++b) {
        dsp.Process(kBlock);
        const float v = dsp.envelope.Get();
        if (halfWay < 0 && v >= 5.0f) halfWay = double(b) * step;
        if (ended < 0 && halfWay > 0 && (full ? v == 0.0f : v >= 10.0f)) ended = double(b) * step;
        if (b % blocksPerHour == 0) std::printf("%4zu h  %8.4f V\n", b / blocksPerHour, double(v));
    }
    std::printf("half way at %.1f s, segment ended at %.1f s (its length: 20480 s)\n", halfWay, ended);
    return ended > 0 && std::fabs(ended - 20480.0) <= 2 * step ? 0 : 1;
}
