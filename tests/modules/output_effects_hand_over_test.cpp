// The Effect Panel module drives the four output effects of a running synth engine: its values
// saved in a patch and the host parameters linked to it must be heard, not only stored.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using namespace Quorvelander;

constexpr double kRate = 44100.0;
constexpr size_t kBlock = 512;
// The note sounds this long, then the render goes on in silence to hear the effects' tails.
constexpr double kNoteSeconds = 0.25;
constexpr double kTotalSeconds = 1.0;

// The playable voice with some Effect Panel inputs set, as patch text.
std::string VoicePatchWithEffects(const std::map<std::string, float>& effectValues) {
    testsupport::StderrCapture quiet;
    const std::string voice = testsupport::BuildVoicePatch(kRate, false, 6.0f, -8.0f);
    Document d(kRate, voice, nullptr, Synth::Product());
    Module* effects = d.GetEffectsModule();
    EXPECT_NE(effects, nullptr);
    if (effects)
        for (const auto& v : effectValues) effects->SetInputValue(v.first, v.second);
    return d.SerializeToString();
}

struct Render {
    std::vector<float> left;
    double Rms(size_t from, size_t to) const {
        double e = 0;
        for (size_t i = from; i < to; ++i) e += double(left[i]) * left[i];
        return std::sqrt(e / double(to - from));
    }
};

struct OutputEffectsEngine : ::testing::Test {
    std::unique_ptr<Synth> engine;

    void Start(const std::string& patch) {
        testsupport::StderrCapture quiet;
        engine.reset(new Synth);
        engine->Initialize(float(kRate));
        std::string text = patch, message;
        ASSERT_EQ(engine->DoSpecialRequest(2400, &text, &message), 1) << message;
    }
    void TearDown() override {
        if (engine) engine->Shutdown();
        engine.reset();
    }
    static MidiEvent Event(uint8_t status, uint8_t key, uint8_t velocity) {
        MidiEvent e;
        e.status = status;
        e.data1 = key;
        e.data2 = velocity;
        return e;
    }
    // One note of kNoteSeconds, then silence, left channel.
    Render Play() {
        Render r;
        const size_t total = size_t(kTotalSeconds * kRate), off = size_t(kNoteSeconds * kRate);
        float l[kBlock], rr[kBlock];
        float* outs[2] = {l, rr};
        bool released = false;
        while (r.left.size() < total) {
            MidiEventList list;
            if (r.left.empty()) list.AddEvent(Event(0x90, 57, 100));
            if (!released && r.left.size() >= off) {
                list.AddEvent(Event(0x80, 57, 0));
                released = true;
            }
            engine->Process(&list, 0, nullptr, outs, kBlock, 0, 2, nullptr);
            r.left.insert(r.left.end(), l, l + kBlock);
        }
        r.left.resize(total);
        return r;
    }
    // Energy of the difference between two renders, relative to the first one's.
    static double Difference(const Render& a, const Render& b) {
        double d = 0, e = 0;
        for (size_t i = 0; i < a.left.size() && i < b.left.size(); ++i) {
            d += double(a.left[i] - b.left[i]) * (a.left[i] - b.left[i]);
            e += double(a.left[i]) * a.left[i];
        }
        return e > 0 ? std::sqrt(d / e) : 0.0;
    }
};

struct EffectCase {
    const char* on;
    const char* amount;
    size_t onParameter;  // host parameter index of the switch; the amount is the next one
    bool hasTail;        // delay and reverb keep sounding after the note ends
};

const EffectCase kEffects[] = {{"inDistortionOn", "inDistortionAmount", 16, false},
                               {"inChorusOn", "inChorusAmount", 18, false},
                               {"inDelayOn", "inDelayAmount", 20, true},
                               {"inReverbOn", "inReverbAmount", 22, true}};

// The tail window: well after the note's release has died out on the dry path.
constexpr size_t kTailFrom = size_t((kNoteSeconds + 0.2) * kRate);
constexpr size_t kTailTo = size_t(kTotalSeconds * kRate);

TEST_F(OutputEffectsEngine, EffectPanelValuesSavedInThePatchAreHeard) {
    Start(VoicePatchWithEffects({}));
    const Render dry = Play();
    ASSERT_GT(dry.Rms(0, size_t(kNoteSeconds * kRate)), 0.01) << "the voice must sound";
    for (const EffectCase& c : kEffects) {
        SCOPED_TRACE(c.on);
        Start(VoicePatchWithEffects({{c.on, 10.0f}, {c.amount, 10.0f}}));
        const Render wet = Play();
        EXPECT_GT(Difference(dry, wet), 0.05);
        if (c.hasTail) EXPECT_GT(wet.Rms(kTailFrom, kTailTo), 10.0 * dry.Rms(kTailFrom, kTailTo) + 1e-4);
        // The switch alone decides: a full amount with the effect off sounds dry.
        Start(VoicePatchWithEffects({{c.amount, 10.0f}}));
        EXPECT_LT(Difference(dry, Play()), 1e-3);
    }
}

TEST_F(OutputEffectsEngine, HostParametersSwitchTheEffectsOfARunningEngine) {
    Start(VoicePatchWithEffects({}));
    const Render dry = Play();
    Play();
    const Render dryThird = Play();
    for (const EffectCase& c : kEffects) {
        SCOPED_TRACE(c.on);
        Start(VoicePatchWithEffects({}));
        engine->SetParameter(c.onParameter, 1.0f);
        engine->SetParameter(c.onParameter + 1, 1.0f);
        Document* doc = engine->GetRunningDocument();
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->GetEffectsModule()->GetInputValue(c.on), 10.0f);
        const Render wet = Play();
        EXPECT_GT(Difference(dry, wet), 0.05);
        if (c.hasTail) EXPECT_GT(wet.Rms(kTailFrom, kTailTo), 10.0 * dry.Rms(kTailFrom, kTailTo) + 1e-4);
        // Switched off again by the host, a later note sounds as the same note without the effect.
        engine->SetParameter(c.onParameter, 0.0f);
        Play();   // the wet note's tail dies away
        EXPECT_LT(Difference(dryThird, Play()), 0.02);
    }
}

}  // namespace
