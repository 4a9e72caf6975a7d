// The voice DSPs of the playable voice, eight voices at the engine's 24-sample block: each voice
// processed alone against the voices side by side in lanes. The counter is nanoseconds per voice
// per sample.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "quillcore4/envelopes/qc4_multichannel_vca.h"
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

// Eight VCA voices with a signal on channel 1, read as audio. Arg 0: the amplitude is an
// envelope's one value per block, as the voice patch wires it (a CV output that moves every
// block, so the 1 ms smoothing moves on every sample); 1: an audio-rate amplitude.
void BM_VcaVoices(benchmark::State& st, bool lanes) {
    using Vca = qc4::MultiChannelVCA<2>;
    const bool audioAmplitude = st.range(0) != 0;
    std::vector<std::unique_ptr<Vca>> voices;
    std::vector<std::unique_ptr<qc4::OutputBuffer>> feeds;
    std::vector<std::unique_ptr<qc4::InputBuffer>> readers;
    std::vector<std::unique_ptr<qc4::InputVar>> envelopes;
    std::vector<Vca*> pointers;
    for (size_t v = 0; v < kVoices; ++v) {
        voices.push_back(std::make_unique<Vca>(48000.0f));
        for (size_t k = 0; k < 2; ++k) feeds.push_back(std::make_unique<qc4::OutputBuffer>());
        envelopes.push_back(std::make_unique<qc4::InputVar>(nullptr, 5.0f));
        float* x = feeds[2 * v]->BeginWrite(kBlock);
        float* a = feeds[2 * v + 1]->BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) {
            x[i] = 5.0f * (float((i * (v + 3)) % 24) / 12.0f - 1.0f);
            a[i] = 10.0f - 0.01f * float(i + v);
        }
        voices[v]->signals[0].ReadFrom(feeds[2 * v].get());
        if (audioAmplitude)
            voices[v]->amplitudes[0].ReadFrom(feeds[2 * v + 1].get());
        else
            voices[v]->amplitudes[0].variableInput = envelopes[v].get();
        readers.push_back(std::make_unique<qc4::InputBuffer>());
        readers[v]->ReadFrom(&voices[v]->outputs[0]);
        pointers.push_back(voices[v].get());
    }
    float level = 5.0f;
    for (auto _ : st) {
        // A slow decay between two levels: a new value every block.
        level = level > 2.0f ? level * 0.999f : 8.0f;
        for (auto& e : envelopes) e->value = level;
        if (lanes) {
            Vca::ProcessVoices(pointers.data(), kVoices, kBlock);
        } else {
            for (Vca* a : pointers) a->Process(kBlock);
        }
        benchmark::DoNotOptimize(voices[0]->outputs[0].samples[0]);
    }
    CountVoiceSamples(st);
    for (auto& r : readers) r->ReadDefault();
    for (auto& a : voices) {
        a->amplitudes[0].variableInput = nullptr;
        a->signals[0].ReadDefault();
        a->amplitudes[0].ReadDefault();
    }
}
BENCHMARK_CAPTURE(BM_VcaVoices, alone, false)->ArgName("audio_amplitude")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_VcaVoices, lanes, true)->ArgName("audio_amplitude")->Arg(0)->Arg(1);

}  // namespace
