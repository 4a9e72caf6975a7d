// Values that reach the engine from outside: knob values of +-1e30 and beyond the largest float
// (read as infinities) in a patch's text, for every registered module type, and host audio that
// is not a number. Neither reaches the output stage's last-line guard: the host hears finite
// samples within full scale, the guard's notice is never said, and what follows plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "support/audio_listener.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

const char* const kGuardNotice = "The output held samples that were not finite numbers";
const char* const kMarker = "12345.5";   // a knob value no module declares, found again in the text

// Every text the state's notice ring holds, drained.
std::string DrainNotices(SynthState& state) {
    std::string all;
    state.Diagnostics().DrainOnMessageThread([&](const char* text) { all += text; });
    return all;
}

// The patch text of one module of type whose every CV knob reads the marker, its first audio
// output (if any) wired to the output module. No rack holds one of the document's internal
// modules: the document's own module of the type is marked instead, and its knobs reach the text
// where the patch saves them (the output effects', in the effects table).
std::string MarkedPatch(const std::string& type) {
    Document d(44100.0, "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = false, racks = {}, connections = {}}",
               nullptr, Synth::Product());
    const bool internal = ModuleFactory::GetInstance().IsSpecialModuleType(type);
    const std::set<Module*> own = d.GetSynthState().GetModulesOfType(type);
    Module* m = !internal ? d.CreateModule(type, 1, -1, nullptr, nullptr) : own.empty() ? nullptr : *own.begin();
    if (!m) return internal ? d.SerializeToString() : "";
    for (CVInputDesc* in : m->CVInputs()) m->SetInputValue(in->name, std::stof(kMarker));
    const std::vector<std::string> outs = m->AudioOutputNames();
    if (!outs.empty() && !internal) {
        d.GetSynthState().Connect(m, outs[0], d.GetOutputModule(), "inAudio1");
        d.GetSynthState().Connect(m, outs.size() > 1 ? outs[1] : outs[0], d.GetOutputModule(), "inAudio2");
    }
    return d.SerializeToString();
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

TEST(ExtremePatchValues, KnobsAtAbsurdValuesInThePatchTextNeverReachTheOutputGuard) {
    testsupport::StderrCapture quiet;
    RegisterModuleCatalogue();
    size_t loaded = 0;
    for (const std::string& type : ModuleFactory::GetInstance().GetTypeNames()) {
        const std::string text = MarkedPatch(type);
        ASSERT_FALSE(text.empty()) << type;
        if (text.find(kMarker) == std::string::npos) continue;   // a type without CV inputs
        size_t kept;
        {
            Document plain(44100.0, text, nullptr, Synth::Product());
            kept = plain.GetSynthState().GetModulesOfType(type).size();
        }
        if (kept == 0) continue;   // a type of the other topology: this one does not keep it
        // 1e39 and beyond is more than a float holds: the reader makes it an infinity.
        for (const char* value : {"1e30", "-1e30", "1e39", "-1e39"}) {
            Document d(44100.0, Replaced(text, kMarker, value), nullptr, Synth::Product());
            SynthState& state = d.GetSynthState();
            ASSERT_EQ(state.GetModulesOfType(type).size(), kept) << type << " " << value;
            float l[64], r[64];
            float* outs[2] = {l, r};
            for (int b = 0; b < 200; ++b) {
                state.SetIOBuffers(nullptr, 0, outs, 2);
                state.ProcessBlock();
                for (size_t i = 0; i < state.GetBlockSize(); ++i)
                    ASSERT_TRUE(std::fabs(l[i]) <= 10.0f && std::fabs(r[i]) <= 10.0f)
                        << type << " with knobs at " << value << ": " << l[i] << ", " << r[i];
            }
            EXPECT_EQ(DrainNotices(state).find(kGuardNotice), std::string::npos) << type << " with knobs at " << value;
            ++loaded;
        }
    }
    EXPECT_GT(loaded, 0u);
}

// The effect topology takes the host's audio in: samples that are not numbers come in as silence
// and are said once, the effect keeps playing what follows, and the output guard never speaks.
TEST(ExtremePatchValues, HostAudioThatIsNotANumberIsSilenceSaidOnceAndWhatFollowsPlays) {
    RegisterModuleCatalogue();
    testsupport::StderrCapture capture;
    {
        Synth engine(true);
        engine.Initialize(48000.0f);
        Document* doc = engine.GetRunningDocument();
        SynthState& state = doc->GetSynthState();
        Module* in = doc->FindTopRackModule("StereoAudioIn");
        ASSERT_NE(in, nullptr);
        state.Connect(in, "outAudioLeft", doc->GetOutputModule(), "inAudio1");
        state.Connect(in, "outAudioRight", doc->GetOutputModule(), "inAudio2");
        float left[512], right[512], l[512], r[512];
        float* ins[2] = {left, right};
        float* outs[2] = {l, r};
        auto feed = [&](int block, bool wild) {
            for (size_t i = 0; i < 512; ++i) left[i] = right[i] = 0.3f * std::sin(0.0573f * float(block * 512 + int(i)));
            if (wild) {
                const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity()};
                for (size_t i = 0; i < 512; i += 7) left[i] = right[(i + 3) % 512] = bad[i % 3];
            }
        };
        double heard = 0.0;
        for (int b = 0; b < 60; ++b) {
            feed(b, b >= 10 && b < 40);
            engine.Process(nullptr, 0, ins, outs, 512, 2, 2, nullptr);
            for (size_t i = 0; i < 512; ++i) {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << "block " << b;
                ASSERT_LE(std::fabs(l[i]), 1.0f) << "block " << b;
                if (b >= 50) heard += double(l[i]) * double(l[i]);
            }
        }
        EXPECT_GT(std::sqrt(heard / (10.0 * 512.0)), 0.05) << "what follows the wild samples plays";
        engine.Shutdown();
    }
    const std::string text = capture.Text();
    size_t said = 0;
    for (size_t at = text.find("host's audio held samples"); at != std::string::npos;
         at = text.find("host's audio held samples", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << text;
    EXPECT_EQ(text.find(kGuardNotice), std::string::npos) << text;
}

}  // namespace

namespace {

// A switched-off output effect whose record holds an input gain of 1.23e29 once made a
// full-scale click every time the patch loaded: read from the patch, the gain is held at the
// limit of every audio gain (100, twenty times unity), and the effect plays exactly what it
// plays at that limit: the engine's own guard level against denormals, nowhere near a click.
TEST(ExtremePatchValues, AnEffectsInputGainFromThePatchIsHeldAtTheLimit) {
    RegisterModuleCatalogue();
    testsupport::StderrCapture quiet;
    std::vector<std::vector<float>> heard;
    for (float gain : {1.23e29f, kCVUnboundedLimit}) {
        std::string text;
        {
            Document d(44100.0, "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = false, racks = {}, connections = {}}",
                       nullptr, Synth::Product());
            const std::set<Module*> found = d.GetSynthState().GetModulesOfType("OutputEffectDelay");
            ASSERT_EQ(found.size(), 1u);
            Module* delay = *found.begin();
            delay->SetInputValue("inOnOff", 0.0f);
            delay->SetInputValue("inAudioLeft", gain);
            delay->SetInputValue("inAudioRight", gain);
            text = d.SerializeToString();
        }
        Synth engine;
        engine.Initialize(44100.0f);
        std::string message;
        ASSERT_EQ(engine.DoSpecialRequest(2400, &text, &message), 1) << message;
        float l[512], r[512];
        float* outs[2] = {l, r};
        heard.emplace_back();
        for (int call = 0; call < 20; ++call) {
            engine.Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
            heard.back().insert(heard.back().end(), l, l + 512);
            heard.back().insert(heard.back().end(), r, r + 512);
        }
        engine.Shutdown();
    }
    EXPECT_EQ(heard[0], heard[1]);
    for (float x : heard[0]) ASSERT_LE(std::fabs(x), 1e-20f);
}

}  // namespace

namespace {

// What a module's output did over some blocks.
struct Span {
    float low = std::numeric_limits<float>::max(), high = -std::numeric_limits<float>::max();
    size_t rises = 0;   // upward zero crossings
    float last = 0.0f;
    bool finite = true;
    void Add(float y) {
        finite = finite && std::isfinite(y);
        low = std::min(low, y);
        high = std::max(high, y);
        if (last < 0.0f && y >= 0.0f) ++rises;
        last = y;
    }
};

// The cases one input at a time cannot show.
struct ModuleCases : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    std::vector<Module*> modules;
    Module* listener = nullptr;
    static void SetUpTestSuite() { RegisterModuleCatalogue(); }
    ~ModuleCases() override {
        for (Module* m : modules) m->Release();
        state->Release();
    }
    Module* Create(const char* type) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(m, nullptr) << type;
        if (m) modules.push_back(m);
        return m;
    }
    // Runs blocks, the output read as audio, and gathers what it did.
    Span RunAudio(Module* m, const char* output, size_t blocks) {
        if (!listener) {
            listener = CreateModuleVoice<testsupport::Listener>(state, nullptr);
            state->InsertModule(listener);
            modules.push_back(listener);
        }
        state->Connect(m, output, listener, "audio1", 0);
        Span s;
        for (size_t b = 0; b < blocks; ++b) {
            state->ProcessBlock();
            const float* y = m->FindAudioOutput(output)->buffer->Last()->samples;
            for (size_t i = 0; i < 22; ++i) s.Add(y[i]);
        }
        return s;
    }
};

// A / B x C: B at or next to 0, or of the smallest size a float has, and C far beyond its knob:
// the quotient is limited to -1..1 and C to its knob's +-10 V, so the result stays within +-10 V.
TEST_F(ModuleCases, AQuotientByNothingStaysWithinItsRange) {
    Module* m = Create("ADivBByC");
    ASSERT_NE(m, nullptr);
    for (float b : {0.0f, -0.0f, 1e-30f, -1e-38f, std::numeric_limits<float>::denorm_min()})
        for (float c : {1e30f, -1e30f, std::numeric_limits<float>::infinity()}) {
            m->SetInputValue("inA", 10.0f);
            m->SetInputValue("inB", b);
            m->SetInputValue("inC", c);
            for (int k = 0; k < 300; ++k) {
                state->ProcessBlock();
                const float r = *m->GetCVOutputValuePtr("outResult");
                ASSERT_TRUE(std::isfinite(r) && std::fabs(r) <= 10.0f) << b << " " << c << ": " << r;
            }
        }
}

// A mixer whose output feeds its own first input, a VCO into its second, every gain and the
// level far beyond their tops: the loop runs away, but no further than the channels' sample
// limit (100 V each) and the level's top (4 times) allow, and never to a value that is not finite.
TEST_F(ModuleCases, AFeedbackLoopThatGrowsStopsAtTheMixersBounds) {
    Module* m = Create("Mixer5");
    Module* vco = Create("ClassicVCO");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(vco, nullptr);
    state->Connect(m, "outMix", m, "inSignal1");
    state->Connect(vco, "outSine", m, "inSignal2");
    for (const char* gain : {"inSignal1", "inSignal2", "inVolume1", "inVolume2", "inOutputLevel"})
        m->SetInputValue(gain, 1e30f);
    const Span s = RunAudio(m, "outMix", 44100 / 22 * 2);
    EXPECT_TRUE(s.finite);
    const float peak = std::max(std::fabs(s.low), std::fabs(s.high));
    EXPECT_GT(peak, 100.0f) << "the loop should have run away";
    EXPECT_LE(peak, 2.0f * 100.0f * 4.0f);
}

// The Classic VCO's pitch knob pushed to either end of what any input can hand it: the output
// stays finite and within the waveforms' +-5 V, and once the pitch
// is back the oscillator plays its note (middle C) again.
TEST_F(ModuleCases, AnOscillatorAtTheExtremesOfPitchPlaysItsNoteAfterwards) {
    Module* vco = Create("ClassicVCO");
    ASSERT_NE(vco, nullptr);
    CVInputDesc* pitch = vco->FindCVInput("inModularPitch");
    ASSERT_NE(pitch, nullptr);
    for (float extreme : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f,
                          -1e30f, std::numeric_limits<float>::quiet_NaN()}) {
        pitch->SetKnobValue(extreme);
        const Span wild = RunAudio(vco, "outSine", 200);
        EXPECT_TRUE(wild.finite) << extreme;
        EXPECT_LE(std::max(std::fabs(wild.low), std::fabs(wild.high)), 10.0f) << extreme;
        pitch->SetKnobValue(0.0f);
        RunAudio(vco, "outSine", 10);
        const Span note = RunAudio(vco, "outSine", 2005);   // about a second
        EXPECT_TRUE(note.finite) << extreme;
        EXPECT_NEAR(double(note.rises), 261.6, 3.0) << extreme;
    }
}

}  // namespace

