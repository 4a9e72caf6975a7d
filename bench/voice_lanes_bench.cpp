// The voice DSPs of the playable voice, eight voices at the engine's 24-sample block: each voice
// processed alone against the voices side by side in lanes. The counter is nanoseconds per voice
// per sample.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "quillcore4/filters/qc4_ladder_filter.h"

namespace {

constexpr size_t kVoices = 8;
constexpr size_t kBlock = 24;

// Time per voice and sample, shown inverted from the rate of voice-samples.
void CountVoiceSamples(benchmark::State& st) {
    st.counters["ns_per_voice_sample"] = benchmark::Counter(
        double(kVoices * kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Eight ladder voices as the voice patch has them: a sawtooth on channel 1 of each, its own
// cutoff per voice, no FM; arg 0 is the emphasis knob.
void BM_LadderVoices(benchmark::State& st, bool lanes) {
    using Ladder = qc4::MultiChannelLadderFilter<2>;
    std::vector<std::unique_ptr<Ladder>> voices;
    std::vector<std::unique_ptr<qc4::OutputBuffer>> feeds;
    std::vector<Ladder*> pointers;
    for (size_t v = 0; v < kVoices; ++v) {
        voices.push_back(std::make_unique<Ladder>(48000.0f));
        feeds.push_back(std::make_unique<qc4::OutputBuffer>());
        float* x = feeds[v]->BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) x[i] = 5.0f * (float((i * (v + 3)) % 24) / 12.0f - 1.0f);
        voices[v]->channels[0].in.ReadFrom(feeds[v].get());
        voices[v]->cutoff.value = 3.0f + 0.2f * float(v);
        voices[v]->emphasis.value = float(st.range(0));
        pointers.push_back(voices[v].get());
    }
    for (auto _ : st) {
        if (lanes) {
            Ladder::ProcessVoices(pointers.data(), kVoices, kBlock);
        } else {
            for (Ladder* f : pointers) f->Process(kBlock);
        }
        benchmark::DoNotOptimize(voices[0]->channels[0].out24.samples[0]);
    }
    CountVoiceSamples(st);
    for (auto& f : voices) f->channels[0].in.ReadDefault();
}
BENCHMARK_CAPTURE(BM_LadderVoices, alone, false)->ArgName("emphasis")->Arg(0)->Arg(6);
BENCHMARK_CAPTURE(BM_LadderVoices, lanes, true)->ArgName("emphasis")->Arg(0)->Arg(6);

}  // namespace
