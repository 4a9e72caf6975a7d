// Ladder, state-variable and micro filters, the low-pass gate and the envelope follower.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/envelopes/envelope_follower.h"
#include "modules/envelopes/lpg.h"
#include "modules/filters/ladder_filter.h"
#include "modules/filters/micro_filter.h"
#include "modules/filters/state_variable_filter.h"
#include "quillcore4/envelopes/qc4_envelope_follower.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "quillcore4/envelopes/qc4_lpg.h"
#include "quillcore4/filters/qc4_micro_filter.h"
#include "quillcore4/filters/qc4_state_variable_filter.h"
#include "support/module_type_rows.h"
#include "support/test_support.h"

namespace {

using Quorvelander::CVInputDesc;
using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::ModuleWrapper;
using Quorvelander::SynthState;

// Measures the filter modules, the low-pass gate and the envelope follower by what comes out of
// them. Tests of names, patching and loaded records work on a Patch, where the factory makes the
// module, a SignalSource feeds it over connections and ProcessBlock steps the synth state. Tests
// of the signal path work on a bare qc4 object held by one of the rig structs, set its input
// values directly and call Process. In both, a block of input has to be written before the block
// that reads it runs, and outputs are copied or checked before the next block.
// ZeroCrossingFrequency, Peak and Rms then reduce the collected samples to figures to compare.
constexpr double kPi = 3.14159265358979323846;

// Engine block length for a rate: about 2000 blocks per second, as the host gives.
size_t BlockFor(float rate) { return size_t(rate / 2000.0f + 0.5f); }

// Writes one block of n samples into b. The index handed to f starts at 0 in each block, so a
// caller whose signal runs on over several blocks adds its own offset, as the rigs do with sample
// + i or t + i.
template <class F>
void Fill(qc4::OutputBuffer& b, size_t n, F&& f) {
    float* s = b.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) s[i] = f(i);
}

// Returns a pointer into the buffer's latest block, not a copy. Callers that gather an output over
// time therefore copy the block out before they process the next one.
const float* Samples(const qc4::OutputBuffer& b) { return b.Last()->samples; }

// Frequency from the rising zero crossings, interpolated between samples.
double ZeroCrossingFrequency(const std::vector<float>& x, double rate) {
    // Crossing times are 0 or more, so -1 can stand for "no crossing found yet".
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Linear interpolation between the two samples around the crossing: with x[i - 1] = -1
            // and x[i] = 3 the fraction is -1 / (-1 - 3) = 0.25 of a sample. The divisor cannot be
            // zero, because the condition asks for one value below zero and the other at or above
            // it.
            const double t = double(i - 1) + double(x[i - 1]) / (double(x[i - 1]) - double(x[i]));
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    // A number of crossings encloses one period fewer: crossings at 10, 110 and 210 samples at
    // 48000 Hz give 2 * 48000 / 200 = 480 Hz. Fewer than two crossings give 0, which fails a
    // comparison with a real pitch instead of dividing by nothing.
    return count > 1 ? double(count - 1) * rate / (last - first) : 0.0;
}

float Peak(const std::vector<float>& x) {
    float p = 0.0f;
    // std::fmax returns the other operand when one is NaN, so a NaN sample leaves no trace in the
    // peak. Where finiteness matters it has to be asked for separately with std::isfinite.
    for (float v : x) p = std::fmax(p, std::fabs(v));
    return p;
}

double Rms(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) s += double(v) * v;
    // Needs at least one sample, as the sum is divided by the size. A sine of amplitude 1 gives
    // about 0.707.
    return std::sqrt(s / double(x.size()));
}

// Deterministic white noise in [-1, 1] by sample index.
float HashNoise(uint64_t i) {
    // The value depends on the index alone, with no state between calls, so two rigs that ask for
    // the same index get the same sample and their outputs can be compared exactly. The
    // multiplications wrap modulo 2^64, which is defined for unsigned integers.
    uint64_t z = i * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 24 bits, 0 to 2^24 - 1, are divided by 2^23 and shifted down by 1: 0 becomes -1,
    // 2^23 becomes 0 and the largest value becomes 1 - 2^-23. Each of these fits a float exactly,
    // so the last conversion rounds nothing.
    return float(double(z >> 40) / double(1ull << 23) - 1.0);
}

// --- A patch around one module under test ------------------------------------------------------

// Four audio outputs and three CV outputs whose signals the test chooses.
class SignalSourceDSP : public qc4::ModuleBase {
public:
    using AudioGen = std::function<float(uint64_t sample, float rate)>;
    using CVGen = std::function<float(uint64_t block)>;

    explicit SignalSourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t k = 0; k < 4; ++k) {
            float* y = audio[k].BeginWrite(n);
            // The generator gets the sample number since the start, not the place in the block, so
            // signals run on smoothly whatever the block length. An unset generator means silence;
            // calling an empty std::function would throw.
            for (size_t i = 0; i < n; ++i) y[i] = audioGen[k] ? audioGen[k](sample + i, sampleRate_) : 0.0f;
        }
        // CV generators are asked once per block and get the block number, so a CV signal defined
        // here moves at a speed that depends on the block length.
        for (size_t k = 0; k < 3; ++k) cv[k].Set(cvGen[k] ? cvGen[k](block) : 0.0f);
        // Both counters move on after the outputs are written, so the generators see sample 0 and
        // block 0 in the first block.
        sample += n;
        ++block;
    }
    qc4::OutputBuffer audio[4];
    qc4::OutputVar cv[3];
    AudioGen audioGen[4];
    CVGen cvGen[3];
    uint64_t sample = 0;
    uint64_t block = 0;
};

class SignalSource : public ModuleWrapper<SignalSourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    // Gives the DSP's output arrays the names that Connect uses. They count from 1 where the
    // generators count from 0: audioGen[0] is heard on "outAudio1" and cvGen[2] on "outCV3".
    void FillIO() override {
        DeclareAudioOutputArray(dsp_.audio, "outAudio");
        DeclareCVOutputArray(dsp_.cv, "outCV");
    }
};

// A synth state that is not running, so every edit applies at once.
struct Patch {
    explicit Patch(float rate) : state(new SynthState(rate, BlockFor(rate), false)) {
        // The catalogue has to be registered before Create asks the factory for a type. Every
        // Patch does it, so a test works whichever other tests ran before it.
        Quorvelander::RegisterModuleCatalogue();
        source = static_cast<SignalSource*>(Quorvelander::CreateModuleVoice<SignalSource>(state, nullptr));
        state->InsertModule(source);
    }
    // The readers point at buffers inside the module, so they let go first, while those buffers
    // still exist. The module, the source and last the state they were made in are then released.
    // The module is null in tests that ask the factory themselves, and those release their own.
    ~Patch() {
        for (auto& r : readers) r->ReadDefault();
        if (module) module->Release();
        source->Release();
        state->Release();
    }
    // The module's audio outputs are read directly (Out), so each is held by a reader as a wire
    // would hold it: DSP leaves out outputs nobody reads.
    Module* Create(const char* type) {
        // Call this once per Patch: the struct holds a single module, and the destructor releases
        // just the one held at the end.
        module = ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(module, nullptr) << type;
        if (module)
            for (const std::string& name : module->AudioOutputNames()) {
                // Each reader is allocated on its own, so its address stays the same when the
                // vector grows and the output buffer it reads from can go on counting on it.
                readers.push_back(std::make_unique<qc4::InputBuffer>());
                readers.back()->ReadFrom(module->FindAudioOutput(name)->buffer);
            }
        return module;
    }
    SignalSourceDSP& Src() { return source->dsp(); }
    // Steps the whole synth state, source and module together, so the generators advance along
    // with the module under test.
    void Run(size_t blocks) {
        for (size_t i = 0; i < blocks; ++i) state->ProcessBlock();
    }
    // The pointer is good for the block just run. The name must be one of the module's audio
    // outputs, as the entry found is used without a check.
    const float* Out(const std::string& name) { return Samples(*module->FindAudioOutput(name)->buffer); }
    size_t Block() const { return state->GetBlockSize(); }

    SynthState* state;
    SignalSource* source;
    Module* module = nullptr;
    std::vector<std::unique_ptr<qc4::InputBuffer>> readers;
};

// --- Registration and names ---------------------------------------------------------------------

TEST(FilterModules, EveryTypeCreatesItsClassWithTheCatalogueVersion) {
    using namespace QuorvelanderModules;
    using testsupport::IsModule;
    // The version belongs to the type, not to the class: LadderFilter serves version 1 and version
    // 2, and StateVariableFilter serves 2 and 3. A row therefore pins class and version together,
    // and a type registered with its sibling's version would show here.
    const testsupport::ModuleTypeRow rows[] = {
        {"LadderFilter2Ch", 1, IsModule<LadderFilter>},
        {"LadderFilter2ChV2", 2, IsModule<LadderFilter>},
        {"SVF2Ch", 2, IsModule<StateVariableFilter>},
        {"SVF2ChV3", 3, IsModule<StateVariableFilter>},
        {"MicroLP2Ch", 1, IsModule<MicroLowPass>},
        {"MicroAP2Ch", 1, IsModule<MicroAllPass>},
        {"MicroHP2Ch", 1, IsModule<MicroHighPass>},
        {"MicroBP2Ch", 1, IsModule<MicroBandPass>},
        {"MicroNotch2Ch", 1, IsModule<MicroNotch>},
        {"LPG", 1, IsModule<QuorvelanderModules::LPG>},
        {"EnvelopeFollower", 1, IsModule<QuorvelanderModules::EnvelopeFollower>},
    };
    Patch patch(44100.0f);
    for (const testsupport::ModuleTypeRow& r : rows) {
        // Made with two voices through the factory instead of Patch::Create, so that the voice
        // count can be checked. The Patch does not know of these modules, which is why the loop
        // releases them itself.
        Module* m = ModuleFactory::GetInstance().CreateModule(r.type, patch.state, 2);
        ASSERT_NE(m, nullptr) << r.type;
        EXPECT_TRUE(r.isClass(m)) << r.type;
        EXPECT_EQ(m->GetTypeVersion(), r.version) << r.type;
        EXPECT_EQ(m->GetVoiceCount(), 2u) << r.type;
        m->Release();
    }
}

TEST(FilterModules, FormerSingleChannelNamesReachChannelOne) {
    struct Row {
        const char* type;
        const char* former;
        const char* current;
    };
    const Row rows[] = {
        {"LadderFilter2ChV2", "inAudio", "inAudio1"},      {"LadderFilter2ChV2", "outFilter24", "outFilter24_1"},
        {"LadderFilter2ChV2", "outFilter18", "outFilter18_1"}, {"LadderFilter2ChV2", "outFilter12", "outFilter12_1"},
        {"LadderFilter2ChV2", "outFilter6", "outFilter6_1"}, {"LadderFilter2ChV2", "outAudio", "outAudio1"},
        {"SVF2ChV3", "inAudio", "inAudio1"},               {"SVF2ChV3", "outLowpass", "outLowpass1"},
        {"SVF2ChV3", "outHighpass", "outHighpass1"},       {"SVF2ChV3", "outBandpass", "outBandpass1"},
        {"SVF2ChV3", "outAudio", "outAudio1"},
    };
    Patch patch(44100.0f);
    for (const Row& r : rows) {
        Module* m = ModuleFactory::GetInstance().CreateModule(r.type, patch.state, 1);
        ASSERT_NE(m, nullptr);
        // Two checks are needed: the old name must map to the expected one, and that name must
        // exist on the module. A mapping alone could lead to a name that nothing declares.
        EXPECT_EQ(m->UpdateIOName(r.former), r.current) << r.type << " " << r.former;
        EXPECT_TRUE(m->HasIOName(r.current)) << r.current;
        m->Release();
    }
}

// With only the first input patched, every second-channel output carries the first channel's
// block; a second input gives the second channel its own signal again.
TEST(FilterModules, MonoInputDrivesBothChannels) {
    const char* types[] = {"LadderFilter2Ch", "LadderFilter2ChV2", "SVF2Ch",        "SVF2ChV3",     "MicroLP2Ch",
                           "MicroAP2Ch",      "MicroHP2Ch",        "MicroBP2Ch",    "MicroNotch2Ch"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        Patch patch(48000.0f);
        // The two source signals have nothing in common, a 300 Hz sine and noise, so the outputs
        // must come apart once the second input gets its own signal.
        patch.Src().audioGen[0] = [](uint64_t i, float fs) { return 3.0f * float(std::sin(2.0 * kPi * 300.0 * i / fs)); };
        patch.Src().audioGen[1] = [](uint64_t i, float) { return 4.0f * HashNoise(i); };
        Module* m = patch.Create(type);
        std::vector<std::pair<std::string, std::string>> pairs;
        // GetMultiChannelNext links a first-channel name to its second-channel partner. It may
        // link inputs as well, so pairs that are not audio outputs are left out; the check below
        // makes sure that some remain, since the loops would otherwise pass without comparing
        // anything.
        for (const auto& link : m->GetMultiChannelNext())
            if (m->HasAudioOutput(link.first)) pairs.push_back(link);
        ASSERT_FALSE(pairs.empty());

        // inAudio2 stays unpatched here, and the comparison is exact: the second channel has to
        // carry the same block, not just a similar one.
        patch.state->Connect(patch.source, "outAudio1", m, "inAudio1");
        for (int b = 0; b < 40; ++b) {
            patch.Run(1);
            for (const auto& p : pairs)
                for (size_t i = 0; i < patch.Block(); ++i)
                    ASSERT_EQ(patch.Out(p.first)[i], patch.Out(p.second)[i]) << p.second << " block " << b;
        }

        patch.state->Connect(patch.source, "outAudio2", m, "inAudio2");
        patch.Run(40);
        // One differing sample in the last block is enough. The 40 blocks before it give the
        // second channel time to take up its own signal.
        for (const auto& p : pairs) {
            bool differ = false;
            for (size_t i = 0; i < patch.Block(); ++i) differ = differ || patch.Out(p.first)[i] != patch.Out(p.second)[i];
            EXPECT_TRUE(differ) << p.second;
        }
    }
}

// At low sample rates the top of the cutoff range (or of the FM swing) lies at or past half
// the rate; the filters must then stay wide open low-passes instead of closing or blowing up.
TEST(FilterModules, TopCutoffStaysOpenAtEveryRate) {
    struct Row {
        const char* type;
        const char* output;
        std::vector<std::pair<const char*, float>> knobs;
        bool fmAtFullSwing;
    };
    // The cutoff knob counts octaves from middle C, as the state-variable tests below show with 0
    // at 261.63 Hz and 1 at 523.25 Hz. A knob at 6 is 261.63 * 64, about 16744 Hz, which lies past
    // half the rate at 22050 and at 32000 Hz. The FM rows start an octave lower and let the
    // modulation push the cutoff up.
    const Row rows[] = {
        {"LadderFilter2ChV2", "outAudio1", {{"inCutoff", 6.0f}}, false},
        {"LadderFilter2ChV2", "outAudio1", {{"inCutoff", 5.0f}, {"inFMAmount", 10.0f}}, true},
        {"SVF2ChV3", "outLowpass1", {{"inCutoff", 6.0f}, {"inQ", 0.0f}}, false},
        {"SVF2ChV3", "outLowpass1", {{"inCutoff", 5.0f}, {"inQ", 0.0f}, {"inFMAmount", 10.0f}}, true},
        {"MicroLP2Ch", "outAudio1", {{"inCutoff", 6.393856f}}, false},
        {"MicroLP2Ch", "outAudio1", {{"inCutoff", 6.393856f}}, true},
        {"MicroLP2Ch", "outAudio1", {{"inCutoff", 4.5f}, {"inSlope", 2.0f}}, true},
    };
    for (float rate : {22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.type) + " at " + std::to_string(int(rate)) + (r.fmAtFullSwing ? " with FM" : ""));
            Patch patch(rate);
            patch.Src().audioGen[0] = [](uint64_t i, float fs) { return float(std::sin(2.0 * kPi * 500.0 * i / fs)); };
            // A constant 5 V on the FM input holds the cutoff at the top of its swing for the
            // whole measurement instead of passing through it.
            patch.Src().audioGen[1] = [](uint64_t, float) { return 5.0f; };
            Module* m = patch.Create(r.type);
            for (const auto& k : r.knobs) m->SetInputValue(k.first, k.second);
            patch.state->Connect(patch.source, "outAudio1", m, "inAudio1");
            if (r.fmAtFullSwing) {
                patch.state->Connect(patch.source, "outAudio2", m, "inFM");
                m->SetInputValue("inFM", 5.0f);
            }
            // The second of run-in lets the start-up transient and any smoothing of the knobs die
            // away before samples are collected.
            patch.Run(size_t(rate / patch.Block()));   // one second
            std::vector<float> out;
            for (int b = 0; b < 400; ++b) {
                patch.Run(1);
                out.insert(out.end(), patch.Out(r.output), patch.Out(r.output) + patch.Block());
            }
            // A 500 Hz sine of amplitude 1 that passes unchanged has an RMS of 0.707. A filter
            // that closed would fall far below it, and one that rings or grows would show in the
            // peak limit of 1.2. The 400 blocks hold about 0.2 s, close to 100 periods, so a cut
            // period at the end hardly moves the figure.
            EXPECT_NEAR(Rms(out), std::sqrt(0.5), 0.05);
            EXPECT_LT(Peak(out), 1.2f);
        }
    }
}

// 10 s with every knob swept and +-10 V on every jack. First pass: knobs within their ranges,
// outputs within the bounds that the designs give. Second pass: +-10 V modulation on every knob
// on top, where only finiteness is asked for.
TEST(FilterModules, SweptKnobsAndFullScaleInputsStayFiniteAndBounded) {
    struct Row {
        const char* type;
        std::function<float(const std::string&)> bound;
    };
    // 15 V per unit of the saturated first stage, times the largest output gain; later stages
    // may ring past it at high coefficients, but only by a bounded factor.
    auto ladder = [](const std::string& o) { return o.rfind("outFilter6", 0) == 0 ? 150.0f : 600.0f; };
    // The saturated band-pass stays inside +-20 before the output gain; the other outputs carry
    // up to 10 x the input level resonated, so only a wide ceiling applies.
    auto svf = [](const std::string& o) { return o.rfind("outBandpass", 0) == 0 ? 200.0f : 1e4f; };
    auto micro = [](const std::string&) { return 500.0f; };   // +-50, trim up to 10
    const Row rows[] = {
        {"LadderFilter2Ch", ladder},
        {"LadderFilter2ChV2", ladder},
        {"SVF2Ch", svf},
        {"SVF2ChV3", svf},
        {"MicroLP2Ch", micro},
        {"MicroAP2Ch", micro},
        {"MicroHP2Ch", micro},
        {"MicroBP2Ch", micro},
        {"MicroNotch2Ch", micro},
        {"LPG", [](const std::string&) { return 200.0f; }},                // +-100 input clip, DC blocker
        {"EnvelopeFollower", [](const std::string&) { return 500.0f; }},   // 50, gain up to 10
    };
    // The plain pass and the modulated pass differ in two places only: whether the knobs get a
    // wire in their modulation slot, and whether the row's bound or infinity is the limit.
    for (bool modulate : {false, true}) {
        for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
            for (const Row& r : rows) {
                SCOPED_TRACE(std::string(r.type) + " at " + std::to_string(int(rate)) + (modulate ? " modulated" : ""));
                Patch patch(rate);
                SignalSourceDSP& src = patch.Src();
                // The slow sine multiplies the whole phase, so the swing of the frequency widens
                // as t grows and the input sweeps over more and more of the spectrum during the 10
                // s.
                src.audioGen[0] = [](uint64_t i, float fs) {
                    const double t = double(i) / fs;
                    return float(10.0 * std::sin(2.0 * kPi * 220.0 * t * (1.0 + 0.5 * std::sin(t))));
                };
                // A square that flips every fs / 97 samples, 454 at 44100 Hz, so a full period is
                // twice that. The fourth signal below does the same every 1.7 s, which to a filter
                // is a long constant level with rare full-scale jumps.
                src.audioGen[1] = [](uint64_t i, float fs) { return (i / uint64_t(fs / 97.0f)) % 2 ? 10.0f : -10.0f; };
                src.audioGen[2] = [](uint64_t i, float) { return 10.0f * HashNoise(i); };
                src.audioGen[3] = [](uint64_t i, float fs) { return (i / uint64_t(fs * 1.7f)) % 2 ? 10.0f : -10.0f; };
                src.cvGen[0] = [](uint64_t b) { return 10.0f * std::sin(float(b) * 0.01f); };
                src.cvGen[1] = [](uint64_t b) { return (b / 3) % 2 ? 10.0f : -10.0f; };
                src.cvGen[2] = [](uint64_t b) { return (b / 7) % 2 ? 10.0f : 0.0f; };

                Module* m = patch.Create(r.type);
                size_t next = 0;
                // Audio inputs take the four signals in turn and start over at the fifth, so
                // signal and FM inputs of one module get different material.
                for (Quorvelander::AudioInputDesc* a : m->AudioInputs())
                    patch.state->Connect(patch.source, "outAudio" + std::to_string(1 + next++ % 4), m, a->name);
                std::vector<CVInputDesc*> knobs;
                next = 0;
                for (CVInputDesc* c : m->CVInputs()) {
                    // An input with a range or a list of values counts as a knob and is swept
                    // below. One without either is treated as a jack and gets a CV wire straight
                    // into slot 0, since there is no range to sweep it over.
                    const bool knob = c->IsBounded() || c->HasValueList();
                    if (knob) knobs.push_back(c);
                    if (!knob) {
                        patch.state->Connect(patch.source, "outCV" + std::to_string(1 + next++ % 3), m, c->name, 0);
                    } else if (modulate) {
                        // Slot 1 of the connection is the first modulation slot, and its
                        // attenuverter has index 0. The remainder of 2 picks the two signals that
                        // swing both ways and leaves out outCV3, which stays between 0 and 10 V.
                        patch.state->Connect(patch.source, "outCV" + std::to_string(1 + next++ % 2), m, c->name, 1);
                        m->SetInputModAttenuverter(c->name, 0, 5.0f);
                    }
                }
                std::vector<std::string> leds;
                for (const std::string& name : m->GetIONames())
                    if (m->HasLed(name)) leds.push_back(name);

                const size_t blocks = size_t(10.0f * rate / patch.Block());
                for (size_t b = 0; b < blocks; ++b) {
                    for (size_t j = 0; j < knobs.size(); ++j) {
                        const CVInputDesc* c = knobs[j];
                        // The phase runs from 0 to 2 and is folded into a triangle, one way in 0.7
                        // + 0.53 * j seconds: 0.7 s for the first knob, 1.23 s for the second. As
                        // the periods differ, the knobs drift against each other and meet in many
                        // combinations, not just all low or all high.
                        const double phase = std::fmod(double(b * patch.Block()) / rate / (0.7 + 0.53 * double(j)), 2.0);
                        const float tri = float(phase < 1.0 ? phase : 2.0 - phase);
                        // For a value list the sweep runs from the first entry to the last, so the
                        // module is also handed values that lie between two entries.
                        const float lo = c->HasValueList() ? c->valueList.front() : c->min;
                        const float hi = c->HasValueList() ? c->valueList.back() : c->max;
                        m->SetInputValue(c->name, lo + tri * (hi - lo));
                    }
                    patch.Run(1);
                    for (const std::string& o : m->AudioOutputNames()) {
                        const qc4::OutputBuffer* buf = m->FindAudioOutput(o)->buffer->Last();
                        // The length comes from the buffer, not from the engine's block size: an
                        // output known to be silent can report kMaxBlockSize frames, as the
                        // unpatched micro filter does. The cap keeps the loop within that size.
                        const size_t n = buf->frames < qc4::kMaxBlockSize ? buf->frames : qc4::kMaxBlockSize;
                        // With infinity as the limit the bound check passes for any finite value,
                        // so the modulated pass tests finiteness alone without a second loop.
                        const float limit = modulate ? INFINITY : r.bound(o);
                        for (size_t i = 0; i < n; ++i) {
                            const float v = buf->samples[i];
                            ASSERT_TRUE(std::isfinite(v)) << o << " block " << b;
                            ASSERT_LE(std::fabs(v), limit) << o << " block " << b;
                        }
                    }
                    for (const std::string& o : m->CVOutputNames()) {
                        const float v = *m->GetCVOutputValuePtr(o);
                        ASSERT_TRUE(std::isfinite(v)) << o;
                        ASSERT_LE(std::fabs(v), modulate ? INFINITY : r.bound(o)) << o;
                    }
                    for (const std::string& l : leds) {
                        const float v = *m->GetLedValuePtr(l);
                        // Written as two comparisons that must hold, so a NaN fails too. The range
                        // applies in the modulated pass as well: an LED has to stay within 0 to 10
                        // whatever the audio does.
                        ASSERT_TRUE(v >= 0.0f && v <= 10.0f) << l << " = " << v << " block " << b;
                    }
                }
            }
        }
    }
}

// The audio thread never allocates: every DSP runs its blocks, with its inputs moving and its
// connections changing between blocks, without a single allocation.
TEST(FilterModules, ProcessingAllocatesNothing) {
    struct Feeds {
        qc4::OutputBuffer a, b, c;
        void Next(uint64_t block) {
            // The index runs on from block to block, and the offsets of 7777 and 99999 give the
            // three buffers different noise at the same moment.
            Fill(a, 24, [&](size_t i) { return 8.0f * HashNoise(block * 24 + i); });
            Fill(b, 24, [&](size_t i) { return 8.0f * HashNoise(block * 24 + i + 7777); });
            Fill(c, 24, [&](size_t i) { return 5.0f * HashNoise(block * 24 + i + 99999); });
        }
    };
    // The tag is a null pointer that only carries the DSP's type and is not dereferenced. The wire
    // callback makes the first connections, and the vary callback moves inputs and connections
    // before each counted block.
    auto measure = [](auto* tag, auto wire, auto vary) {
        using Dsp = std::remove_pointer_t<decltype(tag)>;
        Feeds feeds;
        auto dsp = std::make_unique<Dsp>(48000.0f);
        wire(*dsp, feeds);
        feeds.Next(0);
        // One block runs before the counting starts, so whatever a DSP sets up on its first block
        // is left out of the count.
        dsp->Process(24);
        testsupport::StartCountingAllocations();
        for (uint64_t b = 1; b < 400; ++b) {
            // Filling the feeds and changing the connections happens while allocations are
            // counted, so patching and unpatching an input has to do without the heap as well.
            feeds.Next(b);
            vary(*dsp, feeds, b);
            dsp->Process(24);
        }
        const uint64_t count = testsupport::StopCountingAllocations();
        // The object goes after counting has stopped, and while the feeds its inputs read from are
        // still there.
        dsp.reset();
        return count;
    };
    auto knob = [](qc4::InputVar& v, uint64_t b, float lo, float hi) {
        // A sine of about 63 blocks per period, scaled to run from lo to hi, so 399 blocks cover
        // the range some six times. Callers shift b by a few blocks per knob so that the knobs do
        // not reach their ends together.
        v.value = lo + (hi - lo) * (0.5f + 0.5f * std::sin(float(b) * 0.1f));
    };
    EXPECT_EQ(measure(
                  (qc4::MultiChannelLadderFilter<2>*)nullptr,
                  [](auto& d, Feeds& f) {
                      d.channels[0].in.ReadFrom(&f.a);
                      d.channels[1].in.ReadFrom(&f.b);
                      d.fm.ReadFrom(&f.c);
                  },
                  [&](auto& d, Feeds&, uint64_t b) {
                      knob(d.cutoff, b, -4.0f, 6.0f);
                      knob(d.emphasis, b + 3, 0.0f, 10.75f);
                      knob(d.slope, b + 5, 0.0f, 10.0f);
                      knob(d.fmAmount, b + 7, 0.0f, 10.0f);
                  }),
              0u);
    EXPECT_EQ(measure(
                  (qc4::MultiChannelStateVariableFilter<2>*)nullptr,
                  [](auto& d, Feeds& f) {
                      d.channels[0].in.ReadFrom(&f.a);
                      d.fm.ReadFrom(&f.c);
                  },
                  [&](auto& d, Feeds&, uint64_t b) {
                      knob(d.cutoff, b, -4.0f, 6.0f);
                      knob(d.q, b + 3, -3.0f, 7.0f);
                      knob(d.mix, b + 5, 0.0f, 10.0f);
                      knob(d.selfModulation, b + 7, 0.0f, 10.0f);
                  }),
              0u);
    EXPECT_EQ(measure(
                  (qc4::MicroFilter<2, qc4::microfilter::kNotch>*)nullptr,
                  [](auto& d, Feeds& f) {
                      d.in[0].ReadFrom(&f.a);
                      d.fm.ReadFrom(&f.c);
                  },
                  [&](auto& d, Feeds& f, uint64_t b) {
                      knob(d.cutoff, b, -4.7f, 6.39f);
                      knob(d.slope, b + 3, 0.0f, 2.0f);
                      // The loop starts at block 1, so the first event is the ReadDefault at 25 on
                      // an input that was not patched; from 50 on, the second input is patched and
                      // unpatched every 25 blocks.
                      if (b % 50 == 0) d.in[1].ReadFrom(&f.b);
                      if (b % 50 == 25) d.in[1].ReadDefault();
                  }),
              0u);
    EXPECT_EQ(measure(
                  (qc4::LPG*)nullptr, [](auto& d, Feeds& f) { d.inSignal1.ReadFrom(&f.a); },
                  [&](auto& d, Feeds&, uint64_t b) {
                      knob(d.inCV1, b, 0.0f, 10.0f);
                      // The trigger is high for two blocks out of 40, which gives a rising edge, a
                      // held level and a long rest in turn.
                      d.inPingTrig.value = b % 40 < 2 ? 10.0f : 0.0f;
                  }),
              0u);
    EXPECT_EQ(measure(
                  (qc4::EnvelopeFollower*)nullptr, [](auto& d, Feeds& f) { d.inSignal[0].ReadFrom(&f.a); },
                  [&](auto& d, Feeds& f, uint64_t b) {
                      knob(d.follower.release, b, -7.6f, 2.3f);
                      // Through every routing: one input, both (the mean), none.
                      if (b % 60 == 0) d.inSignal[1].ReadFrom(&f.b);
                      // The four conditions work as a cycle over 60 blocks. From block 60 both
                      // inputs are patched, from 80 the second alone, from 100 none, and from 110
                      // the first alone until the cycle begins again at 120. The first round
                      // differs, because block 0 is not part of the loop: blocks 20 to 49 have no
                      // input.
                      if (b % 60 == 20) d.inSignal[0].ReadDefault();
                      if (b % 60 == 40) d.inSignal[1].ReadDefault();
                      if (b % 60 == 50) d.inSignal[0].ReadFrom(&f.a);
                  }),
              0u);
}

// --- Ladder filter ------------------------------------------------------------------------------

struct LadderRig {
    qc4::OutputBuffer signal;
    qc4::OutputBuffer fm;
    std::unique_ptr<qc4::LadderFilter> f;
    size_t block;
    size_t sample = 0;

    // The outputs are read directly, so each is held by a reader as a wire would hold it.
    explicit LadderRig(float rate) : f(new qc4::LadderFilter(rate)), block(BlockFor(rate)) {
        qc4::OutputBuffer* outs[5] = {&f->outMorph, &f->out24, &f->out18, &f->out12, &f->out6};
        for (size_t o = 0; o < 5; ++o) readers[o].ReadFrom(outs[o]);
    }
    // Takes the wiring apart from the end: the readers leave the filter's outputs, then the filter
    // goes, while the signal and FM buffers it may read from still exist.
    ~LadderRig() {
        for (qc4::InputBuffer& r : readers) r.ReadDefault();
        f.reset();
    }
    qc4::InputBuffer readers[5];
    // Wiring is left to the test. RunBlocks fills the signal buffer either way, but a filter that
    // was not wired runs with its input unpatched, as the self-oscillation tests do.
    void WireSignal() { f->in.ReadFrom(&signal); }
    void WireFM() { f->fm.ReadFrom(&fm); }
    // Runs whole blocks for the given time, optionally collecting one output.
    template <class In>
    std::vector<float> Run(double seconds, In input, const qc4::OutputBuffer* collect = nullptr) {
        // Rounds to the nearest whole block, so the result can be slightly longer or shorter than
        // asked: 1 s at 44100 Hz in blocks of 22 is 2005 blocks, or 44110 samples.
        return RunBlocks(size_t(seconds * f->GetSampleRate() / block + 0.5), input, collect);
    }
    template <class In>
    std::vector<float> RunBlocks(size_t blocks, In input, const qc4::OutputBuffer* collect = nullptr) {
        std::vector<float> out;
        for (size_t b = 0; b < blocks; ++b) {
            Fill(signal, block, [&](size_t i) { return input(sample + i); });
            // The count lives in the rig and goes on over several Run calls, so a second call
            // continues the signal without a jump in phase.
            sample += block;
            f->Process(block);
            if (collect) out.insert(out.end(), Samples(*collect), Samples(*collect) + block);
        }
        return out;
    }
};

// Above k = 4 the ladder rings: the noise floor starts it from silence at about the cutoff, and
// the saturated first stage then holds the amplitude and pulls the pitch down by about a tone.
TEST(LadderFilter, FullEmphasisSelfOscillatesNearCutoffFromSilence) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 32000.0f, 22050.0f}) {
        SCOPED_TRACE(rate);
        LadderRig rig(rate);
        // The input gets no wire, so the filter's own noise is all there is to start the ringing.
        rig.f->emphasis.value = 10.75f;   // k = 4.3
        auto silence = [](size_t) { return 0.0f; };
        const std::vector<float> onset = rig.Run(1.0, silence, &rig.f->out24);
        size_t from = 0, to = 0;
        while (from < onset.size() && std::fabs(onset[from]) < 0.001f) ++from;
        // The stretch between the first sample of 1 mV and the first of 0.5 V is the part where
        // the ringing still grows and saturation hardly acts, so its pitch should lie within 3 %
        // of the cutoff. If either level is not reached, the index ends at the size and the
        // assertion below stops the test.
        to = from;
        while (to < onset.size() && std::fabs(onset[to]) < 0.5f) ++to;
        ASSERT_LT(to, onset.size()) << "no oscillation within a second";
        const std::vector<float> growing(onset.begin() + long(from), onset.begin() + long(to));
        EXPECT_NEAR(ZeroCrossingFrequency(growing, rate), 523.25, 523.25 * 0.03);

        const std::vector<float> steady = rig.Run(1.0, silence, &rig.f->out24);
        const double f = ZeroCrossingFrequency(steady, rate);
        // Once the amplitude is held, the pitch sits below the cutoff: a whole tone down from
        // 523.25 Hz is about 466 Hz, and the window from 445 Hz up to the cutoff leaves room on
        // both sides of it.
        EXPECT_GT(f, 523.25 * 0.85);
        EXPECT_LT(f, 523.25);
        EXPECT_GT(Peak(steady), 3.0f);
        EXPECT_LE(Peak(rig.Run(0.1, silence, &rig.f->out6)), 15.0f);   // held by the first-stage saturator
    }
}

// The Lehmer generator sticks at 0 from a zero state; every address must give a live seed.
TEST(LadderFilter, NoiseSeedFromAnyAddressIsALiveLehmerState) {
    struct Row {
        uint64_t address;
        uint32_t expected;   // 0: any value in range
    };
    // An address whose low 32 bits lie in 1 to 4294967290 gives just those bits, as 0x7ffd12345670
    // gives 0x12345670. The rows with 0 are the cases where these bits cannot serve: they are
    // zero, or they lie above the largest valid state. There any value in range will do.
    const Row rows[] = {
        {0x00000000ull, 0},         {0x100000000ull, 0}, {0x7ffd00000000ull, 0},
        {4294967291ull, 0},         {4294967295ull, 0},  {0x7ffd12345670ull, 0x12345670u},
        {0x55550000fff0ull, 0xfff0u}, {4294967290ull, 4294967290u},
    };
    for (const Row& r : rows) {
        const uint32_t s = qc4::LadderFilter::NoiseSeed(r.address);
        EXPECT_GE(s, 1u) << std::hex << r.address;
        EXPECT_LE(s, 4294967290u) << std::hex << r.address;
        if (r.expected) {
            EXPECT_EQ(s, r.expected) << std::hex << r.address;
        }
    }
    // A filter whose address would have given 0 still finds its way into oscillation.
    LadderRig rig(48000.0f);
    // The low 32 bits of this address are zero. The noise state is set by hand because the test
    // cannot choose where the filter is allocated.
    rig.f->noise = qc4::LadderFilter::NoiseSeed(0x200000000ull);
    rig.f->emphasis.value = 10.75f;
    EXPECT_GT(Peak(rig.Run(1.0, [](size_t) { return 0.0f; }, &rig.f->out24)), 3.0f);
}

float FoldByStepping(float p) {
    // The slow but plain reference for FoldSlope: reflect at 3, then at 0, until the value lies
    // within 0 to 3. A position of 6.9 becomes -0.9 and then 0.9. Large values shrink by 6 per
    // pass, so the tested range, up to 124, needs about 20 passes; the guard ends the loop for
    // values too large to shrink.
    for (int guard = 0; guard < 100000 && (p < 0.0f || p > 3.0f); ++guard) {
        if (p > 3.0f) p = 6.0f - p;
        p = std::fabs(p);
    }
    return p;
}

TEST(LadderFilter, SlopeFoldMatchesSteppingAndEndsOnAnyInput) {
    for (int i = -40000; i <= 40000; ++i) {
        const float p = float(i) * 0.0031f;
        ASSERT_EQ(qc4::LadderFilter::FoldSlope(p), FoldByStepping(p)) << p;
    }
    // Values on which stepping would make no progress, since subtracting 6 from 1e9 or more can
    // vanish in rounding, or which are not numbers at all. The fold still has to land within 0 to
    // 3, because the position selects between stages.
    const float wild[] = {1e9f, -1e9f, 3.4e38f, -3.4e38f, INFINITY, -INFINITY, NAN};
    for (float p : wild) {
        const float f = qc4::LadderFilter::FoldSlope(p);
        EXPECT_TRUE(f >= 0.0f && f <= 3.0f) << p << " -> " << f;
    }
    // A slope input driven to infinity still yields finite blocks.
    LadderRig rig(44100.0f);
    rig.WireSignal();
    rig.f->slope.value = INFINITY;
    const std::vector<float> out = rig.Run(0.05, [](size_t) { return 1.0f; }, &rig.f->outMorph);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

// The morph output sits on one stage output at whole positions and folds back past the ends.
TEST(LadderFilter, SlopeMorphSelectsStagesAndFoldsBack) {
    struct Row {
        float slope;
        const qc4::OutputBuffer qc4::LadderFilter::*stage;
        float sameAsSlope;   // or a stage: NAN
    };
    using L = qc4::LadderFilter;
    // A slope of 0 to 10 maps to a position of 0 to 3, so 10/3 sits on the second stage. Past the
    // ends it reflects: 12 is position 3.6, folded to 2.4, the same as slope 8; -1 is -0.3, folded
    // to 0.3, slope 1; 23 is 6.9, folded to 0.9, slope 3.
    const Row rows[] = {
        {0.0f, &L::out6, NAN},   {10.0f / 3.0f, &L::out12, NAN}, {20.0f / 3.0f, &L::out18, NAN},
        {10.0f, &L::out24, NAN}, {12.0f, nullptr, 8.0f},         {-1.0f, nullptr, 1.0f},
        {23.0f, nullptr, 3.0f},
    };
    auto input = [](size_t i) { return 5.0f * float(std::sin(2.0 * kPi * 700.0 * double(i) / 44100.0)); };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slope);
        LadderRig a(44100.0f), b(44100.0f);
        a.WireSignal();
        b.WireSignal();
        a.f->slope.value = r.slope;
        // For a row that names a stage, both filters run at the same slope and b's stage output is
        // the reference. For the others, b runs at the folded slope and its morph output is
        // compared.
        b.f->slope.value = std::isnan(r.sameAsSlope) ? r.slope : r.sameAsSlope;
        // The ladder adds noise from a generator seeded per object, so both filters must start
        // from the same state for their outputs to agree sample by sample.
        b.f->noise = a.f->noise;
        const std::vector<float> morph = a.Run(0.2, input, &a.f->outMorph);
        const std::vector<float> ref = b.Run(0.2, input, r.stage ? &((*b.f).*r.stage) : &b.f->outMorph);
        ASSERT_EQ(morph.size(), ref.size());
        // At p = 3 the morph takes the last Newton iterate, within the solver's tolerance of y.
        for (size_t i = 0; i < morph.size(); ++i) ASSERT_NEAR(morph[i], ref[i], 2e-3f) << i;
    }
}

// Drive adds 6.02 dB per volt on top of the input gain; at DC the low-pass passes the product.
TEST(LadderFilter, DriveAndInputGainSetTheGainIntoTheLadder) {
    struct Row {
        float drive, inputGain, gain;
    };
    // Drive and input gain both count in powers of two and add up: a drive of 10 gives 2^10 =
    // 1024, a gain of 3.321928 gives 10, 1 and -1 cancel to 1, and 2 with -3.321928 gives 4 * 0.1
    // = 0.4.
    const Row rows[] = {{0.0f, 0.0f, 1.0f}, {10.0f, 0.0f, 1024.0f}, {0.0f, 3.321928f, 10.0f},
                        {1.0f, -1.0f, 1.0f}, {2.0f, -3.321928f, 0.4f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.drive);
        LadderRig rig(48000.0f);
        rig.WireSignal();
        rig.f->drive.value = r.drive;
        rig.f->inputGain.value = r.inputGain;
        const float in = 0.1f / r.gain;   // 0.1 V inside: well within the saturator's linear part
        const std::vector<float> out = rig.Run(0.5, [&](size_t) { return in; }, &rig.f->out24);
        EXPECT_NEAR(out.back() / in, r.gain, r.gain * 2e-3f);
    }
}

// The LED shows how far the morph signal goes past 0.5 (7.5 V), full at 0.9 (13.5 V).
TEST(LadderFilter, ClipLedFollowsTheMorphLevelAndDecays) {
    struct Row {
        float dc, led;
    };
    // The rows follow from the scale of 15 V per unit: 10.5 V is 0.7, half way from 0.5 to 0.9, so
    // the LED reads 5; 12 V is 0.8 and reads 7.5. Levels at or past 13.5 V stay at 10.
    const Row rows[] = {{6.0f, 0.0f}, {7.5f, 0.0f}, {10.5f, 5.0f}, {12.0f, 7.5f}, {13.5f, 10.0f}, {40.0f, 10.0f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dc);
        LadderRig rig(48000.0f);
        rig.WireSignal();
        rig.Run(0.5, [&](size_t) { return r.dc; });
        EXPECT_NEAR(rig.f->clipLed.value, r.led, 0.01f);
    }
    LadderRig rig(48000.0f);
    rig.WireSignal();
    rig.Run(0.5, [](size_t) { return 12.0f; });
    rig.Run(0.05, [](size_t) { return 0.0f; });   // let the output fall below 7.5 V
    // The LED has been falling for a while by now, so the expectation starts from what it shows
    // and not from the 7.5 it had at 12 V.
    float expected = rig.f->clipLed.value;
    ASSERT_GT(expected, 0.0f);
    for (int b = 0; b < 3000; ++b) {
        rig.RunBlocks(1, [](size_t) { return 0.0f; });
        // Repeats the decay in the same float arithmetic, because the comparison is exact. From
        // 7.5 it takes about 2800 blocks to fall below 0.0001, where it snaps to 0, so 3000 blocks
        // are enough to see it go dark.
        expected = 0.996f * expected >= 0.0001f ? 0.996f * expected : 0.0f;
        ASSERT_EQ(rig.f->clipLed.value, expected) << b;
    }
    EXPECT_EQ(rig.f->clipLed.value, 0.0f);
}

// --- State-variable filter ----------------------------------------------------------------------

TEST(StateVariableFilter, VersionOneInputKnobBecomesTheInputAttenuator) {
    using UV = Module::UserValues;
    struct Row {
        const char* name;
        UV in;
        UV expected;
    };
    auto rec = [](uint32_t v, std::unordered_map<std::string, std::vector<float>> cv,
                  std::unordered_map<std::string, float> audio) {
        UV u;
        u.typeVersion = v;
        u.cvInputs = std::move(cv);
        u.audioInputs = std::move(audio);
        return u;
    };
    // The old knob of 0 to 10 becomes an input gain where 5 is unity, so half the knob replaces
    // the stored gain: 10 gives 5 and 4 gives 2, while the old 3 is dropped. An empty knob entry
    // is removed and leaves the gain alone. Without an audio entry the knob stays where it is, yet
    // the version still moves to 2. Records from version 2 on pass unchanged.
    const Row rows[] = {
        {"knob 10 is unity", rec(1, {{"inAudioInAttenuator", {10.0f}}, {"inQ", {2.0f}}}, {{"inAudio", 3.0f}}),
         rec(2, {{"inQ", {2.0f}}}, {{"inAudio", 5.0f}})},
        {"knob with modulation", rec(1, {{"inAudioInAttenuator", {4.0f, 1.0f}}}, {{"inAudio", 5.0f}}),
         rec(2, {}, {{"inAudio", 2.0f}})},
        {"empty knob entry", rec(0, {{"inAudioInAttenuator", {}}}, {{"inAudio", 3.0f}}),
         rec(2, {}, {{"inAudio", 3.0f}})},
        {"no attenuator", rec(1, {{"inAudioInAttenuator", {10.0f}}}, {}),
         rec(2, {{"inAudioInAttenuator", {10.0f}}}, {})},
        {"version 2", rec(2, {{"inAudioInAttenuator", {10.0f}}}, {{"inAudio", 3.0f}}),
         rec(2, {{"inAudioInAttenuator", {10.0f}}}, {{"inAudio", 3.0f}})},
        {"version 3", rec(3, {{"inCutoff", {1.5f}}}, {{"inAudio1", 3.0f}}),
         rec(3, {{"inCutoff", {1.5f}}}, {{"inAudio1", 3.0f}})},
    };
    Patch patch(44100.0f);
    Module* m = patch.Create("SVF2ChV3");
    for (const Row& r : rows) EXPECT_TRUE(m->ConvertUserValues(r.in) == r.expected) << r.name;
}

TEST(StateVariableFilter, VersionOneRecordLoadsWithUnityInputGain) {
    for (const char* type : {"SVF2Ch", "SVF2ChV3"}) {
        SCOPED_TRACE(type);
        Patch patch(44100.0f);
        Module* m = patch.Create(type);
        // The record uses the old knob and the old input name, so loading has to convert the
        // values first and then carry "inAudio" over to "inAudio1". A name left behind would be
        // reported as unknown in the captured text.
        Module::UserValues v1;
        v1.typeVersion = 1;
        v1.cvInputs["inAudioInAttenuator"] = {10.0f};
        v1.cvInputs["inCutoff"] = {2.0f};
        v1.audioInputs["inAudio"] = 1.0f;
        testsupport::StderrCapture capture;
        EXPECT_EQ(m->LoadUserValues(v1), Module::kLoadGood);
        const std::string log = capture.Text();
        EXPECT_EQ(log.find("unknown"), std::string::npos) << log;
        EXPECT_EQ(m->GetInputValue("inAudio1"), 5.0f);
        EXPECT_EQ(m->GetInputValue("inCutoff"), 2.0f);
    }
}

struct SvfRig {
    qc4::OutputBuffer signal;
    std::unique_ptr<qc4::StateVariableFilter> f;
    size_t block;
    explicit SvfRig(float rate) : f(new qc4::StateVariableFilter(rate)), block(BlockFor(rate)) {}
    ~SvfRig() { f.reset(); }
    template <class In>
    void Run(double seconds, In input, std::vector<const qc4::OutputBuffer*> collect = {},
             std::vector<std::vector<float>>* out = nullptr) {
        // Whole blocks, rounded to the nearest. A caller that names buffers to collect must pass
        // out as well, since the samples are written through it; without both, the call just runs
        // the filter.
        const size_t blocks = size_t(seconds * f->GetSampleRate() / block + 0.5);
        if (out) out->assign(collect.size(), {});
        for (size_t b = 0; b < blocks; ++b) {
            // The index starts from 0 in every call, unlike in LadderRig. Two rigs given the same
            // Run therefore see the same input, which the mix test relies on.
            Fill(signal, block, [&](size_t i) { return input(b * block + i); });
            f->Process(block);
            for (size_t k = 0; k < collect.size(); ++k)
                (*out)[k].insert((*out)[k].end(), Samples(*collect[k]), Samples(*collect[k]) + block);
        }
    }
};

TEST(StateVariableFilter, FullResonanceOscillatesAtTheCutoffFromSilence) {
    struct Row {
        float cutoff;
        double hz;
    };
    // The cutoff counts octaves from 261.63 Hz: 1 doubles it to 523.25 and 3 gives 8 times, 2093
    // Hz.
    const Row rows[] = {{1.0f, 523.25}, {0.0f, 261.63}, {3.0f, 2093.0}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 32000.0f, 22050.0f}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, cutoff " + std::to_string(r.cutoff));
            SvfRig rig(rate);
            rig.f->q.value = 7.0f;
            rig.f->cutoff.value = r.cutoff;
            auto silence = [](size_t) { return 0.0f; };
            // The first second lets the oscillation build up from silence and settle; the pitch
            // and the level are read from the second after it.
            rig.Run(1.0, silence);
            std::vector<std::vector<float>> out;
            rig.Run(1.0, silence, {&rig.f->outBandpass}, &out);
            EXPECT_NEAR(ZeroCrossingFrequency(out[0], rate), r.hz, r.hz * 0.03);
            EXPECT_GT(Peak(out[0]), 1.0f);
            EXPECT_LT(Peak(out[0]), 20.0f);
        }
    }
}

// Mix: low-pass at 0, notch at 5, high-pass at 10, with squared weights in between.
TEST(StateVariableFilter, MixOutputBlendsStageOneHighAndLowPass) {
    struct Row {
        float mix, wh2, wl2;
    };
    // The weights rise and fall linearly over half the knob and are then squared: at 2.5 the
    // high-pass weight is 2.5 / 5 = 0.5, squared 0.25, with the low-pass still full. At 5 both are
    // 1, which makes the notch, and past 10 the knob acts as if it stood at 10.
    const Row rows[] = {{0.0f, 0.0f, 1.0f},  {2.5f, 0.25f, 1.0f}, {5.0f, 1.0f, 1.0f},
                        {7.5f, 1.0f, 0.25f}, {10.0f, 1.0f, 0.0f}, {12.0f, 1.0f, 0.0f}};
    auto input = [](size_t i) { return 2.0f * HashNoise(i); };
    SvfRig lowRig(48000.0f);   // mix 0: the stage-one low-pass itself
    lowRig.f->in.ReadFrom(&lowRig.signal);
    std::vector<std::vector<float>> low;
    lowRig.Run(0.1, input, {&lowRig.f->outMix}, &low);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mix);
        SvfRig rig(48000.0f);
        rig.f->in.ReadFrom(&rig.signal);
        rig.f->mix.value = r.mix;
        std::vector<std::vector<float>> out;
        rig.Run(0.1, input, {&rig.f->outMix, &rig.f->outHighpass}, &out);
        // The mix is rebuilt from two separate signals, the high-pass output of this rig and the
        // low-pass of lowRig. That works sample by sample because both filters got the same noise
        // from index 0.
        for (size_t i = 0; i < out[0].size(); ++i)
            ASSERT_NEAR(out[0][i], r.wh2 * out[1][i] + r.wl2 * low[0][i], 1e-5f) << i;
    }
}

TEST(StateVariableFilter, ExcitationPhaseWrapsByWholeTurnsInOneStep) {
    // The plain form that WrapPhase must match exactly. It subtracts only while p is above 1, so a
    // phase of exactly 1 stays 1 and the valid range includes both ends.
    auto stepping = [](float p) {
        while (p > 1.0f) p -= 1.0f;
        return p;
    };
    for (int i = 0; i < 20000; ++i) {
        const float p = float(i) * 0.00731f;
        ASSERT_EQ(qc4::StateVariableFilter::WrapPhase(p), stepping(p)) << p;
    }
    // Subtracting 1 from a float of 1e12 changes nothing, so stepping would not end there. The
    // wrap has to bring such values, infinity and NaN into the range all the same.
    for (float p : {1e12f, 3.4e38f, INFINITY, NAN}) {
        const float w = qc4::StateVariableFilter::WrapPhase(p);
        EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << p << " -> " << w;
    }
}

// --- Micro filters ------------------------------------------------------------------------------

template <int M>
struct MicroRig {
    qc4::OutputBuffer signal;
    std::unique_ptr<qc4::MicroFilter<2, M>> f;
    size_t block = 24;
    // Patches the first channel alone; the second input stays free. A test that needs an unpatched
    // filter takes this wire off again.
    MicroRig() : f(new qc4::MicroFilter<2, M>(48000.0f)) { f->in[0].ReadFrom(&signal); }
    ~MicroRig() { f.reset(); }
    template <class In>
    std::vector<float> Block(In input, uint64_t& t) {
        Fill(signal, block, [&](size_t i) { return input(t + i); });
        // The time belongs to the caller and moves on here, so successive calls with the same t
        // form one continuous signal.
        t += block;
        f->Process(block);
        return std::vector<float>(Samples(f->out[0]), Samples(f->out[0]) + block);
    }
};

// Results beyond +-50 leave as +-50 times the trim and light the clip LED, which then falls by
// 0.996 per block and goes dark below 0.0001.
template <int M>
void CheckClip(float q, float trim, std::function<float(uint64_t)> input) {
    MicroRig<M> rig;
    rig.f->q.value = q;
    rig.f->trim.value = trim;
    // The limit applies before the trim, which counts in powers of two: 50 V becomes 500 with a
    // trim of 3.321928 and 25 with -1.
    const float limit = 50.0f * std::exp2(trim);
    uint64_t t = 0;
    float peak = 0.0f;
    for (int b = 0; b < 2000; ++b) peak = std::fmax(peak, Peak(rig.Block(input, t)));
    EXPECT_EQ(peak, limit);
    EXPECT_EQ(rig.f->clipLed.value, 10.0f);

    float expected = 10.0f;
    bool falling = false;
    for (int b = 0; b < 6000; ++b) {
        rig.Block([](uint64_t) { return 0.0f; }, t);
        if (!falling) {
            // After the input stops, the filter may ring on beyond 50 for some blocks and keep the
            // LED lit. The decay is checked from the first block in which the LED is no longer at
            // 10, and that value must be 0.996 * 10.
            if (rig.f->clipLed.value == 10.0f) continue;   // the output is still decaying past 50
            falling = true;
        }
        expected = 0.996f * expected >= 0.0001f ? 0.996f * expected : 0.0f;
        ASSERT_EQ(rig.f->clipLed.value, expected) << b;
    }
    // Without this, an LED that stayed lit would skip the comparison in every block. From 10 the
    // decay takes about 2900 blocks, so 6000 leave ample room for the ringing before it.
    EXPECT_TRUE(falling);
    EXPECT_EQ(rig.f->clipLed.value, 0.0f);
}

TEST(MicroFilter, ResultPastFiftyIsClippedTimesTrimAndLightsTheLed) {
    using namespace qc4::microfilter;
    auto dc = [](uint64_t) { return 80.0f; };
    // Each filter type needs a signal it lets through at close to full level, or 80 V in would not
    // come out above 50. A constant passes the low-pass, all-pass and notch, a sign change on
    // every sample passes the high-pass, and a sine at the default cutoff of 523.25 Hz passes the
    // band-pass.
    auto nyquist = [](uint64_t i) { return i % 2 ? -80.0f : 80.0f; };
    auto atCutoff = [](uint64_t i) { return 80.0f * float(std::sin(2.0 * kPi * 523.25 * double(i) / 48000.0)); };
    for (float trim : {0.0f, 3.321928f, -1.0f}) {
        SCOPED_TRACE(trim);
        CheckClip<kLowPass>(-0.5f, trim, dc);
        CheckClip<kAllPass>(-0.5f, trim, dc);
        CheckClip<kNotch>(-0.5f, trim, dc);
        CheckClip<kHighPass>(-0.5f, trim, nyquist);
        CheckClip<kBandPass>(0.0f, trim, atCutoff);   // Q 1: unity gain at the cutoff
    }
}

// Any move of the slope input clears the filter, even when the rounded slope stays the same.
TEST(MicroFilter, SlopeInputChangeClearsTheFilterState) {
    struct Row {
        float from, to;
        bool cleared;
        int led;
    };
    // 1.2 and 1.3 round to the same slope and yet clear the state, while an input that does not
    // move keeps it. The led column is an index: 0 for the 6 dB LED, 1 for 12 and 2 for 24, so 0.6
    // rounds up to 1.
    const Row rows[] = {{1.2f, 1.3f, true, 1}, {1.0f, 1.0f, false, 1}, {1.0f, 2.0f, true, 2}, {0.4f, 0.6f, true, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to));
        MicroRig<qc4::microfilter::kLowPass> rig;
        uint64_t t = 0;
        rig.f->slope.value = r.from;
        for (int b = 0; b < 400; ++b) rig.Block([](uint64_t) { return 1.0f; }, t);
        rig.f->slope.value = r.to;
        // By now the low-pass has settled at the constant 1 V. With its state kept, the first
        // sample after the change is still close to 1; with its state cleared, it has to climb
        // from zero again and starts below 0.5.
        const float first = rig.Block([](uint64_t) { return 1.0f; }, t)[0];
        if (r.cleared)
            EXPECT_LT(first, 0.5f);
        else
            EXPECT_NEAR(first, 1.0f, 1e-4f);
        const float* leds[] = {&rig.f->slope6Led.value, &rig.f->slope12Led.value, &rig.f->slope24Led.value};
        EXPECT_EQ(*leds[r.led], 10.0f);
    }
}

TEST(MicroFilter, UnpatchedChannelsOutputKnownSilence) {
    MicroRig<qc4::microfilter::kHighPass> rig;
    rig.f->in[0].ReadDefault();
    // Leaves a stale sample and takes back the mark of known silence, so that the zeros found
    // afterwards must come from Process and not from a buffer that was clean to begin with.
    rig.f->out[0].samples[5] = 3.0f;
    rig.f->out[0].knownZeroFrames = 0;
    rig.f->Process(24);
    for (const qc4::OutputBuffer& o : rig.f->out) {
        // The call asks for 24 frames, but the whole buffer must be zero and marked so. A reader
        // can then trust the mark for any block length up to the maximum.
        EXPECT_EQ(o.knownZeroFrames, qc4::kMaxBlockSize);
        EXPECT_EQ(o.frames, qc4::kMaxBlockSize);
        for (float s : o.samples) ASSERT_EQ(s, 0.0f);
    }
    EXPECT_EQ(rig.f->clipLed.value, 0.0f);
}

// --- Low-pass gate ------------------------------------------------------------------------------

struct LpgRig {
    qc4::OutputBuffer signal;
    std::unique_ptr<qc4::LPG> g;
    size_t block;
    explicit LpgRig(float rate) : g(new qc4::LPG(rate)), block(BlockFor(rate)) {}
    ~LpgRig() { g.reset(); }
    void Blocks(size_t count) {
        for (size_t b = 0; b < count; ++b) g->Process(block);
    }
    void Seconds(double s) { Blocks(size_t(s * g->GetSampleRate() / block + 0.5)); }
};

TEST(LowPassGate, FullDriveHoldsOneKilohmAndTheDesignCutoffs) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 32000.0f}) {
        SCOPED_TRACE(rate);
        LpgRig rig(rate);
        rig.g->inCV1.value = 10.0f;   // channel 2 follows: its own CV input is unpatched
        rig.Seconds(1.0);
        EXPECT_NEAR(rig.g->channel1.R, 1000.0f, 0.05f);
        EXPECT_NEAR(rig.g->channel2.R, 1000.0f, 0.05f);
        // The design cutoff is capped just below half the rate. Of the four rates, only 32000 Hz
        // reaches the cap, at 15968 Hz, and only for the second channel: 14500 lies below it and
        // 16500 above.
        EXPECT_NEAR(rig.g->channel1.cutoff, std::fmin(14500.0f, 0.499f * rate), 1.0f);
        EXPECT_NEAR(rig.g->channel2.cutoff, std::fmin(16500.0f, 0.499f * rate), 1.0f);
        EXPECT_EQ(rig.g->outCV1Led.value, 10.0f);
    }
}

TEST(LowPassGate, DriveNearTheThresholdKeepsTheGateMostlyShut) {
    struct Row {
        float drive;
        float min1, max1, min2, max2;
    };
    // The columns are the allowed range for channel 1 and then for channel 2. Up to 1.39 V both
    // stay at 5e8; 1.4 V is the first drive that lowers the value. At 1.5 V channel 2 stands at
    // half of channel 1, so the two need ranges of their own.
    const Row rows[] = {
        {0.0f, 5e8f, 5e8f, 5e8f, 5e8f},
        {1.39f, 5e8f, 5e8f, 5e8f, 5e8f},
        {1.4f, 7.9e6f, 8.0e6f, 7.9e6f, 8.0e6f},
        {1.5f, 1.6e6f, 1.6e6f, 8.0e5f, 8.0e5f},
        {1.59f, 1.8e5f, 3.0e5f, 9.0e4f, 1.6e5f},
        {5.0f, 1000.0f, 1.8e5f, 1000.0f, 9.0e4f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.drive);
        LpgRig rig(44100.0f);
        rig.g->inCV1.value = r.drive;
        rig.Seconds(3.0);
        EXPECT_GE(rig.g->channel1.R, r.min1 * 0.999f);
        EXPECT_LE(rig.g->channel1.R, r.max1 * 1.001f);
        EXPECT_GE(rig.g->channel2.R, r.min2 * 0.999f);
        EXPECT_LE(rig.g->channel2.R, r.max2 * 1.001f);
    }
}

// A ping adds the ping level to both drives for 10 ms, rounded up to whole blocks; pings add up.
TEST(LowPassGate, PingOpensForTenMillisecondsInWholeBlocks) {
    struct Row {
        float rate;
        std::vector<int> pingBlocks;
        int openBlocks;
    };
    const Row rows[] = {
        {44100.0f, {0}, 21},        // 441 samples in blocks of 22
        {48000.0f, {0}, 20},        // 480 in blocks of 24
        {44100.0f, {0, 5}, 41},     // 882 samples
        {96000.0f, {3}, 20 + 3},    // 960 in blocks of 48, from block 3
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        LpgRig rig(r.rate);
        // Holds the index of the last block with both drives at the full ping level. Adding 1
        // turns it into a count from block 0, which is why the row that pings in block 3 expects
        // 20 + 3.
        int last = -1;
        float led = 0.0f;
        for (int b = 0; b < 100; ++b) {
            bool ping = false;
            for (int p : r.pingBlocks) ping = ping || p == b;
            // The trigger is high for the pinged block alone and back at 0 in the next, so two
            // pings in one row give two separate edges.
            rig.g->inPingTrig.value = ping ? 10.0f : 0.0f;
            rig.Blocks(1);
            if (rig.g->channel1.drive == 10.0f && rig.g->channel2.drive == 10.0f) last = b;
            // The ping LED jumps to 10 in the pinged block, then falls by its own factor per block
            // until it goes dark below 0.0001. The expectation uses the same float steps, as the
            // check is exact.
            led = ping ? 10.0f : (0.9989985f * led >= 0.0001f ? 0.9989985f * led : 0.0f);
            ASSERT_EQ(rig.g->outPingLed.value, led) << b;
        }
        EXPECT_EQ(last + 1, r.openBlocks);
    }
}

TEST(LowPassGate, InputsBeyondHundredVoltsAreClippedFirst) {
    struct Row {
        float in, clipped;
    };
    const Row rows[] = {{1000.0f, 100.0f}, {-5000.0f, -100.0f}, {100.5f, 100.0f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        LpgRig a(48000.0f), b(48000.0f);
        for (LpgRig* rig : {&a, &b}) {
            rig->g->inSignal1.ReadFrom(&rig->signal);
            rig->g->inCV1.value = 10.0f;
        }
        for (int k = 0; k < 200; ++k) {
            // One gate gets the level past the limit, the other the level already cut to 100 V. If
            // clipping comes before everything else in the gate, the two can't be told apart, not
            // even in the last bit, on either channel.
            Fill(a.signal, a.block, [&](size_t) { return r.in; });
            Fill(b.signal, b.block, [&](size_t) { return r.clipped; });
            a.Blocks(1);
            b.Blocks(1);
            for (size_t i = 0; i < a.block; ++i) {
                ASSERT_EQ(Samples(a.g->outSignal1)[i], Samples(b.g->outSignal1)[i]);
                ASSERT_EQ(Samples(a.g->outSignal2)[i], Samples(b.g->outSignal2)[i]);
            }
        }
    }
}

// Unpatched, channel 2 filters channel 1's output of the same samples, with channel 1's drive.
TEST(LowPassGate, UnpatchedSecondChannelRunsInSeries) {
    LpgRig a(44100.0f), b(44100.0f);
    qc4::OutputBuffer chained;
    a.g->inSignal1.ReadFrom(&a.signal);
    b.g->inSignal1.ReadFrom(&b.signal);
    b.g->inSignal2.ReadFrom(&chained);
    for (int k = 0; k < 400; ++k) {
        // A drive of 8 V for 150 blocks and then none takes both gates through opening, holding
        // and closing, so the series path is compared while the filters move.
        const float drive = k < 150 ? 8.0f : 0.0f;
        a.g->inCV1.value = b.g->inCV1.value = drive;
        Fill(a.signal, a.block, [&](size_t i) { return 5.0f * HashNoise(uint64_t(k) * a.block + i); });
        Fill(b.signal, b.block, [&](size_t i) { return 5.0f * HashNoise(uint64_t(k) * b.block + i); });
        a.Blocks(1);
        // The order matters: a has to run first, because its first output of this very block
        // becomes b's second input. Swapping the two would feed b the block before and shift it by
        // one block.
        Fill(chained, b.block, [&](size_t i) { return Samples(a.g->outSignal1)[i]; });
        b.Blocks(1);
        for (size_t i = 0; i < a.block; ++i) ASSERT_EQ(Samples(a.g->outSignal2)[i], Samples(b.g->outSignal2)[i]) << k;
    }
    // Makes sure that the equality above was not one of silence with silence.
    EXPECT_NE(Samples(a.g->outSignal2)[0], 0.0f);
}

TEST(LowPassGate, AsksTheCpuTimeSaverForALongerQuieterSilence) {
    struct Row {
        float threshold, silence;
        float expectThreshold, expectSilence;
    };
    // The gate raises the record's values to a minimum, 0.0001 for the threshold and 4 for the
    // silence time, and leaves larger ones as they are: 0.00005 becomes 0.0001, while 6 stays 6.
    const Row rows[] = {{0.00025f, 2.0f, 0.00025f, 4.0f}, {0.00005f, 1.0f, 0.0001f, 4.0f}, {0.001f, 6.0f, 0.001f, 6.0f}};
    Patch patch(44100.0f);
    Module* m = patch.Create("LPG");
    m->Process(22);   // without a record nothing is asked for
    for (const Row& r : rows) {
        CpuTimeSaverVoice record;
        record.threshold = r.threshold;
        record.silenceTime = r.silence;
        m->AttachCpuTimeSaverVoice(&record);
        m->Process(22);
        EXPECT_EQ(record.threshold, r.expectThreshold);
        EXPECT_EQ(record.silenceTime, r.expectSilence);
        // The record lives on the stack of this loop pass, so the module has to let go of it
        // before the pass ends.
        m->AttachCpuTimeSaverVoice(nullptr);
    }
}

// --- Envelope follower --------------------------------------------------------------------------

struct FollowerRig {
    qc4::OutputBuffer a, b;
    std::unique_ptr<qc4::EnvelopeFollower> f;
    size_t block = 24;
    explicit FollowerRig(float rate = 48000.0f) : f(new qc4::EnvelopeFollower(rate)) {}
    ~FollowerRig() { f.reset(); }
    // Runs whole blocks and returns the audio-rate envelope.
    std::vector<float> Run(size_t samples, const std::function<float(uint64_t)>& x) {
        std::vector<float> out;
        // Time starts at 0 in each call and moves by whole blocks, so a count that is not a
        // multiple of 24 is rounded up.
        for (uint64_t t = 0; t < samples; t += block) {
            Fill(a, block, [&](size_t i) { return x(t + i); });
            // Both buffers carry the same signal; which of them the follower hears depends on the
            // wires the test has made.
            Fill(b, block, [&](size_t i) { return x(t + i); });
            f->Process(block);
            out.insert(out.end(), Samples(f->follower.envelope), Samples(f->follower.envelope) + block);
        }
        return out;
    }
};

TEST(EnvelopeFollower, GainScalesTheEnvelopeOfAtMostFiftyVolts) {
    struct Row {
        float gain, level, expected;
    };
    // The level is limited to 50 V before the gain, so 100 V with a gain of ten ends at 500 and
    // not at 1000. The gain counts in powers of two down to a floor: -20 would be about a
    // millionth but acts as 0.01, giving 0.02 from 2 V.
    const Row rows[] = {{0.0f, 2.0f, 2.0f},       {3.321928f, 2.0f, 20.0f}, {-3.321928f, 2.0f, 0.2f},
                        {1.0f, 2.0f, 4.0f},       {0.0f, 100.0f, 50.0f},    {3.321928f, 100.0f, 500.0f},
                        {-20.0f, 2.0f, 0.02f}};   // never below x0.01
    for (const Row& r : rows) {
        SCOPED_TRACE(r.gain);
        FollowerRig rig;
        rig.f->inSignal[0].ReadFrom(&rig.a);
        rig.f->gain.value = r.gain;
        const std::vector<float> env = rig.Run(48000, [&](uint64_t) { return r.level; });
        EXPECT_NEAR(env.back(), r.expected, r.expected * 1e-5f);
        // The CV output is set once per block and has to equal the last sample of the audio-rate
        // envelope, not a mean over the block.
        EXPECT_EQ(rig.f->outCVRateEnvelope.value, env.back());
    }
}

// The time constants cover 99 % of a step: rise to 0.99 in the attack time, fall to 0.01 in
// the release time (to a sample, or 1 % over the seconds-long times of single-precision decay).
TEST(EnvelopeFollower, AttackAndReleaseTimesCoverNinetyNinePercent) {
    struct Row {
        float attack, release;
    };
    // Times are powers of two in seconds: -7.643856 is 5 ms or 240 samples at 48000 Hz, -10.965784
    // is 0.5 ms or 24 samples, and 2.321928 is 5 s.
    const Row rows[] = {{-7.643856f, -4.321928f}, {-1.0f, -7.643856f}, {-10.965784f, 2.321928f}, {-4.0f, -2.0f}};
    const float rate = 48000.0f;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.attack) + " / " + std::to_string(r.release));
        FollowerRig rig(rate);
        rig.f->inSignal[0].ReadFrom(&rig.a);
        rig.f->follower.attack.value = r.attack;
        rig.f->follower.release.value = r.release;
        const double rise = std::exp2(double(r.attack)) * rate;
        const double fall = std::exp2(double(r.release)) * rate;
        // The step lasts a full second longer than the attack time, so the envelope has come to
        // rest at 1 before the release begins. A release from a lower level would reach 0.01 too
        // early.
        const size_t off = size_t(rise) + 48000;
        const std::vector<float> env =
            rig.Run(off + size_t(fall * 1.1) + 48, [&](uint64_t t) { return t < off ? 1.0f : 0.0f; });
        size_t up = 0;
        while (env[up] < 0.99f) ++up;
        size_t down = off;
        while (env[down] > 0.01f) ++down;
        // The index of the first sample at the goal plus 1 is the number of samples it took. Two
        // samples of slack serve the shortest times, where 1 % of 24 samples would be less than
        // one.
        EXPECT_NEAR(double(up + 1), rise, std::fmax(2.0, rise * 0.01));
        EXPECT_NEAR(double(down - off + 1), fall, std::fmax(2.0, fall * 0.01));
    }
}

TEST(EnvelopeFollower, FollowsWhicheverInputsArePatched) {
    struct Row {
        bool first, second;
    };
    const Row rows[] = {{true, false}, {false, true}, {true, true}, {true, false}, {false, false}};
    auto signal = [](uint64_t t) { return 3.0f * float(std::sin(2.0 * kPi * 110.0 * double(t) / 48000.0)); };
    FollowerRig reference;
    reference.f->inSignal[0].ReadFrom(&reference.a);
    // The reference has a single input. As both inputs of the rig get the same signal, the mean of
    // the two equals either one, so each routing with a wire must give exactly this envelope and
    // the one without must give 0.
    const std::vector<float> expected = reference.Run(9600, signal);
    FollowerRig rig;   // the same object goes through every routing in turn
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + std::to_string(r.second));
        if (r.first) rig.f->inSignal[0].ReadFrom(&rig.a); else rig.f->inSignal[0].ReadDefault();
        if (r.second) rig.f->inSignal[1].ReadFrom(&rig.b); else rig.f->inSignal[1].ReadDefault();
        // The envelope left by the routing before would otherwise run into this one, and the exact
        // comparison from sample 0 would fail.
        rig.f->Reset();
        const std::vector<float> env = rig.Run(9600, signal);
        for (size_t i = 0; i < env.size(); ++i)
            ASSERT_EQ(env[i], r.first || r.second ? expected[i] : 0.0f) << i;
        // The mean buffer has a reader just while both inputs are patched. With one input or none
        // the follower must have let go of it, and going through the routings on one object shows
        // that the count returns to 0.
        EXPECT_EQ(rig.f->feed.mean.readers, r.first && r.second ? 1u : 0u);
    }
}

}  // namespace
