// Values that reach the engine from outside: knob values of +-1e30 and beyond the largest float
// (read as infinities) in a patch's text, for every registered module type, and host audio that
// is not a number. Neither reaches the output stage's last-line guard: the host hears finite
// samples within full scale, the guard's notice is never said, and what follows plays.
#include <gtest/gtest.h>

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
// output (if any) wired to the output module.
std::string MarkedPatch(const std::string& type) {
    Document d(44100.0, "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = false, racks = {}, connections = {}}",
               nullptr, Synth::Product());
    Module* m = d.CreateModule(type, 1, -1, nullptr, nullptr);
    if (!m) return "";
    for (CVInputDesc* in : m->CVInputs()) m->SetInputValue(in->name, std::stof(kMarker));
    const std::vector<std::string> outs = m->AudioOutputNames();
    if (!outs.empty()) {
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
    SetEffectTopology(true);
    {
        Synth engine;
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
    SetEffectTopology(false);
    const std::string text = capture.Text();
    size_t said = 0;
    for (size_t at = text.find("host's audio held samples"); at != std::string::npos;
         at = text.find("host's audio held samples", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << text;
    EXPECT_EQ(text.find(kGuardNotice), std::string::npos) << text;
}

}  // namespace
