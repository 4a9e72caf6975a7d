// The two engine libraries loaded by path into a host, as a VST2 host sees them: identity,
// exports, audio through the effect, presets and the engine hand-over, the private protocol
// of the product's own adapters, the bypass crossfade, and both libraries in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "support/patch_of_modules.h"
#include "support/test_support.h"
#include "tests/plugin/plugin_test_support.h"

using namespace kiv::vst2host;
using namespace plugintest;
namespace protocol = kiv::protocol;

namespace {

constexpr double kRate = 44100.0;

std::unique_ptr<Vst2Host> Open(const std::string& library, HostSettings settings = {}, double rate = kRate,
                               VstInt32 maxBlock = 2048) {
    auto host = std::make_unique<Vst2Host>(std::move(settings));
    EXPECT_TRUE(host->Load(library)) << host->LastError();
    EXPECT_TRUE(host->IsLoaded() && host->Open(rate, maxBlock)) << host->LastError();
    return host;
}

// A host that answers the identification handshake as the product's adapters do.
HostSettings OwnAdapterHost(const char* kind = "VST3") {
    HostSettings settings;
    settings.vendorSpecific = [kind](VstInt32 index, VstIntPtr, void* ptr, float) -> VstIntPtr {
        if (index == protocol::kIdentifyQuery) return protocol::kHandshakeAnswer;
        if (index == protocol::kAdapterKindQuery && ptr) {
            std::strncpy(static_cast<char*>(ptr), kind, protocol::kAdapterKindBufferSize - 1);
            return 1;
        }
        return 0;
    };
    return settings;
}

std::vector<VstInt32> VendorQueries(const Vst2Host& host) {
    std::vector<VstInt32> indexes;
    for (const CallbackRecord& r : host.Callbacks())
        if (r.kind == CallbackKind::VendorSpecific) indexes.push_back(r.index);
    return indexes;
}

// Renders one block of constant input and returns the output.
AudioBuffer Block(Vst2Host& host, VstInt32 frames, float input) {
    AudioBuffer in(2, std::vector<float>(size_t(frames), input)), out;
    EXPECT_TRUE(host.Render(in, frames, frames, {}, &out)) << host.LastError();
    return out;
}

// ---- identity ---------------------------------------------------------------------------------

TEST(EngineLibrary, DeclaresItsBuildToTheHost) {
    struct Row {
        const std::string* library;
        const char* name;
        VstInt32 uniqueId;
        VstInt32 inputs;
        bool synth;
        VstIntPtr category;
    };
    const Row rows[] = {
        {&kSynthLibrary, "Quorvelander DT-5 Synth", VstFourCC('Q', 'v', 'S', '1'), 0, true, kPlugCategSynth},
        {&kEffectLibrary, "Quorvelander DT-5 Effect", VstFourCC('Q', 'v', 'E', '1'), 2, false, kPlugCategUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto host = Open(*row.library);
        const AEffect* e = host->Effect();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->magic, kEffectMagic);
        const PluginInfo info = host->Info();
        EXPECT_EQ(info.uniqueId, row.uniqueId);
        EXPECT_EQ(info.numParams, 40);
        EXPECT_EQ(info.numPrograms, 1);
        EXPECT_EQ(info.numInputs, row.inputs);
        EXPECT_EQ(info.numOutputs, 2);
        EXPECT_EQ((info.flags & effFlagsIsSynth) != 0, row.synth);
        const VstInt32 declared = effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks;
        EXPECT_EQ(info.flags & declared, declared);
        EXPECT_EQ(info.flags & effFlagsCanDoubleReplacing, 0);
        EXPECT_EQ(info.initialDelay, 22);
        EXPECT_EQ(info.effectName, row.name);
        EXPECT_EQ(info.productString, row.name);
        EXPECT_EQ(info.vendorString, "Velkor Audio Works");
        EXPECT_EQ(info.vendorVersion, 196867);
        EXPECT_EQ(info.vstVersion, 2400);
        EXPECT_EQ(info.category, row.category);
        EXPECT_EQ(host->Dispatch(effGetNumMidiInputChannels), 1);
        EXPECT_EQ(host->ProgramName(), "Default");
        // The parameters come from the scripts.
        EXPECT_EQ(host->ParamName(0), "Macro 1");
        EXPECT_EQ(host->ParamName(39), "Reserved 40");

        VstPinProperties pin;
        for (VstInt32 i = 0; i < 2; ++i) {
            ASSERT_TRUE(host->PinProperties(false, i, &pin));
            EXPECT_STREQ(pin.label, "Output");
            EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
            EXPECT_EQ(host->PinProperties(true, i, &pin), row.inputs > 0);
            if (row.inputs > 0) {
                EXPECT_STREQ(pin.label, "Input");
            }
        }
        EXPECT_FALSE(host->PinProperties(false, 2, &pin));

        // The editor's size is the scripts' window size, asked before any window opens.
        ERect* rect = nullptr;
        EXPECT_EQ(host->Dispatch(effEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->top, 0);
        EXPECT_EQ(rect->left, 0);
        EXPECT_EQ(rect->bottom, 700);
        EXPECT_EQ(rect->right, 1000);
        EXPECT_TRUE(host->Errors().empty()) << host->LastError();
    }
}

// The X error handler's chain record is how the handler in each engine library finds the others'.
TEST(EngineLibrary, ExportsOnlyItsEntryPointsTheMimeOpenerAndTheXErrorChainRecord) {
    const std::set<std::string> expected = {"VSTPluginMain", "main", "_Z24luaopen_libkiv_mime_coreP9lua_State",
                                            "kiv_x_error_chain_link_v1"};
    EXPECT_EQ(ExportedSymbols(kSynthLibrary), expected);
    EXPECT_EQ(ExportedSymbols(kEffectLibrary), expected);
}

// A cold host call prefetches the per-block code between two bounds the linker places around
// it: every listed function must lie between them, or the prefetch warms the wrong code.
TEST(EngineLibrary, ThePerBlockCodeLiesBetweenThePrefetchBounds) {
    if (!QV_HOT_CODE_GROUPED) GTEST_SKIP() << "this build keeps the usual code layout";
    std::set<std::string> listed;
    {
        std::ifstream list(QV_HOT_CODE_LIST);
        for (std::string line; std::getline(list, line);)
            if (!line.empty() && line[0] != '#') listed.insert(line);
    }
    ASSERT_GT(listed.size(), 50u);
    for (const std::string& library : {kSynthLibrary, kEffectLibrary}) {
        SCOPED_TRACE(library);
        std::map<std::string, std::pair<unsigned long long, unsigned long long>> symbols;   // address, size
        FILE* pipe = popen(("nm -S --defined-only '" + library + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[2048];
        while (std::fgets(line, sizeof(line), pipe)) {
            unsigned long long address = 0, size = 0;
            char type[8], name[1800];
            if (std::sscanf(line, "%llx %llx %7s %1799s", &address, &size, type, name) == 4)
                symbols[name] = {address, size};
            else if (std::sscanf(line, "%llx %7s %1799s", &address, type, name) == 3)
                symbols[name] = {address, 0};
        }
        pclose(pipe);
        ASSERT_TRUE(symbols.count("qv_hot_code_begin") && symbols.count("qv_hot_code_end"));
        const unsigned long long begin = symbols["qv_hot_code_begin"].first, end = symbols["qv_hot_code_end"].first;
        // A listed function the compiler has since moved to a section of its own (cold code, a
        // thunk) stays where it is; a few such may lag behind the list.
        size_t found = 0;
        std::vector<std::string> outside;
        for (const std::string& name : listed) {
            const auto symbol = symbols.find(name);
            if (symbol == symbols.end()) continue;   // not in this library, or gone from the code
            ++found;
            if (symbol->second.first < begin || symbol->second.first + symbol->second.second > end)
                outside.push_back(name);
        }
        EXPECT_GT(found, listed.size() / 2);
        EXPECT_LE(outside.size() * 20, found) << "outside the bounds, first: " << (outside.empty() ? "" : outside[0]);
        EXPECT_GE(end - begin, 64u * 1024u);
    }
}

// ---- audio --------------------------------------------------------------------------------------

TEST(EngineLibrary, EffectPassesItsInputThroughOneEngineBlockLate) {
    struct Row {
        double rate;
        VstInt32 hostBlock;
        VstInt32 delay;   // one engine block: 0.5 ms
    };
    const Row rows[] = {{44100.0, 1300, 22}, {48000.0, 512, 24}, {96000.0, 64, 48}, {44100.0, 7, 22}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, host blocks of " << row.hostBlock);
        auto host = Open(kEffectLibrary, {}, row.rate, row.hostBlock);
        EXPECT_EQ(host->Info().initialDelay, row.delay);
        ASSERT_GT(host->SetChunk(Bytes(kWiredEffectPatch)), 0);
        const size_t frames = 8192;
        const AudioBuffer in = TestSignal(frames);
        AudioBuffer out;
        ASSERT_TRUE(host->Render(in, frames, row.hostBlock, {}, &out)) << host->LastError();
        ASSERT_EQ(out.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            for (VstInt32 i = 0; i < row.delay; ++i) ASSERT_EQ(out[c][size_t(i)], 0.0f) << "channel " << c;
            // The loaded patch ramps its controls in over its first blocks.
            for (size_t i = 2048; i < frames; ++i)
                ASSERT_NEAR(out[c][i], in[c][i - size_t(row.delay)], 1e-6) << "channel " << c << " frame " << i;
        }
    }
}

// ---- presets ------------------------------------------------------------------------------------

TEST(EngineLibrary, ASavedPatchComesBackByteForByte) {
    auto first = Open(kEffectLibrary);
    ASSERT_EQ(first->SetChunk(Bytes(kWiredEffectPatch)), VstIntPtr(Bytes(kWiredEffectPatch).size()));
    const std::vector<uint8_t> saved = first->GetChunk();
    ASSERT_FALSE(saved.empty());
    EXPECT_NE(Text(saved).find("100000001"), std::string::npos) << "the chunk is the running patch";
    EXPECT_EQ(std::find(saved.begin(), saved.end(), uint8_t(0)), saved.end()) << "no terminator in the chunk";

    auto second = Open(kEffectLibrary);
    EXPECT_NE(second->GetChunk(), saved);
    ASSERT_EQ(second->SetChunk(saved), VstIntPtr(saved.size()));
    EXPECT_EQ(second->GetChunk(), saved);
    EXPECT_EQ(first->GetChunk(), saved) << "saving twice gives the same bytes";
}

// One audio thread renders continuously while the host thread loads a preset. Nothing here
// waits for an amount of time: while the scripts hold the engine for the load they ask the host
// to re-read the parameters, and the host keeps that call until the audio thread has rendered
// a block in the meantime. A load that the audio thread could not answer in time (the restore
// then takes the engine between two blocks, without a fade) is made again.
TEST(EngineLibrary, APresetLoadedWhileAudioRunsFadesOutHoldsSilenceAndPlaysAgain) {
    constexpr VstInt32 kFrames = 512;
    constexpr float kLevel = 0.25f;
    auto host = Open(kEffectLibrary, {}, kRate, kFrames);
    ASSERT_GT(host->SetChunk(Bytes(kWiredEffectPatch)), 0);

    enum Kind : char { kSteady = 'S', kFade = 'F', kSilent = 'Z', kOther = 'O' };
    auto classify = [](const std::vector<float>& b) {
        bool steady = true, silent = true, fade = true;
        for (size_t j = 0; j < b.size(); ++j) {
            steady = steady && std::fabs(b[j] - kLevel) <= 1e-6f;
            silent = silent && b[j] == 0.0f;
            fade = fade && std::fabs(b[j] - kLevel * float(kFrames - VstInt32(j)) / float(kFrames)) <= 1e-6f;
        }
        return steady ? kSteady : silent ? kSilent : fade ? kFade : kOther;
    };

    std::mutex mutex;
    std::condition_variable rendered;
    std::string blocks;   // one Kind per rendered block
    bool stop = false, holding = false;
    // Any wait below that outlasts this has failed; a passing run never comes near it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto waitFor = [&](std::unique_lock<std::mutex>& lock, auto state) {
        return rendered.wait_until(lock, giveUp, state);
    };

    std::thread audio([&] {
        std::vector<float> input(kFrames, kLevel), l(kFrames), r(kFrames);
        for (;;) {
            host->ProcessBlock({input.data(), input.data()}, {l.data(), r.data()}, kFrames, {});
            std::lock_guard<std::mutex> lock(mutex);
            blocks += classify(l);
            rendered.notify_all();
            if (stop) return;
        }
    });
    // Whatever way the test ends, the audio thread and the observer end first.
    struct Finish {
        std::function<void()> run;
        ~Finish() { run(); }
    } finish{[&] {
        host->SetCallbackObserver(nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        audio.join();
    }};
    host->SetCallbackObserver([&](const CallbackRecord& record) {
        if (record.kind != CallbackKind::UpdateDisplay || std::this_thread::get_id() == audio.get_id()) return;
        std::unique_lock<std::mutex> lock(mutex);
        if (!holding) return;
        // At most one block was on its way when the call came: the one after it started inside
        // the hold.
        const size_t mark = blocks.size();
        waitFor(lock, [&] { return blocks.size() >= mark + 2; });
    });

    bool faded = false;
    for (int attempt = 0; attempt < 20 && !faded && !HasFailure(); ++attempt) {
        SCOPED_TRACE(testing::Message() << "load " << attempt + 1);
        size_t start;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(waitFor(lock, [&] { return !blocks.empty() && blocks.back() == kSteady; }))
                << "the patch plays before the load: " << blocks;
            start = blocks.size();
            holding = true;
        }
        const VstIntPtr answer = host->SetChunk(Bytes(kWiredEffectPatch));
        size_t loaded;
        {
            std::unique_lock<std::mutex> lock(mutex);
            holding = false;
            loaded = blocks.size();
            ASSERT_TRUE(waitFor(lock, [&] { return blocks.size() > loaded && blocks.back() == kSteady; }))
                << "the loaded patch plays: " << blocks.substr(start);
        }
        ASSERT_EQ(answer, VstIntPtr(Bytes(kWiredEffectPatch).size()));

        std::string seen;
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen = blocks.substr(start);
        }
        // Steady until the load, then the fade (when the audio thread answered the request),
        // silence while the scripts hold the engine, the new patch ramping in, steady again.
        const size_t firstOff = seen.find_first_not_of(kSteady);
        ASSERT_NE(firstOff, std::string::npos) << seen;
        faded = seen[firstOff] == kFade;
        const size_t silence = faded ? firstOff + 1 : firstOff;
        ASSERT_LT(silence, seen.size()) << seen;
        EXPECT_EQ(seen[silence], kSilent) << "silence while the scripts hold the engine: " << seen;
        const size_t back = seen.find_first_not_of(kSilent, silence);
        ASSERT_NE(back, std::string::npos) << seen;
        EXPECT_EQ(seen.find_first_of(std::string{kFade, kSilent}, back), std::string::npos)
            << "one fade and one stretch of silence: " << seen;
    }
    EXPECT_TRUE(faded) << "the audio thread never answered the hand-over in 20 loads";
    EXPECT_TRUE(host->Errors().empty()) << host->LastError();
}

TEST(EngineLibrary, GarbageChunkReportsTheScriptErrorAndKeepsTheRunningPatch) {
    auto host = Open(kEffectLibrary, {}, kRate, 512);
    ASSERT_GT(host->SetChunk(Bytes(kWiredEffectPatch)), 0);
    Block(*host, 512, 0.25f);

    const std::vector<uint8_t> garbage = {0x01, 0x02, ' ', 'n', 'o', 't', ' ', '{', '{', 0x00, 0xff, '}'};
    testsupport::StderrCapture capture;
    EXPECT_EQ(host->SetChunk(garbage), 0) << "the host is told the chunk was refused";
    const std::string errors = capture.Text();
    EXPECT_NE(errors.find("Error in callbacks.restoreState: "), std::string::npos) << errors;

    // Handed back as the host gave it, zero byte and all: the host's project keeps what it had.
    EXPECT_EQ(host->GetChunk(), garbage);
    AudioBuffer out;
    for (int i = 0; i < 8; ++i) out = Block(*host, 512, 0.25f);
    for (float s : out[0]) ASSERT_NEAR(s, 0.25f, 1e-6f) << "the running patch still plays";
}

// A patch of more modules than a patch holds is refused whole with one line that names the limit,
// and the patch that was running plays on.
TEST(EngineLibrary, APatchOverTheModuleLimitIsRefusedWithOneLineAndTheRunningPatchPlaysOn) {
    auto host = Open(kEffectLibrary, {}, kRate, 512);
    ASSERT_GT(host->SetChunk(Bytes(kWiredEffectPatch)), 0);
    // Counted besides the effect's four fixed modules (Input, Output, Macros 4, Master Clock).
    for (const size_t modules : {1001, 3000}) {
        SCOPED_TRACE(modules);
        testsupport::StderrCapture capture;
        const std::string refused = testsupport::PatchOfModules(modules + 4, true);
        EXPECT_EQ(host->SetChunk(Bytes(refused)), 0);
        EXPECT_EQ(capture.Text(), "Error in callbacks.restoreState: The patch has " + std::to_string(modules) +
                                      " modules, more than the 1000 a patch can hold.\n");
        EXPECT_EQ(host->GetChunk(), Bytes(refused)) << "the host gets back the chunk it gave";
        AudioBuffer out;
        for (int i = 0; i < 8; ++i) out = Block(*host, 512, 0.25f);
        for (float s : out[0]) ASSERT_NEAR(s, 0.25f, 1e-6f) << "the running patch still plays";
    }
}

// A patch text of LFOs in a full rack, the given fixed modules in the top rack, and `unknown`
// records of types no version has (of `unknown` types).
std::string LfoPatch(size_t lfos, const std::vector<std::string>& fixed, size_t unknown = 0) {
    size_t id = 100000001;
    auto record = [&](const std::string& type, const std::string& name) {
        return "{\"Module\", \"" + type + "\", 1, " + std::to_string(id++) + ", \"" + name + "\", {}, {}, {}},\n";
    };
    std::string top, rest;
    for (const std::string& t : fixed) top += record(t, t);
    for (size_t i = 0; i < lfos; ++i) rest += record("LFO", "LFO");
    for (size_t i = 0; i < unknown; ++i) rest += record("NoSuch" + std::to_string(i), "Mystery " + std::to_string(i));
    return "{connections = {}, racks = {{contents = {" + top + "}, size = 0}, {contents = {" + rest +
           "}, size = 1}}, version = {1, \"Quorvelander DT-5\", \"3.1.3\"}}";
}

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// What the synth saves, it loads: a patch of 1,000 modules made as the demos are (LFOs, Keyboard
// and Output) plays with the fixed modules its load added, and the chunk a host gets then (1,004
// modules in the racks) is taken back whole, to the same chunk.
TEST(EngineLibrary, TheChunkOfAPatchAtTheLimitIsTakenBackWhole) {
    auto host = Open(kSynthLibrary, {}, kRate, 512);
    testsupport::StderrCapture capture;
    ASSERT_GT(host->SetChunk(Bytes(LfoPatch(998, {"MpeMasterMidiToCV", "StereoAudioOut"}))), 0);
    const std::vector<uint8_t> saved = host->GetChunk();
    const std::string text(saved.begin(), saved.end());
    size_t records = 0;
    for (size_t at = text.find("\"Module\""); at != std::string::npos; at = text.find("\"Module\"", at + 1)) ++records;
    EXPECT_EQ(records, 1004u + 4u) << "the racks' modules and the four output effects";
    ASSERT_GT(host->SetChunk(saved), 0);
    EXPECT_EQ(host->GetChunk(), saved);
    EXPECT_EQ(capture.Text(), "");
}

// Records of unknown types count against the limit, and however many there are, a load says so
// in one line (the warning the scripts print, or the refusal) besides the loader's one line.
TEST(EngineLibrary, RecordsOfUnknownTypesCostOneLine) {
    auto host = Open(kSynthLibrary, {}, kRate, 512);
    ASSERT_GT(host->SetChunk(Bytes(LfoPatch(10, {}))), 0);
    const std::vector<uint8_t> running = host->GetChunk();
    {
        testsupport::StderrCapture capture;
        ASSERT_GT(host->SetChunk(Bytes(LfoPatch(10, {}, 900))), 0);
        const std::string text = capture.Text();
        EXPECT_EQ(Lines(text), 2u) << text;
        EXPECT_NE(text.find("Unknown module types in 900 records from 1, 10 on: NoSuch0, NoSuch1, NoSuch2, NoSuch3, "
                            "NoSuch4 and 895 more\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Warning in callbacks.restoreState: This patch contains modules that don't exist in this "
                            "version of the program: Mystery 0, Mystery 1, Mystery 2, Mystery 3, Mystery 4 and 895 "
                            "more. You might want to check if an upgrade is available.\n"),
                  std::string::npos)
            << text;
    }
    ASSERT_GT(host->SetChunk(running), 0);
    testsupport::StderrCapture capture;
    EXPECT_EQ(host->SetChunk(Bytes(LfoPatch(10, {}, 20000))), 0);
    EXPECT_EQ(capture.Text(), "Error in callbacks.restoreState: The patch has 20010 modules, more than the 1000 a "
                              "patch can hold.\n");
    EXPECT_EQ(host->GetChunk(), Bytes(LfoPatch(10, {}, 20000)));
}

// A patch that loads with what could not be loaded: a module type no version has and a wire to
// a module that is not there.
const char kPatchWithUnknownModuleAndWire[] = R"llon({
  connections = {
    {100000001, "outAudioLeft", 100000009, "inAudio1", 0},
  },
  racks = {
    {
      contents = {
        {"Module", "StereoAudioIn", 1, 100000001, "Input", {}, {}, {}},
        {"Module", "NoSuchModuleType", 1, 100000003, "Mystery Box", {}, {}, {}},
      },
      size = 0,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

TEST(EngineLibrary, APatchThatLoadsWithWarningsIsTakenAndTheWarningsArePrinted) {
    auto host = Open(kEffectLibrary);
    testsupport::StderrCapture capture;
    const std::vector<uint8_t> chunk = Bytes(kPatchWithUnknownModuleAndWire);
    EXPECT_EQ(host->SetChunk(chunk), VstIntPtr(chunk.size()));
    const std::string printed = capture.Text();
    EXPECT_NE(printed.find("Warning in callbacks.restoreState: This patch contains a module that does not exist in "
                           "this version of the program: Mystery Box."),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Warning in callbacks.restoreState: At least one wire could not be connected.\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(Text(host->GetChunk()).find("100000001"), std::string::npos) << "the patch runs";
}

// ---- parameters ---------------------------------------------------------------------------------

// Parameters whose values the patch holds in steps only: switches and the clock division.
bool HeldInSteps(const std::string& name) {
    auto endsWith = [&](const std::string& tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(" On") || endsWith("Bypass") || name == "Play" || name == "Division";
}

// What a host read when it saved a chunk it reads again after restoring it, whatever it set in
// between: values set while no block ran (switched off, or on with the transport stopped) are in
// the chunk, a value between the steps of a switch or of the division reads as the step the
// engine took, and the reserved parameters, which no patch holds, read their default, 0.
TEST(EngineLibrary, ARestoredChunkGivesEveryParameterBackAsItReadWhenSaved) {
    enum class Before { kBlock, kNoBlocks, kSwitchedOff };
    struct Row {
        const std::string* library;
        Before before;
        const char* what;
    };
    const Row rows[] = {
        {&kSynthLibrary, Before::kBlock, "a block before the save"},
        {&kSynthLibrary, Before::kNoBlocks, "no blocks"},
        {&kSynthLibrary, Before::kSwitchedOff, "switched off"},
        {&kEffectLibrary, Before::kBlock, "a block before the save"},
        {&kEffectLibrary, Before::kNoBlocks, "no blocks"},
        {&kEffectLibrary, Before::kSwitchedOff, "switched off"},
    };
    // On, off and between the steps of every stepped parameter, and near both ends.
    const float values[] = {0.34f, 0.6575f, 0.999f, 0.001f, 1.0f, 0.0f, 0.5f, 0.2f};
    constexpr size_t kValues = sizeof(values) / sizeof(values[0]);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << *row.library << ", " << row.what);
        auto host = Open(*row.library);
        const VstInt32 count = host->Info().numParams;
        ASSERT_EQ(count, 40);
        std::vector<std::string> names;
        for (VstInt32 i = 0; i < count; ++i) names.push_back(host->ParamName(i));
        auto reserved = [&](VstInt32 i) { return names[size_t(i)].rfind("Reserved ", 0) == 0; };
        for (VstInt32 i = 0; i < count; ++i) {
            if (reserved(i)) {
                EXPECT_EQ(host->GetParameter(i), 0.0f) << names[size_t(i)] << " reads its default when new";
            }
        }
        if (row.before == Before::kSwitchedOff) host->Suspend();
        // Each round gives every parameter another value of the table.
        for (size_t round = 0; round < kValues; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            auto value = [&](VstInt32 i) { return values[(size_t(i) + round) % kValues]; };
            for (VstInt32 i = 0; i < count; ++i) host->SetParameter(i, value(i));
            if (row.before == Before::kBlock) Block(*host, 64, 0.0f);
            const std::vector<uint8_t> chunk = host->GetChunk();
            ASSERT_FALSE(chunk.empty());
            std::vector<float> saved;
            for (VstInt32 i = 0; i < count; ++i) saved.push_back(host->GetParameter(i));
            for (VstInt32 i = 0; i < count; ++i) {
                const std::string& name = names[size_t(i)];
                if (HeldInSteps(name) && name != "Division") {
                    EXPECT_TRUE(saved[size_t(i)] == 0.0f || saved[size_t(i)] == 1.0f)
                        << name << " set to " << value(i) << " reads " << saved[size_t(i)];
                } else if (!HeldInSteps(name)) {
                    EXPECT_NEAR(saved[size_t(i)], value(i), 1e-6f) << name << " keeps the host's value";
                }
            }
            for (VstInt32 i = 0; i < count; ++i) host->SetParameter(i, 1.0f - value(i));
            if (row.before == Before::kBlock) Block(*host, 64, 0.0f);
            ASSERT_EQ(host->SetChunk(chunk), VstIntPtr(chunk.size()));
            for (VstInt32 i = 0; i < count; ++i) {
                EXPECT_EQ(host->GetParameter(i), reserved(i) ? 0.0f : saved[size_t(i)])
                    << names[size_t(i)] << " set to " << value(i);
            }
            // The restored values are what the engine holds: processing moves none of them.
            if (row.before == Before::kBlock) {
                Block(*host, 64, 0.0f);
                (void)host->GetChunk();
                for (VstInt32 i = 0; i < count; ++i)
                    EXPECT_EQ(host->GetParameter(i), reserved(i) ? 0.0f : saved[size_t(i)]) << names[size_t(i)];
            }
        }
        EXPECT_TRUE(host->Errors().empty()) << host->LastError();
    }
}

TEST(EngineLibrary, HostValuesAreKeptInsideTheUnitRangeAndNaNIsIgnored) {
    constexpr VstInt32 kMasterGain = 12;   // in the synth build
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float set;
        float reads;
        float sameEngineAs;   // a plain value that gives the engine the same patch
    };
    const Row rows[] = {
        {0.25f, 0.25f, 0.25f}, {std::nanf(""), 0.25f, 0.25f}, {2.0f, 1.0f, 1.0f},   {inf, 1.0f, 1.0f},
        {-1.0f, 0.0f, 0.0f},   {-inf, 0.0f, 0.0f},            {-0.0f, 0.0f, 0.0f}, {1.0000001f, 1.0f, 1.0f},
    };
    auto host = Open(kSynthLibrary);
    ASSERT_EQ(host->ParamName(kMasterGain), "Master Gain");
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "set " << row.set);
        host->SetParameter(kMasterGain, row.sameEngineAs);
        const std::string display = host->ParamDisplay(kMasterGain);
        const std::vector<uint8_t> patch = host->GetChunk();
        host->SetParameter(kMasterGain, row.set);
        EXPECT_EQ(host->GetParameter(kMasterGain), row.reads);
        EXPECT_EQ(host->ParamDisplay(kMasterGain), display);
        EXPECT_EQ(host->GetChunk(), patch) << "the engine got the same value";
    }
}

// The delay is one engine block, 0.5 ms; the host hears of every change.
TEST(EngineLibrary, TellsTheHostWhenItsLatencyFollowsANewRate) {
    struct Row {
        double rate;
        VstInt32 delay;
    };
    const Row rows[] = {{44100.0, 22}, {48000.0, 24}, {96000.0, 48}, {192000.0, 96}};
    for (const std::string* library : {&kSynthLibrary, &kEffectLibrary}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << *library << " at " << row.rate);
            auto host = Open(*library, {}, row.rate);
            auto ioChanges = [&] {
                const std::vector<CallbackRecord> calls = host->Callbacks();
                return std::count_if(calls.begin(), calls.end(),
                                     [](const CallbackRecord& c) { return c.kind == CallbackKind::IOChanged; });
            };
            EXPECT_EQ(host->Info().initialDelay, row.delay);
            EXPECT_EQ(ioChanges(), row.delay == 22 ? 0 : 1) << "a new instance declares 22";

            // Switched off, set to another rate and on again: one more notice; the same rate: none.
            host->Suspend();
            const double other = row.rate == 96000.0 ? 48000.0 : 96000.0;
            host->Dispatch(effSetSampleRate, 0, 0, nullptr, float(other));
            host->Resume();
            EXPECT_EQ(host->Info().initialDelay, other == 96000.0 ? 48 : 24);
            EXPECT_EQ(ioChanges(), (row.delay == 22 ? 0 : 1) + 1);
            host->Suspend();
            host->Dispatch(effSetSampleRate, 0, 0, nullptr, float(other));
            host->Resume();
            EXPECT_EQ(ioChanges(), (row.delay == 22 ? 0 : 1) + 1);
        }
    }
}

// ---- private protocol -----------------------------------------------------------------------

TEST(EngineLibrary, OnlyTheOwnAdaptersPassTheHandshake) {
    struct Row {
        const char* what;
        std::function<VstIntPtr(VstInt32, VstIntPtr, void*, float)> answer;
        bool own;
    };
    const Row rows[] = {
        {"host that knows nothing", nullptr, false},
        {"host that answers 1 to everything", [](VstInt32, VstIntPtr, void*, float) -> VstIntPtr { return 1; }, false},
        {"near miss", [](VstInt32, VstIntPtr, void*, float) -> VstIntPtr { return protocol::kHandshakeAnswer + 1; },
         false},
        {"own adapter", OwnAdapterHost().vendorSpecific, true},
    };
    for (const Row& row : rows) {
        for (const std::string* library : {&kSynthLibrary, &kEffectLibrary}) {
            SCOPED_TRACE(testing::Message() << row.what << ", " << *library);
            HostSettings settings;
            settings.vendorSpecific = row.answer;
            auto host = Open(*library, settings);
            const std::vector<VstInt32> queries = VendorQueries(*host);
            ASSERT_FALSE(queries.empty());
            EXPECT_EQ(queries[0], protocol::kIdentifyQuery);
            const bool askedKind = queries.size() > 1 && queries[1] == protocol::kAdapterKindQuery;
            EXPECT_EQ(askedKind, row.own) << "the adapter kind is asked only after the handshake";
            const bool effect = library == &kEffectLibrary;
            EXPECT_EQ(host->CanDo("bypass"), effect && row.own ? 1 : 0);
        }
    }
}

TEST(EngineLibrary, AnswersTheCapabilityStrings) {
    const std::pair<const char*, VstIntPtr> rows[] = {
        {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"receiveVstEvent", 1},
        {"receiveVstMidiEvents", 1}, {"receiveVstTimeInfo", 1}, {"NKSCallbacks", 1},
        {"kivIOConfig", 1}, {"kivIsRunningOnVST3Wrapper", 1}, {"sendVstEvents", 0},
        {"receiveVstEventsX", 0}, {"", 0},
    };
    auto host = Open(kSynthLibrary);
    for (const auto& row : rows) EXPECT_EQ(host->CanDo(row.first), row.second) << '"' << row.first << '"';
}

TEST(EngineLibrary, AnswersTheVendorSpecificQueries) {
    struct Row {
        const char* what;
        bool effect;
        VstInt32 index;
        VstIntPtr value;
        float opt;
        VstIntPtr answer;
        int64_t firstWord;     // the 8 bytes at the pointer afterwards
        uint8_t ninthByte;
        const char* name;      // a bus name pointer written at byte 0 or 8, when not null
    };
    const float in = protocol::kInputBusSelector, out = protocol::kOutputBusSelector;
    auto v = protocol::BusLayoutValue;
    const int64_t untouched = 0x5A5A5A5A5A5A5A5A;
    const Row rows[] = {
        {"synth: no input bus", false, protocol::kBusLayoutQuery, v(1, 0), in, 1, 0, 0x5A, nullptr},
        {"synth: input bus 0", false, protocol::kBusLayoutQuery, v(3, 0), in, 0, untouched, 0x5A, nullptr},
        {"synth: one output bus", false, protocol::kBusLayoutQuery, v(1, 0), out, 1, 1, 0x5A, nullptr},
        {"effect: one input bus", true, protocol::kBusLayoutQuery, v(1, 0), in, 1, 1, 0x5A, nullptr},
        {"effect: input channels", true, protocol::kBusLayoutQuery, v(3, 0), in, 1, 0x5A5A5A5A00000002, 0x5A,
         nullptr},
        {"effect: input name", true, protocol::kBusLayoutQuery, v(2, 0), in, 1, 0, 0x5A, "Input"},
        {"effect: output channels and name", true, protocol::kBusLayoutQuery, v(4, 0), out, 1, 0, 0, "Output"},
        {"effect: bus beyond the list", true, protocol::kBusLayoutQuery, v(4, 1), out, 0, untouched, 0x5A, nullptr},
        {"effect: unknown kind", true, protocol::kBusLayoutQuery, v(5, 0), out, 0, untouched, 0x5A, nullptr},
        {"effect: wrong selector", true, protocol::kBusLayoutQuery, v(1, 0), 0.9f, 0, untouched, 0x5A, nullptr},
        {"NKS 0x4E490020", false, 0x4E490020, 0, 0.0f, 1, 1, 0x5A, nullptr},
        {"NKS 0x4E49001C", false, 0x4E49001C, 0, 0.0f, 1, 0x5A5A5A5A5A5A5A01, 0x5A, nullptr},
        {"NKS 0x4E69001C", false, 0x4E69001C, 0, 0.0f, 1, 1, 0, nullptr},
        {"NKS 0x4E690020", false, 0x4E690020, 0, 0.0f, 1, 8, 1, nullptr},
        {"NKS 0x6E690020", false, 0x6E690020, 0, 0.0f, 1, untouched, 0x5A, nullptr},
        {"parameter name is left to effGetParamName", false, protocol::kParameterNameQuery, 3, 0.0f, 0, untouched,
         0x5A, nullptr},
    };
    auto synth = Open(kSynthLibrary), effect = Open(kEffectLibrary);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Vst2Host& host = row.effect ? *effect : *synth;
        alignas(8) uint8_t buffer[32];
        std::memset(buffer, 0x5A, sizeof(buffer));
        EXPECT_EQ(host.Dispatch(effVendorSpecific, row.index, row.value, buffer, row.opt), row.answer);
        if (row.name) {
            const size_t at = row.index == protocol::kBusLayoutQuery && (row.value & 0xFF) == 4 ? 8 : 0;
            const char* written = nullptr;
            std::memcpy(&written, buffer + at, sizeof(written));
            ASSERT_NE(written, nullptr);
            EXPECT_STREQ(written, row.name);
            if (at == 8) {
                EXPECT_EQ(int32_t(buffer[0] | buffer[1] << 8), 2) << "channel count";
            }
            continue;
        }
        int64_t first;
        std::memcpy(&first, buffer, sizeof(first));
        EXPECT_EQ(first, row.firstWord);
        EXPECT_EQ(buffer[8], row.ninthByte);
        // A null pointer is refused by every query that writes.
        if (row.answer) {
            EXPECT_EQ(host.Dispatch(effVendorSpecific, row.index, row.value, nullptr, row.opt),
                      row.index == 0x6E690020 ? 1 : 0);
        }
    }

    // The short name fills its 16 bytes without a terminator.
    char name[20];
    std::memset(name, '#', sizeof(name));
    EXPECT_EQ(synth->Dispatch(effVendorSpecific, protocol::kShortNameQuery, 0, name), 1);
    EXPECT_EQ(std::string(name, 17), "Quorvelander ZO5#");
    EXPECT_EQ(synth->Dispatch(effVendorSpecific, protocol::kShortNameQuery, 0, nullptr), 0);
}

// ---- bypass -------------------------------------------------------------------------------------

// The default effect patch plays nothing, so the output shows the dry share alone: 1 - g.
TEST(EngineLibrary, EffectBypassCrossfadesToTheDryInputWithinTheOwnAdapter) {
    struct Row {
        VstInt32 frames;
        size_t fadeLength;   // samples until the dry share is whole
    };
    const Row rows[] = {{32, 32}, {512, 89}};   // a block under 2 ms fades over all of it; else over 2 ms
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "blocks of " << row.frames);
        auto host = Open(kEffectLibrary, OwnAdapterHost(), kRate, row.frames);
        ASSERT_EQ(host->CanDo("bypass"), 1);
        AudioBuffer out = Block(*host, row.frames, 1.0f);
        for (float s : out[0]) ASSERT_EQ(s, 0.0f) << "precondition: a silent patch";

        const float step = row.frames == 32 ? 1.0f / 32.0f : 499.99997f / float(kRate);
        EXPECT_EQ(host->Dispatch(effSetBypass, 0, 1), 0);
        out = Block(*host, row.frames, 1.0f);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < size_t(row.frames); ++i) {
                const float expected = std::min(float(i + 1) * step, 1.0f);
                ASSERT_NEAR(out[c][i], expected, 1e-6f) << "fading out, channel " << c << " sample " << i;
                if (i + 1 >= row.fadeLength) ASSERT_EQ(out[c][i], 1.0f) << "sample " << i;
                else ASSERT_LT(out[c][i], 1.0f) << "sample " << i;
            }
        EXPECT_EQ(host->Dispatch(effSetBypass, 0, 1), 0) << "a second switch changes nothing";
        out = Block(*host, row.frames, 0.5f);
        for (float s : out[1]) ASSERT_EQ(s, 0.5f) << "bypassed: the dry input";

        EXPECT_EQ(host->Dispatch(effSetBypass, 0, 0), 0);
        out = Block(*host, row.frames, 1.0f);
        for (size_t i = 0; i < size_t(row.frames); ++i)
            ASSERT_NEAR(out[0][i], 1.0f - std::min(float(i + 1) * step, 1.0f), 1e-6f) << "fading in, sample " << i;
        out = Block(*host, row.frames, 1.0f);
        for (float s : out[0]) ASSERT_EQ(s, 0.0f) << "processing again";
    }
}

TEST(EngineLibrary, BypassOutsideTheOwnAdapterKeepsTheProcessedSignal) {
    auto host = Open(kEffectLibrary, {}, kRate, 1024);
    ASSERT_GT(host->SetChunk(Bytes(kWiredEffectPatch)), 0);
    EXPECT_EQ(host->Dispatch(effSetBypass, 0, 1), 0);
    const AudioBuffer in = TestSignal(4096);
    AudioBuffer out;
    ASSERT_TRUE(host->Render(in, 4096, 1024, {}, &out));
    for (size_t i = 2048; i < 4096; ++i) ASSERT_NEAR(out[0][i], in[0][i - 22], 1e-6) << "frame " << i;
}

// ---- two libraries in one process ---------------------------------------------------------------

TEST(EngineLibrary, BothLibrariesRunInOneProcessEachWithItsOwnTopology) {
    auto synth = Open(kSynthLibrary);
    auto effect = Open(kEffectLibrary, {}, kRate, 1024);
    auto secondSynth = Open(kSynthLibrary);   // made after the effect library set its topology

    for (Vst2Host* host : {synth.get(), secondSynth.get()}) {
        const PluginInfo info = host->Info();
        EXPECT_EQ(info.uniqueId, VstFourCC('Q', 'v', 'S', '1'));
        EXPECT_EQ(info.numInputs, 0);
        EXPECT_NE(info.flags & effFlagsIsSynth, 0);
        EXPECT_EQ(host->CanDo("bypass"), 0);
        const std::string patch = Text(host->GetChunk());
        EXPECT_NE(patch.find("MpeMasterMidiToCV"), std::string::npos) << "a synth patch";
        EXPECT_EQ(patch.find("StereoAudioIn"), std::string::npos);
    }
    const PluginInfo info = effect->Info();
    EXPECT_EQ(info.uniqueId, VstFourCC('Q', 'v', 'E', '1'));
    EXPECT_EQ(info.numInputs, 2);
    EXPECT_EQ(info.flags & effFlagsIsSynth, 0);
    const std::string patch = Text(effect->GetChunk());
    EXPECT_NE(patch.find("StereoAudioIn"), std::string::npos) << "an effect patch";
    EXPECT_EQ(patch.find("MpeMasterMidiToCV"), std::string::npos);

    // Both engines run side by side.
    ASSERT_GT(effect->SetChunk(Bytes(kWiredEffectPatch)), 0);
    AudioBuffer synthOut, effectOut;
    const AudioBuffer in = TestSignal(4096);
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(synth->Render({}, 1024, 1024, {MidiMessage::NoteOn(0, 0, 60, 100)}, &synthOut));
        ASSERT_TRUE(effect->Render(in, 1024, 1024, {}, &effectOut));
    }
    for (size_t i = 100; i < 1024; ++i) ASSERT_NEAR(effectOut[0][i], in[0][i - 22], 1e-6) << "frame " << i;
}

}  // namespace
