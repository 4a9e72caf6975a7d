// Voices evaluated side by side against voices evaluated one by one in the pull's order: the same
// script runs on two engines that differ only in that switch, and every output and light of every
// voice of every module must agree to the bit after every engine block. Every module type a user
// can add takes part, a few to a patch, each in the playable voice (Keyboard -> Classic VCO ->
// Ladder -> VCA <- ADSR) with its first audio input fed from the one before it and its first
// output heard through the VCA's second channel. The script plays more notes than voices (so
// voices are stolen), moves knobs, wires the keyboard's pitch, the envelope and the oscillator
// into the modules' inputs and removes them again, and lets the saver put the voices to sleep
// before new notes wake them. Both runs start from forks of the test process taken one after the
// other, so both engines place their modules at the same addresses; the noise that modules draw
// is seeded alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "platform/kiv_random.h"
#include "support/address_seeds.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using namespace Quorvelander;

constexpr size_t kTypesPerPatch = 8;
constexpr int kBlocks = 420;

// Modules that seed their noise from their own address: both twins need the same seeds.
void SeedAddressNoise(SynthState& state) {
    for (Module* m : state.GetAllModules()) testsupport::SeedAddressNoise(m);
}

Module* OneOf(SynthState& state, const char* type) {
    const std::set<Module*> found = state.GetModulesOfType(type);
    return found.empty() ? nullptr : *found.begin();
}

// The voice patch with types added, chained on their first audio input and output; the types that
// could not be created are left out of created.
std::string BuildPatch(const std::vector<std::string>& types, std::vector<std::string>& created) {
    const std::string voice = testsupport::BuildVoicePatch(48000.0, true, 3.0f, -4.0f);
    Document d(48000.0, voice, nullptr, Synth::Product());
    SynthState& s = d.GetSynthState();
    Module* vco = OneOf(s, "ClassicVCO");
    Module* vca = OneOf(s, "VCA2Ch");
    Module* adsr = OneOf(s, "ADSRv2");
    s.Connect(adsr, "outEnvelope", vca, "inAmplitude2");
    s.Connect(vca, "outSignal2", d.GetOutputModule(), "inAudio2");
    adsr->SetInputValue("inRelease", -8.0f);
    Module* signal = vco;
    std::string signalOutput = "outSaw";
    for (const std::string& type : types) {
        Module* m = nullptr;
        try {
            m = d.CreateModule(type, 1, -1, nullptr, nullptr);
        } catch (const std::exception&) {
            m = nullptr;
        }
        if (!m) continue;
        created.push_back(type);
        if (!m->AudioInputs().empty()) s.Connect(signal, signalOutput, m, m->AudioInputs()[0]->name);
        if (!m->AudioOutputNames().empty()) {
            signal = m;
            signalOutput = m->AudioOutputNames()[0];
        }
    }
    if (signal != vco) s.Connect(signal, signalOutput, vca, "inSignal2");
    return d.SerializeToString();
}

// One engine of the pair and what the script touches in it.
struct Twin {
    Synth engine;
    Document* doc = nullptr;
    std::vector<Module*> tested;   // one module per created type, in that order
    Module* keyboard = nullptr;
    Module* vco = nullptr;
    Module* adsr = nullptr;
    std::vector<Module*> all;      // every module of the patch, in creation order

    void Open(const std::string& text, const std::vector<std::string>& types, bool sideBySide) {
        engine.Initialize(48000.0f);
        std::string message;
        std::string patch = text;
        if (engine.DoSpecialRequest(2400, &patch, &message) != 1) return;
        doc = engine.GetRunningDocument();
        SynthState& s = doc->GetSynthState();
        s.SetVoicesSideBySide(sideBySide);
        SeedAddressNoise(s);
        for (CpuTimeSaverVoice& r : s.CpuTimeSaverVoices()) r.silenceTimeSetting = 0.03f;
        keyboard = OneOf(s, "MpeMasterMidiToCV");
        adsr = OneOf(s, "ADSRv2");
        for (Module* m : s.GetAllModules()) all.push_back(m);
        std::sort(all.begin(), all.end(), [](Module* a, Module* b) { return a->GetSerial() < b->GetSerial(); });
        // The voice patch's oscillator came first; a tested type of the same name comes later.
        for (Module* m : all)
            if (m->GetTypeName() == "ClassicVCO") {
                vco = m;
                break;
            }
        std::vector<bool> taken(all.size(), false);
        for (const std::string& type : types)
            for (size_t i = all.size(); i-- > 0;)
                if (!taken[i] && all[i]->GetTypeName() == type && all[i] != vco && all[i] != adsr &&
                    all[i] != keyboard) {
                    taken[i] = true;
                    tested.push_back(all[i]);
                    break;
                }
    }

    // Wires the pitch, the envelope and the oscillator into every CV input of the tested modules
    // (main source or first modulation slot), and the envelope into their second audio input.
    void Wire(bool connect) {
        SynthState& s = doc->GetSynthState();
        for (Module* m : tested) {
            size_t k = 0;
            for (CVInputDesc* c : m->CVInputs()) {
                Module* from = k % 3 == 0 ? keyboard : k % 3 == 1 ? adsr : vco;
                const char* out = k % 3 == 0 ? "outPitch" : k % 3 == 1 ? "outEnvelope" : "outSaw";
                const uint64_t slot = k % 2;
                if (connect)
                    s.Connect(from, out, m, c->name, slot);
                else
                    s.Disconnect(from, out, m, c->name, slot);
                if (connect && slot == 1) m->SetInputModAttenuverter(c->name, 0, 0.5f);
                ++k;
            }
            if (m->AudioInputs().size() > 1) {
                if (connect)
                    s.Connect(adsr, "outEnvelope", m, m->AudioInputs()[1]->name);
                else
                    s.Disconnect(adsr, "outEnvelope", m, m->AudioInputs()[1]->name);
            }
        }
    }

    void MoveKnobs(float towards) {
        for (Module* m : tested)
            for (CVInputDesc* c : m->CVInputs()) m->SetInputValue(c->name, m->GetInputValue(c->name) * 0.5f + towards);
    }

    // The bits of every output and light of every voice of m, audio outputs as their block's samples.
    static void Bits(Module* m, std::vector<uint32_t>& bits, size_t n) {
        const auto add = [&](float v) {
            uint32_t b;
            std::memcpy(&b, &v, sizeof b);
            bits.push_back(b);
        };
        const std::unordered_set<std::string> declared = m->GetIONames();
        std::vector<std::string> names(declared.begin(), declared.end());
        std::sort(names.begin(), names.end());
        for (Module* voice : m->GetVoiceList())
            for (const std::string& name : names) {
                const IOType type = voice->GetIOType(name);
                if (type == kIOAudioOutput) {
                    const qc4::OutputBuffer* b = voice->FindAudioOutput(name)->buffer->Last();
                    for (size_t i = 0; i < n; ++i) add(b->knownZeroFrames >= n ? 0.0f : b->samples[i]);
                } else if (type == kIOCVOutput) {
                    add(*(voice->HasLed(name) ? voice->GetLedValuePtr(name) : voice->GetCVOutputValuePtr(name)));
                }
            }
    }
};

// What one run of the script saw: a hash of every module's outputs and lights after every block,
// the modules' type names, and how the switch and the saver worked.
struct ScriptRun {
    std::vector<uint64_t> hashes;   // block-major, one per module
    std::vector<std::string> modules;
    uint64_t sideBySideVoices = 0;
    uint64_t sleepingAtQuiet = 0;
    std::string failure;
};

uint64_t HashWords(const std::vector<uint32_t>& words) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : words) {
        h ^= w;
        h *= 1099511628211ull;
    }
    return h;
}

// Runs the script on one engine, in this process.
ScriptRun RunScript(const std::string& text, const std::vector<std::string>& created, bool sideBySide) {
    ScriptRun run;
    // Random sources draw from the same seeded words in both runs.
    kiv::SetRandomSeedForTesting(20260115u);
    Twin t;
    t.Open(text, created, sideBySide);
    if (t.tested.size() != created.size()) {
        run.failure = "a created module is missing";
        return run;
    }
    for (Module* m : t.all) run.modules.push_back(m->GetTypeName());
    const size_t n = t.doc->GetSynthState().GetBlockSize();
    if (n > 64) {
        run.failure = "engine block too long";
        return run;
    }
    float out[2][64];
    for (int block = 0; block < kBlocks; ++block) {
        MidiEventList events;
        const auto midi = [&](uint8_t status, uint8_t key) { events.Add(uint32_t(block % 5), status, key, 100, 0, 0.0f); };
        // Ten notes on eight voices: the last two steal.
        if (block < 10) midi(0x90, uint8_t(48 + 3 * block));
        if (block == 60) midi(0x80, 51);
        if (block == 90)
            for (int k = 0; k < 10; ++k) midi(0x80, uint8_t(48 + 3 * k));
        // By block 320 the voices sleep; two notes wake two of them.
        if (block == 330) midi(0x90, 60);
        if (block == 335) midi(0x90, 67);
        if (block == 380) midi(0x80, 60);
        if (block == 20) t.MoveKnobs(1.0f);
        if (block == 40) t.Wire(true);
        if (block == 150) t.MoveKnobs(-0.5f);
        if (block == 200) t.Wire(false);
        float* outs[2] = {out[0], out[1]};
        t.engine.Process(&events, 0, nullptr, outs, n, 0, 2, nullptr);
        std::vector<uint32_t> words(2 * n);
        std::memcpy(words.data(), out[0], n * sizeof(float));
        std::memcpy(words.data() + n, out[1], n * sizeof(float));
        run.hashes.push_back(HashWords(words));
        for (Module* m : t.all) {
            words.clear();
            Twin::Bits(m, words, n);
            run.hashes.push_back(HashWords(words));
        }
        if (block == 320)
            for (const CpuTimeSaverVoice& r : t.doc->GetSynthState().CpuTimeSaverVoices())
                run.sleepingAtQuiet += r.awake ? 0 : 1;
    }
    run.sideBySideVoices = t.doc->GetSynthState().VoicesProcessedSideBySide();
    t.engine.Shutdown();
    return run;
}

// A run of the script in a child process: its process and the pipe it reports through.
struct ChildRun {
    pid_t pid = -1;
    int fd = -1;
};

// Starts the script in a child process. Both runs of a pair are started before either is read,
// from the same copy of this process (the reading allocates), so every module lands at the same
// address in both: modules that seed their noise from their own address then draw the same
// noise, and modules ordered by address meet in the same order.
ChildRun StartScriptInChild(const std::string& text, const std::vector<std::string>& created, bool sideBySide) {
    int fds[2];
    ChildRun started;
    if (pipe(fds) != 0) return started;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        const ScriptRun r = RunScript(text, created, sideBySide);
        std::string bytes;
        const auto put = [&](const void* p, size_t size) { bytes.append(static_cast<const char*>(p), size); };
        const auto putString = [&](const std::string& s) {
            const uint64_t size = s.size();
            put(&size, sizeof size);
            bytes += s;
        };
        putString(r.failure);
        const uint64_t counts[4] = {r.hashes.size(), r.modules.size(), r.sideBySideVoices, r.sleepingAtQuiet};
        put(counts, sizeof counts);
        put(r.hashes.data(), r.hashes.size() * sizeof(uint64_t));
        for (const std::string& m : r.modules) putString(m);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t w = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        _exit(0);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return started;
    }
    started.pid = child;
    started.fd = fds[0];
    return started;
}

// Reads what a started child saw, and waits for it.
ScriptRun ReadScriptRun(const ChildRun& started) {
    ScriptRun run;
    if (started.pid < 0) {
        run.failure = "no child process";
        return run;
    }
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = read(started.fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(got));
    close(started.fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    size_t at = 0;
    bool ok = true;
    const auto get = [&](void* p, size_t size) {
        if (!ok || at + size > bytes.size()) {
            ok = false;
            return;
        }
        std::memcpy(p, bytes.data() + at, size);
        at += size;
    };
    const auto getString = [&](std::string& s) {
        uint64_t size = 0;
        get(&size, sizeof size);
        if (!ok || at + size > bytes.size()) {
            ok = false;
            return;
        }
        s.assign(bytes.data() + at, size);
        at += size;
    };
    getString(run.failure);
    uint64_t counts[4] = {};
    get(counts, sizeof counts);
    if (ok) {
        run.hashes.resize(counts[0]);
        get(run.hashes.data(), counts[0] * sizeof(uint64_t));
        run.modules.resize(counts[1]);
        for (std::string& m : run.modules) getString(m);
        run.sideBySideVoices = counts[2];
        run.sleepingAtQuiet = counts[3];
    }
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) run.failure = "the run's process ended abnormally";
    return run;
}

// Runs the script on a pair of engines for the given types; the first disagreement fails.
void RunTwins(const std::vector<std::string>& types, uint64_t& sideBySideVoices, uint64_t& sleeps) {
    std::vector<std::string> created;
    std::string text;
    {
        testsupport::StderrCapture quiet;
        text = BuildPatch(types, created);
    }
    const ChildRun onChild = StartScriptInChild(text, created, true);
    const ChildRun offChild = StartScriptInChild(text, created, false);
    const ScriptRun on = ReadScriptRun(onChild);
    const ScriptRun off = ReadScriptRun(offChild);
    ASSERT_EQ(on.failure, "");
    ASSERT_EQ(off.failure, "");
    ASSERT_EQ(on.modules, off.modules);
    ASSERT_EQ(on.hashes.size(), off.hashes.size());
    const size_t perBlock = on.modules.size() + 1;
    ASSERT_EQ(on.hashes.size(), perBlock * kBlocks);
    for (size_t i = 0; i < on.hashes.size(); ++i) {
        const size_t m = i % perBlock;
        ASSERT_EQ(on.hashes[i], off.hashes[i]) << (m == 0 ? std::string("host output") : on.modules[m - 1])
                                               << ", block " << i / perBlock;
    }
    EXPECT_EQ(off.sideBySideVoices, 0u);
    sideBySideVoices += on.sideBySideVoices;
    sleeps += on.sleepingAtQuiet;
}

TEST(SideBySideTwins, EveryAddableTypeMatchesVoiceByVoiceEvaluation) {
    RegisterModuleCatalogue();
    std::vector<std::string> types;
    for (const CatalogueRow& row : CatalogueRows())
        if (std::string(row.collection) != "_INTERNAL_" && ModuleFactory::GetInstance().IsKnownTypeName(row.typeName))
            types.push_back(row.typeName);
    ASSERT_GT(types.size(), 20u);
    uint64_t sideBySideVoices = 0;
    uint64_t sleeps = 0;
    for (size_t first = 0; first < types.size(); first += kTypesPerPatch) {
        const std::vector<std::string> some(types.begin() + std::ptrdiff_t(first),
                                            types.begin() + std::ptrdiff_t(std::min(types.size(), first + kTypesPerPatch)));
        std::string names;
        for (const std::string& t : some) names += t + " ";
        SCOPED_TRACE(names);
        RunTwins(some, sideBySideVoices, sleeps);
        if (HasFatalFailure()) return;
    }
    // The switch did something: voices ran side by side, and the saver put voices to sleep.
    EXPECT_GT(sideBySideVoices, 0u);
    EXPECT_GT(sleeps, 0u);
}

}  // namespace
