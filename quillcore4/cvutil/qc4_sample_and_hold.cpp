/*
 * Keeps two values from one gate: one is caught at the gate's rise, the other follows the signal
 * while the gate or button is high. Process settles the rates first, then runs one loop for both,
 * so they see the same input or noise value at each step. Both values and the armed state carry
 * over between blocks.
 */
#include "quillcore4/cvutil/qc4_sample_and_hold.h"

#include "platform/kiv_random.h"

namespace qc4 {

namespace {

bool RunsAtAudioRate(const OutputBuffer& out) {
    const OutputBuffer* b = out.Last();
    return b->readers != 0 || !b->flag;
}

bool ReadsSamples(const InputBuffer& in) { return in.IsConnected() && !in.ReadsSingleValue(); }

}  // namespace

SampleAndTrackAndHold::SampleAndTrackAndHold(float sampleRate)
    : ModuleBase(sampleRate), noise_(kiv::RandomWord()) {
    outSHSignal.flag = true;
    outTHSignal.flag = true;
}

void SampleAndTrackAndHold::Process(size_t n) {
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    // 1. Rates.
    const bool signalConnected = inSignal.IsConnected() || inSignal.ReadsSingleValue();
    const bool signalSamples = ReadsSamples(inSignal);
    const bool gateSamples = ReadsSamples(inGate);
    const bool shAudio = RunsAtAudioRate(outSHSignal);
    const bool thAudio = RunsAtAudioRate(outTHSignal);
    // 2. Manual gate edge state.
    const bool manualWas = inManualGate.lastValue >= 2.0f;
    const bool manualIs = inManualGate.Read() >= 2.0f;
    const bool manualRising = manualIs && !manualWas;
    // 3.
    float* sh = outSHSignal.BeginWrite(n);
    float* th = outTHSignal.BeginWrite(n);
    // 4.
    if (changed_) {
        changed_ = false;
        held_ = tracked_ = 0.0f;
        armed_ = true;
    }
    // 5-6.
    const size_t m = (shAudio || thAudio || gateSamples) ? n : 1;
    const float* x = inSignal.GetSamples();
    const float* g = inGate.GetSamples();
    bool lit = false;
    for (size_t i = 0; i < m; ++i) {
        const float gate = g[gateSamples ? i : 0];
        const bool high = manualIs || gate >= 2.0f;
        // The 32-bit random word scales to 0 to 10, then shifts to -5 to 5.
        const float in = signalConnected ? x[signalSamples ? i : 0]
                                         : float(noise_()) * 2.3283064e-9f - 5.0f;
        if (manualRising) {
            held_ = in;
            // Without this a gate already high would sample a second time in the next block.
            if (gate >= 2.0f) armed_ = false;
        } else if (!armed_) {
            // The gap between 1.9 and 2 absorbs jitter: 2.0, 1.95, 2.01 samples once.
            if (gate < 1.9f) armed_ = true;
        } else if (gate >= 2.0f) {
            held_ = in;
            armed_ = false;
        }
        if (high) {
            tracked_ = in;
            lit = true;
        }
        sh[shAudio ? i : 0] = held_;
        th[thAudio ? i : 0] = tracked_;
    }
    // 7.
    outGateLed.Set(lit ? 10.0f : 0.0f);
}

}  // namespace qc4
