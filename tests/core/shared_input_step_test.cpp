// Voice 0's knobs, modulation amounts and gains are checked once per block, all together, against
// the bits the engine last saw of them; when none moved and no amount ramp is under way, nothing
// about the module's inputs is stepped, and voices whose inputs repeat are not prepared at all.
// The check itself runs only after a writer's change notice: whichever word of whichever input is
// written, by whichever path, must show in the very next block, also for the inputs of a module with more than a handful of them,
// and an amount ramp must run to its end while nothing else moves. An input that reads a wire is prepared every block all the same, and so is one
// whose ramp is under way, until it settles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/automation_handler.h"
#include "core/synth_state.h"
#include "test_modules.h"

namespace {

using namespace testmods;

// Inputs enough that their words fill more than one packed chunk.
constexpr size_t kKnobs = 20;

std::string KnobName(size_t i) { return "inKnob" + std::to_string(i + 1); }
float KnobStart(size_t i) { return 0.05f * float(i + 1); }

class ManyDSP : public qc4::ModuleBase {
public:
    explicit ManyDSP(float rate) : ModuleBase(rate) {
        for (size_t i = 0; i < kKnobs; ++i) knobs.emplace_back(this, 0.0f);
    }
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t i = 0; i < kKnobs; ++i) seen[i] = knobs[i].Read();
        wiredSeen = wired.Read();
        lastAudio = in.GetSamples()[in.ReadsSingleValue() ? 0 : n - 1];
    }
    std::deque<qc4::InputVar> knobs;
    qc4::InputVar wired{this, 0.0f};
    qc4::InputBuffer in;
    float seen[kKnobs] = {};
    float wiredSeen = 0.0f;
    float lastAudio = 0.0f;
};

class ManyModule : public ModuleWrapper<ManyDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioInput(&dsp_.in, "inAudio");
        for (size_t i = 0; i < kKnobs; ++i)
            DeclareLinearCVInput(&dsp_.knobs[i], KnobName(i).c_str(), -100.0f, 100.0f);
        DeclareLinearCVInput(&dsp_.wired, "inWired", -100.0f, 100.0f);
    }
};

// Two voices that process every block (no CPU-time saver), every knob at its own value, the
// source's audio through the audio input at unity gain and its CV into one more input.
struct ManyPatch : PatchRig {
    static constexpr size_t kVoices = 2;
    SourceModule* src = nullptr;
    ManyModule* many = nullptr;

    void Build() {
        src = Add<SourceModule>(kVoices);
        many = Add<ManyModule>(kVoices);
        for (size_t v = 0; v < kVoices; ++v) src->GetVoice(v)->SetInputValue("inValue", 0.25f);   // each voice's own
        for (size_t i = 0; i < kKnobs; ++i) many->SetInputValue(KnobName(i), KnobStart(i));
        state->Connect(src, "outAudio", many, "inAudio");
        state->Connect(src, "outCV", many, "inWired");
        state->SetRunning(true);
        Blocks(300);   // the knob ramps and the wire's fade have settled
    }
    ManyDSP& Dsp(size_t v) { return Voice<ManyModule>(many, v)->dsp(); }
    // Marks knob k's DSP input in every voice: one block later the mark is gone where the input
    // was prepared; true when no voice prepared it.
    bool LeftOut(size_t k) {
        for (size_t v = 0; v < kVoices; ++v) Dsp(v).knobs[k].value = -7.0f;
        Blocks(1);
        bool left = true;
        for (size_t v = 0; v < kVoices; ++v) {
            left = left && Dsp(v).seen[k] == -7.0f;
            Dsp(v).knobs[k].value = KnobStart(k);   // what the preparation would have written
        }
        return left;
    }
};

float RampStep(float from, float to) {
    Ramp r;
    r.Update(from);
    r.Update(to);
    return r.current;
}

// Each word written once the voices stand still reaches both voices in the next block.
TEST(SharedInputStep, AWriteToAnyWatchedWordShowsInTheNextBlock) {
    constexpr size_t kVoices = ManyPatch::kVoices;
    struct Case {
        std::string name;
        size_t knob;   // the input written
        int slot;      // -1: its knob, else the amount of that modulation slot
    };
    std::vector<Case> cases;
    for (size_t k = 0; k < kKnobs; ++k) {
        cases.push_back({KnobName(k) + "'s knob", k, -1});
        for (int s = 0; s < 4; ++s) cases.push_back({KnobName(k) + "'s amount " + std::to_string(s), k, s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManyPatch t;
        t.Build();
        ASSERT_TRUE(t.LeftOut(c.knob));   // the shortcut is taken: the case would prove nothing else
        t.Blocks(1);
        const std::string name = KnobName(c.knob);
        if (c.slot < 0) {
            t.many->EditCVInputValue(name).Store(9.0f);
            t.Blocks(1);
            for (size_t v = 0; v < kVoices; ++v)
                EXPECT_TRUE(SameBits(t.Dsp(v).seen[c.knob], RampStep(KnobStart(c.knob), 9.0f))) << "voice " << v;
            // The glide goes on block after block though nothing moves any more.
            t.Blocks(250);
            for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Dsp(v).seen[c.knob], 9.0f) << "voice " << v;
        } else {
            // Unwired slots add amount x 0: a finite amount changes nothing, one that is not a
            // number makes the sum not a number, which the input replaces by its knob's value.
            // The mark shows that the input was prepared all the same.
            t.many->EditCVInputModAmount(name, size_t(c.slot)).Store(NAN);
            for (size_t v = 0; v < kVoices; ++v) t.Dsp(v).knobs[c.knob].value = -7.0f;
            t.Blocks(1);
            for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Dsp(v).seen[c.knob], KnobStart(c.knob)) << "voice " << v;
        }
        // The inputs not written still read their knobs.
        for (size_t k = 0; k < kKnobs; ++k) {
            if (k != c.knob) {
                EXPECT_EQ(t.Dsp(1).seen[k], KnobStart(k)) << KnobName(k);
            }
        }
    }

    ManyPatch t;
    t.Build();
    t.many->EditAudioInputGain("inAudio").Store(2.5f);
    t.Blocks(1);
    // The gain ramp leaves unity: the input no longer reads the source's block as it is.
    for (size_t v = 0; v < kVoices; ++v) {
        EXPECT_LT(t.Dsp(v).lastAudio, 0.25f) << "voice " << v;
        EXPECT_GT(t.Dsp(v).lastAudio, 0.24f) << "voice " << v;
    }
}

// Each path that writes a knob, an amount or a gain tells the engine, which compares nothing
// while no notice arrived: a writer that stored and said nothing would go unheard, and so would a
// path that forgot its notice. The writers reached through voice 1 store into voice 0's words.
TEST(SharedInputStep, EveryWriterPathIsHeardInTheNextBlock) {
    constexpr size_t kVoices = ManyPatch::kVoices;
    const size_t k = 7;
    const std::string name = KnobName(k);
    enum class Word { kKnob, kAmount, kGain };
    struct Case {
        const char* path;
        Word word;
        std::function<void(ManyModule*)> write;   // writes 9 (a knob), NaN (an amount) or 2.5 (the gain)
    };
    const auto userValues = [&](ManyModule* m, auto change) {
        Module::UserValues r = m->SaveUserValues();
        change(r);
        ASSERT_EQ(m->LoadUserValues(r), Module::kLoadGood);
    };
    const std::vector<Case> cases = {
        {"SetInputValue, voice 0", Word::kKnob, [&](ManyModule* m) { m->SetInputValue(name, 9.0f); }},
        {"SetInputValue, voice 1", Word::kKnob, [&](ManyModule* m) { m->GetVoice(1)->SetInputValue(name, 9.0f); }},
        {"the descriptor's SetKnobValue", Word::kKnob, [&](ManyModule* m) { m->FindCVInput(name)->SetKnobValue(9.0f); }},
        {"a store through the descriptor's word, voice 1", Word::kKnob,
         [&](ManyModule* m) { m->GetVoice(1)->FindCVInput(name)->KnobWord().Store(9.0f); }},
        {"a patch's user values", Word::kKnob,
         [&](ManyModule* m) { userValues(m, [&](Module::UserValues& r) { r.cvInputs[name][0] = 9.0f; }); }},
        {"host automation", Word::kKnob,
         [&](ManyModule* m) {
             AutomationHandler h;
             CVInputDesc* d = m->FindCVInput(name);
             h.AddLink(0, d->KnobWord(), d);
             h.SetParameterValue(0, (9.0 + 100.0) / 200.0);
         }},
        {"an editor control's word", Word::kKnob, [&](ManyModule* m) { m->EditCVInputValue(name).Store(9.0f); }},
        {"an editor control's word, voice 1", Word::kKnob,
         [&](ManyModule* m) { m->GetVoice(1)->EditCVInputValue(name).Store(9.0f); }},
        {"SetInputModAttenuverter, voice 0", Word::kAmount,
         [&](ManyModule* m) { m->SetInputModAttenuverter(name, 2, NAN); }},
        {"SetInputModAttenuverter, voice 1", Word::kAmount,
         [&](ManyModule* m) { m->GetVoice(1)->SetInputModAttenuverter(name, 2, NAN); }},
        {"an amount in a patch's user values", Word::kAmount,
         [&](ManyModule* m) { userValues(m, [&](Module::UserValues& r) { r.cvInputs[name][3] = NAN; }); }},
        {"an editor control's amount word", Word::kAmount,
         [&](ManyModule* m) { m->EditCVInputModAmount(name, 2).Store(NAN); }},
        {"an editor control's amount word, voice 1", Word::kAmount,
         [&](ManyModule* m) { m->GetVoice(1)->EditCVInputModAmount(name, 2).Store(NAN); }},
        {"SetInputValue on the gain, voice 0", Word::kGain, [](ManyModule* m) { m->SetInputValue("inAudio", 2.5f); }},
        {"SetInputValue on the gain, voice 1", Word::kGain,
         [](ManyModule* m) { m->GetVoice(1)->SetInputValue("inAudio", 2.5f); }},
        {"a gain in a patch's user values", Word::kGain,
         [&](ManyModule* m) { userValues(m, [](Module::UserValues& r) { r.audioInputs["inAudio"] = 2.5f; }); }},
        {"an editor control's gain word", Word::kGain,
         [](ManyModule* m) { m->EditAudioInputGain("inAudio").Store(2.5f); }},
        {"an editor control's gain word, voice 1", Word::kGain,
         [](ManyModule* m) { m->GetVoice(1)->EditAudioInputGain("inAudio").Store(2.5f); }},
    };
    const auto heard = [&](ManyPatch& t, Word word) {
        bool all = true;
        for (size_t v = 0; v < kVoices; ++v) {
            switch (word) {
                case Word::kKnob: all = all && SameBits(t.Dsp(v).seen[k], RampStep(KnobStart(k), 9.0f)); break;
                // An amount that is not a number makes the unwired sum not a number, which the input
                // replaces by its knob's value: the mark shows that it was prepared.
                case Word::kAmount: all = all && t.Dsp(v).seen[k] == KnobStart(k); break;
                case Word::kGain: all = all && t.Dsp(v).lastAudio < 0.25f && t.Dsp(v).lastAudio > 0.24f; break;
            }
        }
        return all;
    };
    const auto markKnob = [&](ManyPatch& t) {
        for (size_t v = 0; v < kVoices; ++v) t.Dsp(v).knobs[k].value = -7.0f;
    };

    // A store with no notice goes unheard: the cases below would prove nothing otherwise.
    {
        ManyPatch t;
        t.Build();
        ASSERT_TRUE(t.LeftOut(k));
        StoreValue(&t.many->FindCVInput(name)->knobValue, 9.0f);
        markKnob(t);
        t.Blocks(3);
        ASSERT_EQ(t.Dsp(0).seen[k], -7.0f);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ManyPatch t;
        t.Build();
        ASSERT_TRUE(t.LeftOut(k));
        t.Blocks(2);
        c.write(t.many);
        if (c.word == Word::kAmount) markKnob(t);
        t.Blocks(1);
        EXPECT_TRUE(heard(t, c.word));
        if (c.word == Word::kKnob) {
            t.Blocks(250);
            for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Dsp(v).seen[k], 9.0f) << "voice " << v;
        }
    }
}

// An editor control keeps its word from the panel's opening on: a store through it long after,
// with any number of standing blocks between, is heard as the first.
TEST(SharedInputStep, AStoreThroughAKeptWordIsHeardHoweverLate) {
    ManyPatch t;
    t.Build();
    const ModuleWord knob = t.many->GetVoice(1)->EditCVInputValue(KnobName(2));
    t.Blocks(50);
    ASSERT_TRUE(t.LeftOut(2));
    knob.Store(9.0f);
    t.Blocks(1);
    for (size_t v = 0; v < ManyPatch::kVoices; ++v)
        EXPECT_TRUE(SameBits(t.Dsp(v).seen[2], RampStep(KnobStart(2), 9.0f))) << "voice " << v;
}

// A writer on another thread while blocks run, through the engine's setters and through the
// words editor controls and host automation keep: whatever it stored last is what the voices
// settle on, however its stores and notices fell between the blocks' checks.
TEST(SharedInputStep, StoresFromAnotherThreadWhileBlocksRunAreHeard) {
    ManyPatch t;
    t.Build();
    // Taken on this thread, as a panel takes them when it opens.
    std::vector<ModuleWord> knobs, amounts;
    for (size_t k = 0; k < kKnobs; ++k) {
        knobs.push_back(t.many->GetVoice(k % 2)->EditCVInputValue(KnobName(k)));
        amounts.push_back(t.many->EditCVInputModAmount(KnobName(k), 2));
    }
    const ModuleWord gain = t.many->GetVoice(1)->EditAudioInputGain("inAudio");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 6000; ++i) {
            const size_t k = size_t(i) % kKnobs;
            switch (i % 6) {
                case 0: t.many->SetInputValue(KnobName(k), float(i % 40) - 20.0f); break;
                case 1: t.many->GetVoice(1)->SetInputModAttenuverter(KnobName(k), 1, float(i % 7)); break;
                case 2: t.many->SetInputValue("inAudio", float(i % 9)); break;
                case 3: knobs[k].Store(float(i % 30) - 15.0f); break;
                case 4: amounts[k].Store(float(i % 5)); break;
                default: gain.Store(float(i % 7)); break;
            }
        }
        // What every word ends at: each knob at a value of its own, twice unity gain, all out of
        // the range written before (a ramp that turns to a target a few millionths away could
        // stand short of it, whoever wrote it).
        for (size_t k = 0; k < kKnobs; ++k) {
            if (k % 2)
                knobs[k].Store(30.0f + float(k));
            else
                t.many->SetInputValue(KnobName(k), 30.0f + float(k));
        }
        gain.Store(10.0f);
        done.store(true);
    });
    while (!done.load()) t.Blocks(1);
    writer.join();
    t.Blocks(400);
    for (size_t v = 0; v < ManyPatch::kVoices; ++v) {
        for (size_t k = 0; k < kKnobs; ++k) EXPECT_EQ(t.Dsp(v).seen[k], 30.0f + float(k)) << "voice " << v << " knob " << k;
        EXPECT_EQ(t.Dsp(v).lastAudio, 0.5f) << "voice " << v;
    }
}

// The wired input follows its source each block while the knobs beside it are left out.
TEST(SharedInputStep, AWiredInputIsPreparedEveryBlockBesideStandingKnobs) {
    ManyPatch t;
    t.Build();
    ASSERT_TRUE(t.LeftOut(3));
    for (size_t v = 0; v < ManyPatch::kVoices; ++v) t.src->GetVoice(v)->SetInputValue("inValue", 3.0f);
    t.Blocks(1);
    for (size_t v = 0; v < ManyPatch::kVoices; ++v)
        EXPECT_TRUE(SameBits(t.Dsp(v).wiredSeen, RampStep(0.25f, 3.0f))) << "voice " << v;
    EXPECT_TRUE(t.LeftOut(3));
    t.Blocks(250);
    for (size_t v = 0; v < ManyPatch::kVoices; ++v) EXPECT_EQ(t.Dsp(v).wiredSeen, 3.0f) << "voice " << v;
    EXPECT_TRUE(t.LeftOut(3));
}

// An amount moved once keeps its ramp going block after block, though no word moves again.
TEST(SharedInputStep, AnAmountRampRunsToItsEnd) {
    ManyPatch t;
    t.Build();
    SynthState* state = t.state;
    ManyModule* many = t.many;
    const size_t k = kKnobs - 1;
    const std::string name = KnobName(k);
    state->Connect(t.src, "outCV", many, name, 1);
    t.Blocks(300);
    const float start = t.Dsp(0).seen[k];
    EXPECT_EQ(start, KnobStart(k) + 0.25f * 0.2f);
    many->EditCVInputModAmount(name, 0).Store(2.0f);
    t.Blocks(100);
    const float halfway = t.Dsp(0).seen[k];
    EXPECT_GT(halfway, start);
    EXPECT_LT(halfway, KnobStart(k) + 0.25f * (2.0f * 0.2f));
    t.Blocks(200);
    for (size_t v = 0; v < ManyPatch::kVoices; ++v) EXPECT_EQ(t.Dsp(v).seen[k], KnobStart(k) + 0.25f * (2.0f * 0.2f)) << v;
}

}  // namespace
