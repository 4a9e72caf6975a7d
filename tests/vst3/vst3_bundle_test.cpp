// The built bundles over the real engine libraries, in our own VST3 host: what the libraries
// need from the process, both builds in one process, a patch restored through the component
// state that plays a note, the effect passing its input, its bypass kept with the state and
// heard after a restore, states the engine refuses, and note offsets far past the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "support/delay_patch.h"
#include "support/library_symbols.h"
#include "support/noexec_folder.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/wired_effect_patch.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;

namespace {

using Buses = std::vector<std::vector<std::vector<float>>>;

constexpr int32 kEngineParameters = 40;
constexpr double kRate = 44100.0;
constexpr int32 kBlock = 512;

using testsupport::CommandOutput;

std::vector<char> Bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }
std::string Text(const std::vector<char>& b) { return std::string(b.begin(), b.end()); }

double Rms(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(to - from));
}

// The two engine libraries installed where the bundles look, data folders included. One folder
// for the whole suite: the engine libraries stay loaded once loaded (as in every host), and find
// their data beside the path they were first loaded from.
class RealEngineBundles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { programs_ = new ScopedProgramFiles(kSynthEngine, kEffectEngine, true); }
    static void TearDownTestSuite() {
        delete programs_;
        programs_ = nullptr;
    }
    static ScopedProgramFiles* programs_;
    HostApplication application_{"KIV Bundle Test Host"};
};
ScopedProgramFiles* RealEngineBundles::programs_ = nullptr;

}  // namespace

// Only the C and C++ runtimes come from outside, every name under its version, and only the
// three entry points go out: a host's own copies of common libraries cannot serve a call.
TEST(Vst3BundleLibrary, ExportsItsEntryPointsAndNeedsOnlyTheVersionedRuntime) {
    const std::set<std::string> allowed = {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"};
    for (const std::string* bundle : {&kSynthBundle, &kEffectBundle}) {
        SCOPED_TRACE(*bundle);
        EXPECT_NE(bundle->find(".vst3/Contents/x86_64-linux/"), std::string::npos);
        std::istringstream exported(CommandOutput("nm -D --defined-only '" + *bundle + "'"));
        std::set<std::string> names;
        std::string address, type, name;
        while (exported >> address >> type >> name) names.insert(name);
        EXPECT_EQ(names, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));

        std::istringstream needed(CommandOutput("readelf -dW '" + *bundle + "' | grep NEEDED"));
        std::string line;
        int libraries = 0;
        while (std::getline(needed, line)) {
            const size_t open = line.find('['), close = line.find(']');
            ASSERT_NE(open, std::string::npos) << line;
            const std::string library = line.substr(open + 1, close - open - 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)   // their runtimes join the list
            EXPECT_TRUE(allowed.count(library)) << library;
#endif
            ++libraries;
        }
        EXPECT_GT(libraries, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)   // their runtimes are unversioned
        std::istringstream undefined(CommandOutput("nm -D --undefined-only '" + *bundle + "'"));
        int count = 0;
        while (undefined >> type >> name) {
            ++count;
            if (type != "w") {
                EXPECT_NE(name.find('@'), std::string::npos) << name;
            }
        }
        EXPECT_GT(count, 10);
#endif
    }
}

TEST_F(RealEngineBundles, BothBuildsRunInOneProcessEachOverItsOwnEngine) {
    Vst3Bundle synthBundle(kSynthBundle), effectBundle(kEffectBundle);
    ASSERT_TRUE(synthBundle.Loaded()) << synthBundle.Error();
    ASSERT_TRUE(effectBundle.Loaded()) << effectBundle.Error();
    Vst3Instance synth(synthBundle, &application_), effect(effectBundle, &application_);
    ASSERT_EQ(synth.InitResult(), kResultOk);
    ASSERT_EQ(effect.InitResult(), kResultOk);

    struct Row {
        const char* name;
        Vst3Bundle* bundle;
        Vst3Instance* instance;
        bool synth;
    };
    for (const Row& row : {Row{"Quorvelander DT-5 Synth", &synthBundle, &synth, true},
                           Row{"Quorvelander DT-5 Effect", &effectBundle, &effect, false}}) {
        SCOPED_TRACE(row.name);
        const PClassInfo2 info = row.bundle->ClassInfo();
        EXPECT_STREQ(info.name, row.name);
        EXPECT_STREQ(info.subCategories, row.synth ? "Instrument" : "Fx");
        Vst3Instance& instance = *row.instance;
        // The engine offers "bypass" only to the product's own adapters, and only in the effect.
        EXPECT_EQ(instance.controller->getParameterCount(), kEngineParameters + 2080 + (row.synth ? 1 : 2));
        EXPECT_EQ(instance.ParameterTitle(0), "Macro 1");
        EXPECT_EQ(instance.ParameterTitle(kEngineParameters - 1), "Reserved 40");
        EXPECT_EQ(instance.ParameterTitle(kEngineParameters + 2080), "ProgramChange");
        if (!row.synth) {
            EXPECT_EQ(instance.ParameterTitle(kEngineParameters + 2081), "Bypass");
        }
        ParamID id = 0;
        ASSERT_EQ(instance.midiMapping->getMidiControllerAssignment(0, 15, 129, id), kResultOk);
        EXPECT_EQ(id, ParamID(kEngineParameters + 2079));
        EXPECT_EQ(instance.component->getBusCount(kAudio, kInput), row.synth ? 0 : 1);
        // Both engines take MIDI.
        EXPECT_EQ(instance.component->getBusCount(kEvent, kInput), 1);
        EXPECT_EQ(instance.processor->getLatencySamples(), 22u);
        String128 text{};
        ASSERT_EQ(instance.controller->getParamStringByValue(0, 0.5, text), kResultOk);
        EXPECT_FALSE(Narrow(text).empty());
    }
}

TEST_F(RealEngineBundles, APatchRestoredThroughTheStatePlaysANoteAndComesBackByteForByte) {
    const std::string patch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    Vst3Bundle bundle(kSynthBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    auto first = std::make_unique<Vst3Instance>(bundle, &application_);
    ASSERT_EQ(first->InitResult(), kResultOk);
    ASSERT_EQ(first->SetState(Bytes(patch)), kResultOk);
    ASSERT_TRUE(first->Activate(kRate, kBlock));

    Buses in, out{std::vector<std::vector<float>>(2)};
    std::vector<float> left;
    for (int block = 0; block < 32; ++block) {
        EventList events;
        if (block == 0) events.NoteOn(10, 0, 69, 0.8f);
        ASSERT_EQ(first->Process(kBlock, in, out, &events), kResultOk);
        left.insert(left.end(), out[0][0].begin(), out[0][0].end());
        for (float s : out[0][1]) ASSERT_TRUE(std::isfinite(s));
    }
    EXPECT_GT(Rms(left, left.size() / 2, left.size()), 0.01) << "the note sounds";
    first->Deactivate();

    const std::vector<char> saved = first->GetState();
    EXPECT_NE(Text(saved).find("ClassicVCO"), std::string::npos);
    auto second = std::make_unique<Vst3Instance>(bundle, &application_);
    ASSERT_EQ(second->InitResult(), kResultOk);
    ASSERT_EQ(second->SetState(saved), kResultOk);
    EXPECT_EQ(second->GetState(), saved);
}

// A VST2 bank ("CcnK", opaque chunk, fx version 1) around `chunk`, all fields big-endian.
static std::vector<char> BankAround(const std::string& chunk) {
    std::vector<char> bank(160, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bank[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    std::copy_n("CcnK", 4, bank.begin());
    put(4, uint32_t(152 + chunk.size()));
    std::copy_n("FBCh", 4, bank.begin() + 8);
    put(12, 1);
    put(20, 1);
    put(24, 1);
    put(156, uint32_t(chunk.size()));
    bank.insert(bank.end(), chunk.begin(), chunk.end());
    return bank;
}

// A state the engine refuses is handed back by every getState as the host gave it (a bank's
// header included), also after the host sets it again, until a state the engine takes replaces it:
// the host's project keeps the user's patch while another plays.
TEST_F(RealEngineBundles, ARefusedStateComesBackFromGetStateAsTheHostGaveItUntilAStateIsTaken) {
    Vst3Bundle bundle(kSynthBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    struct Row {
        const char* what;
        double rate;
        std::vector<char> state;
    };
    const Row rows[] = {
        {"over the budget at 96 kHz", 96000.0, Bytes(testsupport::DelayPatch(20, true))},
        {"over the budget at 96 kHz, in a bank", 96000.0, BankAround(testsupport::DelayPatch(20, true))},
        {"above the module limit", kRate, Bytes(testsupport::ModulePatch("ClassicVCO", 1001, false))},
        {"damaged text", kRate, Bytes("{racks = {{contents = {{\"Module\", \"Delay2ChV2\"")},
    };
    const std::string taken = testsupport::DelayPatch(1, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Vst3Instance instance(bundle, &application_);
        ASSERT_EQ(instance.InitResult(), kResultOk);
        ASSERT_TRUE(instance.Activate(row.rate, kBlock));
        const std::vector<char> before = instance.GetState();
        testsupport::StderrCapture quiet;
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE("set " + std::to_string(time) + " time(s)");
            EXPECT_EQ(instance.SetState(row.state), kResultFalse);
            EXPECT_EQ(instance.GetState(), row.state);
        }
        ASSERT_EQ(instance.SetState(Bytes(taken)), kResultOk);
        const std::vector<char> after = instance.GetState();
        EXPECT_NE(after, row.state);
        EXPECT_NE(after, before);
        instance.Deactivate();
    }
}

// How far an active effect's output is from its input `delay` frames earlier: 16 blocks of a
// stereo sine, compared from block 4 on (a loaded patch ramps its controls in, a bypass fades).
// `changes` go with the first block.
static double LargestErrorAgainstInput(Vst3Instance& effect, int32 delay, ParameterChanges* changes = nullptr) {
    auto signal = [](int64_t frame, int channel) {
        return frame < 0 ? 0.0f : 0.1f * float(std::sin(0.01 * double(frame) * (channel + 1)));
    };
    double error = 0.0;
    for (int block = 0; block < 16; ++block) {
        Buses in{std::vector<std::vector<float>>(2, std::vector<float>(size_t(kBlock)))};
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < kBlock; ++i) in[0][size_t(c)][size_t(i)] = signal(int64_t(block) * kBlock + i, c);
        Buses out{std::vector<std::vector<float>>(2)};
        EXPECT_EQ(effect.Process(kBlock, in, out, nullptr, block == 0 ? changes : nullptr), kResultOk);
        if (block < 4) continue;
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < kBlock; ++i)
                error = std::max(error, std::abs(double(out[0][size_t(c)][size_t(i)]) -
                                                 signal(int64_t(block) * kBlock + i - delay, c)));
    }
    return error;
}

// A host thread in another rounding mode gets from the component state what a host rounding to
// nearest gets, byte for byte, round trips included, and keeps its rounding mode and flags.
TEST_F(RealEngineBundles, TheStateIsTheSameInEveryRoundingModeAndLeavesTheHostsMode) {
    struct Case {
        const std::string* bundle;
        std::string patch;
    };
    const Case cases[] = {{&kSynthBundle, testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f)},
                          {&kEffectBundle, plugintest::kWiredEffectPatch}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.bundle);
        Vst3Bundle bundle(*c.bundle);
        ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
        // Saved once, so that the ids a load draws for the modules it adds are in the patch.
        std::vector<char> patch, reference;
        {
            Vst3Instance instance(bundle, &application_);
            ASSERT_EQ(instance.InitResult(), kResultOk);
            ASSERT_EQ(instance.SetState(Bytes(c.patch)), kResultOk);
            patch = instance.GetState();
            ASSERT_EQ(instance.SetState(patch), kResultOk);
            reference = instance.GetState();
            EXPECT_EQ(Text(reference), Text(patch));
        }
        for (const int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
            SCOPED_TRACE(mode);
            Vst3Instance instance(bundle, &application_);
            ASSERT_EQ(instance.InitResult(), kResultOk);
            ASSERT_EQ(std::fesetround(mode), 0);
            std::feclearexcept(FE_ALL_EXCEPT);
            std::feraiseexcept(FE_DIVBYZERO);
            std::vector<char> saved = patch;
            for (int i = 0; i < 3; ++i) {
                const tresult restored = instance.SetState(saved);
                const int modeAfterSet = std::fegetround(), flagsAfterSet = std::fetestexcept(FE_ALL_EXCEPT);
                saved = instance.GetState();
                const int modeAfterGet = std::fegetround(), flagsAfterGet = std::fetestexcept(FE_ALL_EXCEPT);
                std::fesetround(FE_TONEAREST);   // the test's own checks in the default mode
                EXPECT_EQ(restored, kResultOk);
                EXPECT_EQ(modeAfterSet, mode);
                EXPECT_EQ(modeAfterGet, mode);
                EXPECT_EQ(flagsAfterSet, FE_DIVBYZERO);
                EXPECT_EQ(flagsAfterGet, FE_DIVBYZERO);
                EXPECT_EQ(Text(saved), Text(reference)) << i;
                std::fesetround(mode);
            }
            std::fesetround(FE_TONEAREST);
            std::feclearexcept(FE_ALL_EXCEPT);
        }
    }
}

// The wired effect patch passes a stereo sine through, late by the latency the effect reports.
static void ExpectWiredEffectPassesItsInput(Vst3Instance& effect) {
    ASSERT_EQ(effect.SetState(Bytes(plugintest::kWiredEffectPatch)), kResultOk);
    ASSERT_TRUE(effect.Activate(kRate, kBlock));
    const int32 delay = int32(effect.processor->getLatencySamples());
    EXPECT_LT(LargestErrorAgainstInput(effect, delay), 1e-6) << "the input comes back " << delay << " frames late";
    effect.Deactivate();
}

TEST_F(RealEngineBundles, TheEffectPassesItsInputAndKeepsItsBypassWithTheState) {
    Vst3Bundle bundle(kEffectBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    Vst3Instance effect(bundle, &application_);
    ASSERT_EQ(effect.InitResult(), kResultOk);
    ExpectWiredEffectPassesItsInput(effect);

    const ParamID bypass = kEngineParameters + 2081;
    ASSERT_EQ(effect.controller->setParamNormalized(bypass, 1.0), kResultOk);
    const std::vector<char> saved = effect.GetState();
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(Text(saved).substr(saved.size() - 8), "--bypass");
    Vst3Instance restored(bundle, &application_);
    ASSERT_EQ(restored.InitResult(), kResultOk);
    ASSERT_EQ(restored.SetState(saved), kResultOk);
    EXPECT_DOUBLE_EQ(restored.controller->getParamNormalized(bypass), 1.0);
    // The engine got the chunk without the marker.
    EXPECT_EQ(Text(restored.GetState()), Text(saved));
}

// The bypass is the engine's as much as the state's: a project saved bypassed reloads with the
// engine bypassed (its input comes back at once, not one engine block late), and a bypass the
// host sends only through process() is saved with the state.
TEST_F(RealEngineBundles, TheEffectsBypassSurvivesARestoreAndReachesTheStateFromProcess) {
    Vst3Bundle bundle(kEffectBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    const ParamID bypass = kEngineParameters + 2081;
    Vst3Instance effect(bundle, &application_);
    ASSERT_EQ(effect.InitResult(), kResultOk);
    ExpectWiredEffectPassesItsInput(effect);
    const int32 delay = int32(effect.processor->getLatencySamples());
    ASSERT_GT(delay, 0);

    // On through process(), as a host's automation sends it.
    ASSERT_TRUE(effect.Activate(kRate, kBlock));
    ParameterChanges on;
    on.Queue(bypass).Add(0, 1.0);
    EXPECT_LT(LargestErrorAgainstInput(effect, 0, &on), 1e-6) << "the engine is bypassed";
    effect.Deactivate();
    EXPECT_DOUBLE_EQ(effect.controller->getParamNormalized(bypass), 1.0);
    const std::vector<char> saved = effect.GetState();
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(Text(saved).substr(saved.size() - 8), "--bypass");

    // Restored into a new instance: bypassed before the host sends anything.
    Vst3Instance restored(bundle, &application_);
    ASSERT_EQ(restored.InitResult(), kResultOk);
    ASSERT_EQ(restored.SetState(saved), kResultOk);
    ASSERT_TRUE(restored.Activate(kRate, kBlock));
    EXPECT_LT(LargestErrorAgainstInput(restored, 0), 1e-6) << "output equals input: the engine is bypassed";
    restored.Deactivate();

    // The same state without the marker brings the effect back.
    ASSERT_EQ(restored.SetState(std::vector<char>(saved.begin(), saved.end() - 8)), kResultOk);
    EXPECT_DOUBLE_EQ(restored.controller->getParamNormalized(bypass), 0.0);
    ASSERT_TRUE(restored.Activate(kRate, kBlock));
    EXPECT_LT(LargestErrorAgainstInput(restored, delay), 1e-6) << "the input comes back " << delay << " frames late";
    restored.Deactivate();
}

// A state the host restores is the host's own doing: it hears of no edit, only that the
// parameter values changed, and the controller then reads the restored patch's values.
TEST_F(RealEngineBundles, AStateTheHostRestoresIsNoEditAndTheControllerReadsItsValues) {
    constexpr ParamID kOutputGain1 = 4;
    Vst3Bundle bundle(kSynthBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    ComponentHandler handler;   // made first: the controller holds it until the instance ends
    Vst3Instance synth(bundle, &application_);
    ASSERT_EQ(synth.InitResult(), kResultOk);
    ASSERT_EQ(synth.controller->setComponentHandler(&handler), kResultOk);
    const std::vector<char> opened = synth.GetState();
    const double openedGain = synth.controller->getParamNormalized(kOutputGain1);
    // The host automates the gain: the patch plays it and saves it.
    ASSERT_NE(openedGain, 0.25);
    ASSERT_EQ(synth.controller->setParamNormalized(kOutputGain1, 0.25), kResultOk);
    ASSERT_TRUE(synth.Activate(kRate, kBlock));
    Buses in, out{std::vector<std::vector<float>>(2)};
    ASSERT_EQ(synth.Process(kBlock, in, out), kResultOk);
    synth.Deactivate();
    for (const ComponentHandler::Edit& e : handler.edits) EXPECT_EQ(e.kind, 'r') << "the host's automation came back";
    const std::vector<char> automated = synth.GetState();
    ASSERT_NE(Text(automated), Text(opened));

    struct Row {
        const char* what;
        const std::vector<char>& state;
        double gain;
    };
    for (const Row& row : {Row{"the opening patch", opened, openedGain}, Row{"the automated patch", automated, 0.25}}) {
        SCOPED_TRACE(row.what);
        handler.edits.clear();
        ASSERT_EQ(synth.SetState(row.state), kResultOk);
        EXPECT_EQ(synth.controller->getParamNormalized(kOutputGain1), row.gain);
        bool valuesChanged = false;
        for (const ComponentHandler::Edit& e : handler.edits) {
            EXPECT_EQ(e.kind, 'r') << "an edit of parameter " << e.id;
            valuesChanged |= e.kind == 'r' && (e.id & kParamValuesChanged) != 0;
        }
        EXPECT_TRUE(valuesChanged) << "the host was not asked to read the values again";
    }
}

// A state the engine cannot read is refused and changes nothing that plays: not the bypass, not
// the sound (the wired patch still passes its input); the next getState hands it back as the host
// gave it, marker and all, so that the host's project keeps it.
TEST_F(RealEngineBundles, AStateTheEngineRefusesIsReportedAndHandedBackAsGiven) {
    Vst3Bundle bundle(kEffectBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    const ParamID bypass = kEngineParameters + 2081;
    Vst3Instance effect(bundle, &application_);
    ASSERT_EQ(effect.InitResult(), kResultOk);
    ExpectWiredEffectPassesItsInput(effect);
    const int32 delay = int32(effect.processor->getLatencySamples());
    const std::string patch = plugintest::kWiredEffectPatch;
    struct Row {
        const char* what;
        std::string state;
    };
    const Row rows[] = {
        {"garbage", "this is no patch at all"},
        {"a patch cut in half", patch.substr(0, patch.size() / 2)},
        {"NUL bytes", std::string(4096, '\0')},
    };
    for (const Row& row : rows) {
        for (const bool marker : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.what << (marker ? " with the bypass marker" : ""));
            testsupport::StderrCapture err;
            const std::string given = row.state + (marker ? "--bypass" : "");
            EXPECT_EQ(effect.SetState(Bytes(given)), kResultFalse);
            EXPECT_NE(err.Text().find("Corrupted patch data"), std::string::npos) << err.Text();
            EXPECT_DOUBLE_EQ(effect.controller->getParamNormalized(bypass), 0.0);
            EXPECT_EQ(Text(effect.GetState()), given);
        }
    }
    ASSERT_TRUE(effect.Activate(kRate, kBlock));
    EXPECT_LT(LargestErrorAgainstInput(effect, delay), 1e-6) << "the wired patch still plays";
    effect.Deactivate();
}

// A host's note-off at an offset far past its block ends the note in that block: after the
// release the synth is silent.
TEST_F(RealEngineBundles, ANoteOffFarPastItsBlockStillEndsTheNote) {
    Vst3Bundle bundle(kSynthBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    Vst3Instance synth(bundle, &application_);
    ASSERT_EQ(synth.InitResult(), kResultOk);
    ASSERT_EQ(synth.SetState(Bytes(testsupport::BuildVoicePatch(kRate, true, 6.0f, -8.0f))), kResultOk);
    ASSERT_TRUE(synth.Activate(kRate, kBlock));
    Buses in, out{std::vector<std::vector<float>>(2)};
    std::vector<float> held, released;
    for (int block = 0; block < 120; ++block) {
        EventList events;
        if (block == 0) events.NoteOn(0, 0, 69, 0.8f);
        if (block == 16) events.NoteOff(INT_MAX, 0, 69, 0.0f);
        ASSERT_EQ(synth.Process(kBlock, in, out, &events), kResultOk);
        std::vector<float>& into = block < 16 ? held : released;
        into.insert(into.end(), out[0][0].begin(), out[0][0].end());
    }
    EXPECT_GT(Rms(held, held.size() / 2, held.size()), 0.01) << "the note sounds";
    // The last quarter second, more than a second after the note-off.
    EXPECT_LT(Rms(released, released.size() - size_t(kRate / 4), released.size()), 1e-4) << "the note still sounds";
    synth.Deactivate();
}

// A temporary folder mounted noexec takes the engine's copy but maps no code from it: the bundle
// loads the installed engine in place, deletes the copy, says so once, and its instances pass audio.
TEST_F(RealEngineBundles, WithATemporaryFolderThatRunsNoCodeTheInstalledEngineServesInPlace) {
    namespace fs = std::filesystem;
    const ScopedProgramFiles programs(kSynthEngine, kEffectEngine, true);
    const std::string installed =
        programs.Root() + "/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Effect Shared.bin";
    // A bundle file of its own, so that no bundle this process loaded before is handed out again.
    const fs::path built(kEffectBundle);
    const fs::path bundleFile = fs::path(programs.Root()) / "host" / built.parent_path().parent_path().parent_path().filename() /
                                "Contents" / "x86_64-linux" / built.filename();
    fs::create_directories(bundleFile.parent_path());
    fs::copy_file(built, bundleFile);

    const testsupport::NoexecRun run = testsupport::RunOverNoexecFolder(programs.Root() + "/tmp", [&] {
        const std::string copy = LoadedEngineCopy(kEffectEngine);
        testsupport::StderrCapture printed;
        Vst3Bundle bundle(bundleFile.string());
        ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
        Vst3Instance first(bundle, &application_), second(bundle, &application_);
        const std::string said = printed.Text();
        ASSERT_EQ(first.InitResult(), kResultOk) << said;
        ASSERT_EQ(second.InitResult(), kResultOk) << said;
        void* inPlace = dlopen(installed.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(inPlace, nullptr) << "the installed engine is not the one loaded";
        if (inPlace) dlclose(inPlace);   // the reference taken here
        EXPECT_FALSE(fs::exists(fs::path(copy).parent_path())) << "the copy that does not load was left";
        // Said once, though two instances were made (the engine says more of its own).
        const std::string start = "Quorvelander DT-5 Effect Shared.bin: the private copy \"" + copy + "\" does not load (";
        const size_t at = said.find(start);
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(start, at + 1), std::string::npos) << said;
        const std::string line = said.substr(at, said.find('\n', at) - at);
        const std::string end = "; loading the installed file \"" + installed + "\" in place";
        ASSERT_GT(line.size(), end.size()) << said;
        EXPECT_EQ(line.substr(line.size() - end.size()), end) << said;

        for (Vst3Instance* effect : {&first, &second}) ExpectWiredEffectPassesItsInput(*effect);
    });
    if (run == testsupport::NoexecRun::Unavailable) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(run, testsupport::NoexecRun::Passed) << "the child process says why above";
}
