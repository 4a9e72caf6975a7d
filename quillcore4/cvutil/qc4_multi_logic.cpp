/*
 * Computes AND, OR and XOR of two inputs in three separate passes, since each output may need a
 * different number of samples. The invert switches are read once per block and hold for all three
 * passes. Every pass also reports whether its levels were high at any sample, and the LEDs are set
 * from those reports.
 */
#include "quillcore4/cvutil/qc4_multi_logic.h"

namespace qc4 {

namespace {

enum class Op { kAnd, kOr, kXor };

struct PassResult {
    bool anyA = false;
    bool anyB = false;
    bool anyHigh = false;
};

// One output's pass over n samples from the start of the block.
template <Op op>
PassResult RunPass(const float* a, size_t strideA, const float* b, size_t strideB, bool notA, bool notB,
                   bool notOut, float* y, size_t n) {
    PassResult r;
    for (size_t i = 0; i < n; ++i) {
        // Comparing with != inverts the level when the switch is on: 5 V with notA set counts as
        // low. A NaN input fails the >= test and so counts as low before inversion.
        const bool va = (a[i * strideA] >= 2.0f) != notA;
        const bool vb = (b[i * strideB] >= 2.0f) != notB;
        bool v = op == Op::kAnd ? (va && vb) : op == Op::kOr ? (va || vb) : (va != vb);
        v = v != notOut;
        y[i] = v ? 10.0f : 0.0f;
        r.anyA |= va;
        r.anyB |= vb;
        r.anyHigh |= v;
    }
    return r;
}

}  // namespace

void MultiLogic::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const size_t strideA = hybrid::Stride(inA), strideB = hybrid::Stride(inB);
    const float* a = inA.GetSamples();
    const float* b = inB.GetSamples();
    float* yAnd = outAnd.BeginWrite(n);
    float* yOr = outOr.BeginWrite(n);
    float* yXor = outXor.BeginWrite(n);
    const bool na = notA.Read() >= 2.0f, nb = notB.Read() >= 2.0f, no = notOut.Read() >= 2.0f;

    // Outputs read only by CV inputs need their first sample; the frame count stays n.
    auto length = [n](const OutputBuffer& o) { return hybrid::HasAudioReader(o) ? n : size_t(1); };
    const PassResult rAnd = RunPass<Op::kAnd>(a, strideA, b, strideB, na, nb, no, yAnd, length(outAnd));
    const PassResult rOr = RunPass<Op::kOr>(a, strideA, b, strideB, na, nb, no, yOr, length(outOr));
    const PassResult rXor = RunPass<Op::kXor>(a, strideA, b, strideB, na, nb, no, yXor, length(outXor));

    auto lit = [](bool on) { return on ? 10.0f : 0.0f; };
    // The input LEDs show the levels after inversion, over the samples the AND pass covered.
    leds[kLedA].Set(lit(rAnd.anyA));
    leds[kLedB].Set(lit(rAnd.anyB));
    leds[kLedNotA].Set(lit(na));
    leds[kLedNotB].Set(lit(nb));
    leds[kLedNotOut].Set(lit(no));
    leds[kLedAnd].Set(lit(rAnd.anyHigh));
    leds[kLedOr].Set(lit(rOr.anyHigh));
    leds[kLedXor].Set(lit(rXor.anyHigh));
}

}  // namespace qc4
