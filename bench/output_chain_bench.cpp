// Cost of the output chain per engine block: every voice of the Output module, the polyphonic
// mixer over all of them, the output level limiter and the host output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "modules/io/host_audio_io.h"
#include "modules/effects/output_level_limiter.h"
#include "modules/io/output_module.h"
#include "modules/mixers/polymixer.h"

namespace {

using namespace Quorvelander;

// One saw per voice, each at its own pitch.
class VoiceSourceDSP : public qc4::ModuleBase {
public:
    explicit VoiceSourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    // The phase moves before each sample is written, so the first sample is already one increment
    // in. One subtraction is enough to wrap as long as increment stays below 1: from 0.995 with an
    // increment of 0.01 the phase goes to 1.005, then 0.005, and the output is -4.95.
    void Process(size_t n) {
        float* y = out.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
            y[i] = 10.0f * phase - 5.0f;
        }
    }
    qc4::OutputBuffer out;
    float phase = 0.0f;
    float increment = 0.01f;
};

class VoiceSource : public ModuleWrapper<VoiceSourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    // The name given here is the one OutputChain passes to Connect, so the two must match.
    void FillIO() override { DeclareAudioOutput(&dsp_.out, "outAudio"); }
};

// Builds one polyphonic module: the first voice is created with a null head, the later ones are
// handed that head. Only the head is inserted and returned, so voices must be at least 1.
template <class M>
M* Make(SynthState* state, size_t voices) {
    Module* first = nullptr;
    for (size_t i = 0; i < voices; ++i) {
        Module* v = CreateModuleVoice<M>(state, first);
        if (!first) first = v;
    }
    state->InsertModule(first);
    return static_cast<M*>(first);
}

struct OutputChain {
    explicit OutputChain(size_t voices) : state(new SynthState(48000.0f, 24, false)), left(24), right(24) {
        src = Make<VoiceSource>(state, voices);
        out = Make<QuorvelanderModules::StereoAudioOutWithMixer>(state, voices);
        mixer = Make<QuorvelanderModules::Polymixer>(state, 1);
        limiter = Make<QuorvelanderModules::InternalOutputLevelLimiter>(state, 1);
        host = Make<QuorvelanderModules::InternalStereoAudioOut>(state, 1);
        // In cycles per sample: at 48 kHz voice 0 runs at 48 Hz and voice 87 at 0.088, or 4224 Hz.
        for (size_t v = 0; v < voices; ++v)
            static_cast<VoiceSource*>(src->GetVoice(v))->dsp().increment = 0.001f * float(v + 1);
        state->Connect(src, "outAudio", out, "inAudio1");
        // Each Output voice feeds its own pair of mixer inputs, bound directly as the document does.
        for (size_t v = 0; v < voices; ++v) {
            auto* voice = static_cast<QuorvelanderModules::StereoAudioOutWithMixer*>(out->GetVoice(v));
            // Voice 0 gets inAudio1_1 and inAudio1_2, voice 87 inAudio88_1 and inAudio88_2. The
            // lookups below are dereferenced at once, so the mixer needs an input pair for every
            // voice.
            const std::string base = "inAudio" + std::to_string(v + 1) + "_";
            mixer->FindAudioInput(base + "1")->ConnectToAudioOutput(&voice->dsp().stage.outLeft, voice, false);
            mixer->FindAudioInput(base + "2")->ConnectToAudioOutput(&voice->dsp().stage.outRight, voice, false);
        }
        state->Connect(mixer, "outAudio1", limiter, "inAudio1");
        state->Connect(mixer, "outAudio2", limiter, "inAudio2");
        state->Connect(limiter, "outAudio1", host, "inAudioLeft");
        state->Connect(limiter, "outAudio2", host, "inAudioRight");
        state->SetRunning(true);
    }
    ~OutputChain() {
        // Processing stops before any module is released, and the state goes last because the
        // modules were created in it.
        state->SetRunning(false);
        for (Module* m : {static_cast<Module*>(src), static_cast<Module*>(out), static_cast<Module*>(mixer),
                          static_cast<Module*>(limiter), static_cast<Module*>(host)})
            m->Release();
        state->Release();
    }
    void Block() {
        float* buffers[2] = {left.data(), right.data()};
        state->TryProcessOperations();
        // The pointer array lives only for this call, so the buffers are handed over again for
        // every block.
        state->SetIOBuffers(nullptr, 0, buffers, 2);
        state->ProcessBlock();
    }

    SynthState* state;
    VoiceSource* src;
    QuorvelanderModules::StereoAudioOutWithMixer* out;
    QuorvelanderModules::Polymixer* mixer;
    QuorvelanderModules::InternalOutputLevelLimiter* limiter;
    QuorvelanderModules::InternalStereoAudioOut* host;
    std::vector<float> left, right;
};

// 48 kHz, 24-sample engine blocks; the voice sources are part of the measured block.
void BM_OutputChainBlock(benchmark::State& st) {
    OutputChain chain(size_t(st.range(0)));
    // These blocks run untimed, which keeps the first block's building of the evaluation order out
    // of the figure.
    for (int i = 0; i < 4; ++i) chain.Block();
    for (auto _ : st) {
        chain.Block();
        benchmark::DoNotOptimize(chain.left.data());
    }
    // The rate divides by CPU seconds and the inversion turns it over: 1,000,000 iterations in 2 s
    // give 0.001 / 2 = 0.0005, inverted 2000 ns.
    st.counters["ns_per_block"] = benchmark::Counter(
        double(st.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutputChainBlock)->Arg(88)->Arg(16)->Unit(benchmark::kNanosecond);

}  // namespace
