// Patch documents of both topologies and the engine that runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/module_factory.h"
#include "core/patch_module_limit.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "platform/kiv_large_pages.h"
#include "platform/kiv_random.h"
#include "quillcore4/effects/qc4_standard_delay.h"
#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/patch_of_modules.h"
#include "support/test_support.h"
#include "tests/support/memory_map.h"

namespace {

using namespace Quorvelander;

struct DocumentTest : ::testing::Test {
    static void SetUpTestSuite() { RegisterModuleCatalogue(); }
    std::unique_ptr<Document> Make(const std::string& text = std::string(), bool effect = false) {
        testsupport::StderrCapture quiet;
        return std::unique_ptr<Document>(new Document(44100.0, text, nullptr, Synth::Product(), effect));
    }
    static std::vector<std::string> TopRack(Document& d) {
        std::vector<std::string> names;
        for (auto* p : d.GetRackSystem().GetRackPanelList(0)) names.push_back(p->GetPanelModule()->GetTypeName());
        return names;
    }
};

TEST_F(DocumentTest, EmptyDocumentsOfBothTopologies) {
    auto synth = Make();
    EXPECT_TRUE(synth->GetMessages().empty());
    EXPECT_EQ(synth->GetVoiceCount(), 1u);
    ASSERT_TRUE(synth->GetMonoPolyValue());
    EXPECT_EQ(synth->GetMonoPolyValue().Load(), 0.0f);
    EXPECT_EQ(TopRack(*synth), (std::vector<std::string>{"MpeMasterMidiToCV", "SynthMode", "StereoAudioOut",
                                                         "Effects", "Macros4Small", "MasterClock"}));
    EXPECT_EQ(synth->GetSpecialModules().size(), 14u);
    for (const ConnectionRecord& c : synth->GetSynthState().GetAllConnections()) ADD_FAILURE() << c.input;
    EXPECT_EQ(synth->GetInputGain(), 0.0f);

    auto fx = Make(std::string(), true);
    EXPECT_TRUE(fx->GetMessages().empty());
    EXPECT_EQ(TopRack(*fx), (std::vector<std::string>{"StereoAudioIn", "StereoAudioOut", "Macros4Small", "MasterClock"}));
    EXPECT_EQ(fx->GetSpecialModuleGUI("Keyboard/Small"), nullptr);
}

TEST_F(DocumentTest, IdsAreUniqueAndAClashKeepsBoth) {
    auto d = Make();
    Module* a = d->FindTopRackModule("Macros4Small");
    Module* b = d->FindTopRackModule("MasterClock");
    uint32_t ida, idb;
    ASSERT_TRUE(d->GetModuleId(a, &ida));
    ASSERT_TRUE(d->GetModuleId(b, &idb));
    EXPECT_GE(ida, kModuleIdStart);
    EXPECT_LE(ida, kModuleIdEnd);
    testsupport::StderrCapture capture;
    EXPECT_EQ(d->ReplaceIdForModule(a, idb), ida);
    EXPECT_EQ(capture.Text(), "Document::ReplaceIdForModule error: new id " + std::to_string(idb) + " already in use.\n");
    EXPECT_EQ(d->GenerateIdForModule(a), ida);
}

// A module created where a deleted one lived must not inherit the deleted one's id. The allocator
// usually gives the freed address straight back (not under a sanitizer's quarantine).
TEST_F(DocumentTest, ANewModuleAtAFreedAddressGetsAnIdOfItsOwn) {
    auto d = Make();
    testsupport::StderrCapture capture;
    std::set<uint32_t> deleted;
    for (int round = 0; round < 4; ++round) {
        Module* old = d->CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
        ASSERT_NE(old, nullptr);
        uint32_t oldId;
        ASSERT_TRUE(d->GetModuleId(old, &oldId));
        d->GetRackSystem().DeleteModule(d->GetRackSystem().GetPanelForModule(old), false);
        EXPECT_EQ(d->FindModuleById(oldId), nullptr);
        deleted.insert(oldId);
        Module* next = d->CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
        uint32_t nextId;
        ASSERT_TRUE(d->GetModuleId(next, &nextId));
        EXPECT_EQ(deleted.count(nextId), 0u) << "round " << round;
        EXPECT_EQ(d->FindModuleById(nextId), next);
        d->GetRackSystem().DeleteModule(d->GetRackSystem().GetPanelForModule(next), false);
        deleted.insert(nextId);
    }
    EXPECT_EQ(capture.Text(), "");
}

// Loading a synth patch in the effect topology deletes its Keyboard and then creates the internal
// modules, one of which may land at the Keyboard's address.
TEST_F(DocumentTest, SynthPatchInTheEffectTopologyGivesEveryModuleItsOwnId) {
    std::string text;
    uint32_t vcaId;
    {
        auto synth = Make();
        Module* vca = synth->CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
        ASSERT_TRUE(synth->GetModuleId(vca, &vcaId));
        text = synth->SerializeToString();
    }
    testsupport::StderrCapture capture;
    Document d(44100.0, text, nullptr, Synth::Product(), true);
    EXPECT_EQ(capture.Text().find("GenerateIdForModule"), std::string::npos) << capture.Text();
    EXPECT_EQ(d.FindTopRackModule("MpeMasterMidiToCV"), nullptr);
    ASSERT_NE(d.FindModuleById(vcaId), nullptr);
    EXPECT_EQ(d.FindModuleById(vcaId)->GetTypeName(), "VCA2Ch");
    std::map<uint32_t, Module*> byId;
    for (Module* m : d.GetSynthState().GetAllModules()) {
        uint32_t id;
        ASSERT_TRUE(d.GetModuleId(m, &id)) << m->GetTypeName();
        EXPECT_TRUE(byId.emplace(id, m).second) << m->GetTypeName() << " shares id " << id << " with "
                                                << byId[id]->GetTypeName();
        EXPECT_EQ(d.FindModuleById(id), m);
    }
}

TEST_F(DocumentTest, VersionChecks) {
    struct Case {
        const char* text;
        int kind;
        const char* message;
    } cases[] = {
        {"{version = {2, \"Quorvelander DT-5\", \"4.0.0\"}, racks = {}, connections = {}}", 1,
         "Preset was created with a more recent version: Quorvelander DT-5 v4.0.0."},
        // The version text's own full stops do not double the sentence's.
        {"{version = {2, \"Quorvelander DT-5\", \"4.0.0.\"}, racks = {}, connections = {}}", 1,
         "Preset was created with a more recent version: Quorvelander DT-5 v4.0.0."},
        {"{version = {2, \"Quorvelander DT-5\", \"4.0.0.. \\n\"}, racks = {}, connections = {}}", 1,
         "Preset was created with a more recent version: Quorvelander DT-5 v4.0.0."},
        {"{version = {2, \"Quorvelander DT-5\", \"...\"}, racks = {}, connections = {}}", 1,
         "Preset was created with a more recent version: Quorvelander DT-5 v."},
        {"{version = {3, 1, 2}, racks = {}, connections = {}}", 1, "Internal patch version not recognized."},
        {"{version = {1.5, \"a\", \"b\"}, racks = {}, connections = {}}", 0, "Version[0] is not an integer"},
        {"{version = \"{1, 2\", racks = {}, connections = {}}", 0, "Wrong version format"},
        {"{racks = {}}", 0, "Wrong version format"},
        {"\"just a string\" ", 0, "Missing patch root"},
        {"{version = ", 0, "Corrupted patch data"},
        // Text after the root is not part of a saved patch.
        {"{version = {1, \"a\", \"b\"}, racks = {}, connections = {}} x", 0, "Corrupted patch data"},
        {"{version = {1, \"a\", \"b\"}, racks = {}, connections = {}}}", 0, "Corrupted patch data"},
        {"{version = {1, \"a\", \"b\"}, racks = {}, connections = {}}\n-- comment", 0, "Corrupted patch data"},
        {"{version = {1, \"a\", \"b\"}, racks = 5, connections = {}}", 2, "Unexpected error"},
    };
    for (const Case& c : cases) {
        auto d = Make(c.text);
        ASSERT_FALSE(d->GetMessages().empty()) << c.text;
        EXPECT_EQ(d->GetMessages()[0].kind, c.kind) << c.text;
        EXPECT_EQ(d->GetMessages()[0].text, c.message) << c.text;
        EXPECT_TRUE(d->HasFatalMessage());
    }
}

// A patch holds kMaxPatchModules modules besides one of each fixed module of its frame, in either
// topology. One more and the patch is refused whole, before a module is made, with one message that
// names the limit (not one error per module that did not fit, nor an error of the internal modules).
TEST_F(DocumentTest, APatchOverTheModuleLimitIsRefusedWholeWithOneMessage) {
    struct Case {
        bool effect;
        size_t counted;   // the records less the frame's fixed modules the patch has
        bool loads;
    };
    const Case cases[] = {{false, kMaxPatchModules, true}, {false, kMaxPatchModules + 1, false}, {false, 3000, false},
                          {true, kMaxPatchModules, true},  {true, kMaxPatchModules + 1, false}};
    for (const Case& c : cases) {
        const size_t records = c.counted + FrameModuleTypes(c.effect).size();
        SCOPED_TRACE(std::string(c.effect ? "effect, " : "synth, ") + std::to_string(records) + " records");
        testsupport::StderrCapture capture;
        Document d(44100.0, testsupport::PatchOfModules(records, c.effect), nullptr, Synth::Product(), c.effect);
        if (c.loads) {
            EXPECT_TRUE(d.GetMessages().empty()) << d.GetMessages().front().text;
            EXPECT_EQ(d.GetPatchModuleCount(), c.counted);
            size_t placed = 0;
            for (size_t r = 0; r < d.GetRackSystem().GetRackCount(); ++r)
                placed += d.GetRackSystem().GetRackPanelList(int(r)).size();
            EXPECT_EQ(placed, records);
            continue;
        }
        ASSERT_EQ(d.GetMessages().size(), 1u);
        EXPECT_EQ(d.GetMessages()[0].kind, Document::kMessageTooManyModules);
        EXPECT_EQ(d.GetMessages()[0].text, "The patch has " + std::to_string(c.counted) +
                                               " modules, more than the 1000 a patch can hold.");
        EXPECT_TRUE(d.HasFatalMessage());
        EXPECT_EQ(capture.Text().find("LFO"), std::string::npos) << capture.Text();
    }
}

// A patch text of `lfos` LFOs in a full rack and the given fixed modules in the top rack.
std::string PatchOfLfos(size_t lfos, const std::vector<std::string>& fixed) {
    size_t id = 100000001;
    auto record = [&](const std::string& type) {
        return "{\"Module\", \"" + type + "\", 1, " + std::to_string(id++) + ", \"" + type + "\", {}, {}, {}},\n";
    };
    std::string top, rest;
    for (const std::string& t : fixed) top += record(t);
    for (size_t i = 0; i < lfos; ++i) rest += record("LFO");
    return "{connections = {}, racks = {{contents = {" + top + "}, size = 0}, {contents = {" + rest +
           "}, size = 1}}, version = {1, \"Quorvelander DT-5\", \"3.1.3\"}}";
}

size_t ModulesInRacks(Document& d) {
    size_t placed = 0;
    for (size_t r = 0; r < d.GetRackSystem().GetRackCount(); ++r) placed += d.GetRackSystem().GetRackPanelList(int(r)).size();
    return placed;
}

// What the product saves, it loads: a patch at the limit that lacks fixed modules gets them from
// the load, and the patch saved then (holding more records than the limit) loads back whole. A
// step that would take it above the limit is not taken in place.
TEST_F(DocumentTest, APatchAtTheLimitSavedAfterItsLoadLoadsBackWhole) {
    struct Case {
        const char* what;
        bool effect;
        size_t lfos;
        std::vector<std::string> fixed;
        size_t held;   // modules in the racks after the load
    };
    const Case cases[] = {
        {"synth, LFOs with Keyboard and Output (1,000 records)", false, 998, {"MpeMasterMidiToCV", "StereoAudioOut"}, 1004},
        {"synth, 1,000 LFOs and no fixed module", false, 1000, {}, 1006},
        {"effect, 1,000 LFOs and no fixed module", true, 1000, {}, 1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture quiet;
        Document first(44100.0, PatchOfLfos(c.lfos, c.fixed), nullptr, Synth::Product(), c.effect);
        for (const auto& m : first.GetMessages()) ADD_FAILURE() << m.text;
        EXPECT_EQ(ModulesInRacks(first), c.held);
        const size_t counted = first.GetPatchModuleCount();
        EXPECT_EQ(counted, c.lfos);
        const std::string saved = first.SerializeToString();

        Document again(44100.0, saved, nullptr, Synth::Product(), c.effect);
        for (const auto& m : again.GetMessages()) ADD_FAILURE() << m.text;
        EXPECT_EQ(ModulesInRacks(again), c.held);
        EXPECT_EQ(again.GetPatchModuleCount(), counted);
        EXPECT_EQ(again.SerializeToString(), saved);

        // One LFO more in a step: not taken in place, and refused whole when built anew.
        std::shared_ptr<kiv::Llon> over = again.SerializeToLlon();
        kiv::Llon& rack1 = over->IndexByKey("racks").positional[1].IndexByKey("contents");
        kiv::Llon extra = rack1.positional.back();
        extra.positional[3] = kiv::Llon(double(999999999));
        rack1.Append(extra);
        if (c.lfos == kMaxPatchModules) {
            EXPECT_FALSE(again.RestoreSnapshotInPlace(*over));
            EXPECT_EQ(again.SerializeToString(), saved);
            std::unique_ptr<Document> built(Document::CreateFromLlon(44100.0, over, nullptr, Synth::Product(), c.effect));
            ASSERT_EQ(built->GetMessages().size(), 1u);
            EXPECT_EQ(built->GetMessages()[0].text, TooManyModulesMessage(kMaxPatchModules + 1));
        } else {
            EXPECT_TRUE(again.RestoreSnapshotInPlace(*over));
            EXPECT_EQ(again.GetPatchModuleCount(), counted + 1);
        }
    }
}

// Records of types no version has count against the limit like any other, and however many there
// are, they cost one line on standard error and one message, each naming the first few types
// (names cut to a length) and how many more.
TEST_F(DocumentTest, UnknownRecordsCountAgainstTheLimitAndAreNamedOnce) {
    auto unknownRecords = [](size_t n, size_t distinct, const std::string& nameTail) {
        std::string rest;
        for (size_t k = 0; k < n; ++k)
            rest += "{\"Module\", \"NoSuch" + std::to_string(k % distinct) + nameTail + "\", 1, " +
                    std::to_string(100000100 + k) + ", \"Mystery " + std::to_string(k % distinct) + nameTail +
                    "\", {}, {}, {}},\n";
        return "{connections = {}, racks = {{contents = {}, size = 0}, {contents = {" + rest +
               "}, size = 1}}, version = {1, \"Quorvelander DT-5\", \"3.1.3\"}}";
    };
    const std::string longTail(100000, 'x');
    // Cut at 64 bytes: "NoSuch0" and 57 x, "Mystery 0" and 55 x.
    const std::string typeCut = std::string(57, 'x') + "...", nameCut = std::string(55, 'x') + "...";
    struct Case {
        const char* what;
        std::string text;
        std::string line;      // the one line on standard error
        std::string message;   // the one message
    };
    const Case cases[] = {
        {"one", unknownRecords(1, 1, ""), "Document::LoadPatchFromTable: Unknown module type NoSuch0 at 1, 0\n",
         "This patch contains a module that does not exist in this version of the program: Mystery 0. You might "
         "want to check if an upgrade is available."},
        {"twelve types in 900 records", unknownRecords(900, 12, ""),
         "Document::LoadPatchFromTable: Unknown module types in 900 records from 1, 0 on: NoSuch0, NoSuch1, NoSuch2, "
         "NoSuch3, NoSuch4 and 7 more\n",
         "This patch contains modules that don't exist in this version of the program: Mystery 0, Mystery 1, Mystery 2, "
         "Mystery 3, Mystery 4 and 7 more. You might want to check if an upgrade is available."},
        {"long names", unknownRecords(2, 2, longTail),
         "Document::LoadPatchFromTable: Unknown module types in 2 records from 1, 0 on: NoSuch0" + typeCut +
             ", NoSuch1" + typeCut + "\n",
         "This patch contains modules that don't exist in this version of the program: Mystery 0" + nameCut +
             ", Mystery 1" + nameCut + ". You might want to check if an upgrade is available."},
        {"over the limit", unknownRecords(kMaxPatchModules + 1, kMaxPatchModules + 1, ""), "",
         TooManyModulesMessage(kMaxPatchModules + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture capture;
        Document d(44100.0, c.text, nullptr, Synth::Product());
        std::string unknownLines;
        std::istringstream lines(capture.Text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("Unknown module type") != std::string::npos) unknownLines += line + "\n";
        EXPECT_EQ(unknownLines, c.line);
        ASSERT_EQ(d.GetMessages().size(), 1u);
        EXPECT_EQ(d.GetMessages()[0].text, c.message);
    }
}

bool HasControlBytes(const std::string& text, bool lineEnds) {
    for (unsigned char b : text)
        if ((b < 0x20 && !(lineEnds && b == '\n')) || b == 0x7f) return true;
    return false;
}

// Bytes of a patch that a terminal would obey (a title set, the screen cleared, a bell, faked
// lines) are printed and put into messages as \xNN.
TEST_F(DocumentTest, TextFromAPatchIsPrintedAsText) {
    const std::string head = "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, ";
    const std::string vca = "{\"Module\", \"VCA2Ch\", 1, 100000002, \"VCA\", {}, {}, {}}";
    struct Case {
        const char* what;
        std::string text;
        std::string printed;   // in the standard error stream or the messages
    };
    const Case cases[] = {
        {"an unknown type and its name",
         head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"Evil\x1b]0;title\x07\", 1, 100000002, "
                "\"Box\r\nError: fake\", {}, {}, {}}}}}}",
         "Unknown module type Evil\\x1b]0;title\\x07 at 0, 0"},
        {"its display name in the message", head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", "
                                                   "\"Evil\", 1, 100000002, \"Box\r\nError: fake\x1b[2J\", {}, {}, {}}}}}}",
         "program: Box\\x0d\\x0aError: fake\\x1b[2J. You"},
        {"a wire's names",
         head + "connections = {{100000002, \"out\x1b[31m\", 100000002, \"in\x07\", 0}}, racks = {{size = 1, contents = {" +
             vca + "}}}}",
         "SynthState::Connect: can't connect out\\x1b[31m to in\\x07"},
        {"a value's input name",
         head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"VCA2Ch\", 1, 100000002, \"VCA\", "
                "{[\"in\x1b[2J\"] = {1}}, {}, {}}}}}}",
         "unknown CV input in\\x1b[2J in module VCA2Ch"},
        {"a more recent version", "{version = {2, \"Quorvelander\x1b]0;x\x07\", \"9.0\r\n\"}, racks = {}, connections = {}}",
         "Preset was created with a more recent version: Quorvelander\\x1b]0;x\\x07 v9.0."},
        {"an output effect's type", head + "connections = {}, racks = {}, effects = {{\"Module\", \"Rev\x1b[2J\", 1, "
                                           "90000000, \"Delay\", {}, {}, {}}}}",
         "expected effect 0 to be a delay, got Rev\\x1b[2J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture capture;
        Document d(44100.0, c.text, nullptr, Synth::Product());
        std::string all = capture.Text();
        EXPECT_FALSE(HasControlBytes(all, true)) << all;
        for (const auto& m : d.GetMessages()) {
            EXPECT_FALSE(HasControlBytes(m.text, false)) << m.text;
            all += m.text;
        }
        EXPECT_NE(all.find(c.printed), std::string::npos) << all;
    }
}

TEST_F(DocumentTest, TextAfterTheRootIsRefusedWithTheReadersMessage) {
    const std::string patch = Make()->SerializeToString();
    EXPECT_TRUE(Make(patch + " \n\t\r\n")->GetMessages().empty());
    testsupport::StderrCapture capture;
    Document d(44100.0, patch + "\n{}", nullptr, Synth::Product());
    EXPECT_EQ(capture.Text(), "Document::Deserialize: runtime error: Llon::Deserialize: failed to read end of text at "
                              "character " + std::to_string(patch.size() + 1) + ".\n");
    ASSERT_EQ(d.GetMessages().size(), 1u);
    EXPECT_EQ(d.GetMessages()[0].text, "Corrupted patch data");
    EXPECT_TRUE(d.HasFatalMessage());
}

TEST_F(DocumentTest, RackWithoutSizeIsReportedAndUsesAFullRack) {
    const std::string text =
        "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, connections = {}, racks = {"
        "{contents = {{\"Module\", \"VCA2Ch\", 1, 100000001, \"VCA\", {}, {}, {}}}}}}";
    testsupport::StderrCapture capture;
    Document d(44100.0, text, nullptr, Synth::Product());
    EXPECT_NE(capture.Text().find("Document::LoadPatchFromTable: bad Size for rack 0: -1\n"), std::string::npos);
    ASSERT_GE(d.GetMessages().size(), 2u);
    EXPECT_EQ(d.GetMessages()[0].kind, 10);
    EXPECT_EQ(d.GetMessages()[1].kind, 4);
    EXPECT_EQ(d.GetMessages()[1].text, "Error(s) in patch data.");
    EXPECT_TRUE(d.HasUserWarning());
    EXPECT_FALSE(d.HasFatalMessage());
    Module* vca = d.FindModuleById(100000001);
    ASSERT_NE(vca, nullptr);
    EXPECT_EQ(d.GetRackSystem().GetRackIndexOfPanel(d.GetRackSystem().GetPanelForModule(vca)), 1);
}

TEST_F(DocumentTest, PolyphonicPatchWiresEveryVoice) {
    const std::string text =
        "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, connections = {}, polyphonic = true, racks = {}}";
    auto d = Make(text);
    EXPECT_EQ(d->GetVoiceCount(), 8u);
    EXPECT_EQ(d->GetMonoPolyValue().Load(), 1.0f);
    Module* mixer = d->GetInternalModule("Polymixer");
    Module* out = d->GetOutputModule();
    for (int v = 1; v <= 8; ++v)
        for (int side = 1; side <= 2; ++side) {
            AudioInputDesc* in = mixer->FindAudioInput("inAudio" + std::to_string(v) + "_" + std::to_string(side));
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(in->producer, out->GetVoice(size_t(v - 1))) << v;
        }
    EXPECT_EQ(mixer->FindAudioInput("inAudio9_1")->producer, nullptr);
    Module* keyboard = d->FindTopRackModule("MpeMasterMidiToCV");
    Module* allocator = d->GetInternalModule("QuorvelanderMpeAllocator");
    EXPECT_EQ(keyboard->GetVoice(7)->FindMidiInput("inMidi")->producer, allocator);
    // "polyphonic" that is not a boolean loads one voice.
    auto mono = Make("{version = {1, \"a\", \"b\"}, connections = {}, polyphonic = 1, racks = {}}");
    EXPECT_EQ(mono->GetVoiceCount(), 1u);
}

// The layout example with the fixed modules it implies.
TEST_F(DocumentTest, SaveLoadSaveGivesIdenticalText) {
    auto d = Make();
    Module* vca = d->CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
    ASSERT_NE(vca, nullptr);
    vca->SetInputValue("inSignal1", 2.5f);
    vca->SetInputValue("inBias", 0.1f);
    Module* clock = d->FindTopRackModule("MasterClock");
    d->GetSynthState().Connect(clock, "outTempo", vca, "inBias", 2);
    std::string first = d->SerializeToString();
    auto again = Make(first);
    EXPECT_TRUE(again->GetMessages().empty());
    EXPECT_EQ(again->SerializeToString(), first);
    EXPECT_NE(first.find("version = \"{\\n  1,\\n  \\\"Quorvelander DT-5\\\",\\n  \\\"3.1.3\\\",\\n}\""), std::string::npos);
    EXPECT_NE(first.find("polyphonic = false,"), std::string::npos);
    EXPECT_NE(first.find("inBias = {0.100000001490116,1,1,1,1,},"), std::string::npos);
    // Only the user's wire is saved; the internal paths never are.
    const std::string connections = first.substr(0, first.find("effects ="));
    EXPECT_EQ(std::count(connections.begin(), connections.end(), '\n'), 4) << connections;
    EXPECT_NE(connections.find("\"outTempo\","), std::string::npos);
}

// Every module type a user can add comes back from its saved patch as it was: no message, and the
// text saved again is the same. No type of the catalogue's user collection is left out: one whose
// class is not built fails here.
TEST_F(DocumentTest, EveryAddableTypeSurvivesSaveAndLoad) {
    ModuleFactory& factory = ModuleFactory::GetInstance();
    for (const CatalogueRow& row : CatalogueRows()) {
        if (std::string(row.collection) == "_INTERNAL_") continue;
        SCOPED_TRACE(row.typeName);
        if (!factory.IsKnownTypeName(row.typeName)) {
            ADD_FAILURE() << "not built";
            continue;
        }
        auto d = Make();
        int32_t result = 0;
        Module* m = nullptr;
        try {
            m = d->CreateModule(row.typeName, 1, -1, nullptr, &result);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_NE(m, nullptr);
        const std::string first = d->SerializeToString();
        auto again = Make(first);
        for (const auto& message : again->GetMessages()) ADD_FAILURE() << message.text;
        EXPECT_EQ(again->SerializeToString(), first);
    }
}

// One number beyond the float range used to load as inf: inf x 0 is NaN in the engine, and the
// output became full-scale DC.
TEST_F(DocumentTest, NumbersBeyondTheFloatRangeLoadAsTheLargestFloat) {
    auto fresh = Make();
    const std::string macrosVersion = std::to_string(fresh->FindTopRackModule("Macros4Small")->GetTypeVersion());
    const std::string text =
        "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, connections = {}, racks = {"
        "{size = 0, contents = {{\"Module\", \"Macros4Small\", " + macrosVersion + ", 100000001, \"Macros 4\", "
        "{inValue1 = {1e39,0,0,0,0}}, {}, {}}}}, "
        "{size = 1, contents = {{\"Module\", \"VCA2Ch\", 1, 100000002, \"VCA\", "
        "{inBias = {0,-3.5e38,0,0,0}}, {inSignal1 = 1e39}, {}}}}}}";
    auto d = Make(text);
    EXPECT_TRUE(d->GetMessages().empty()) << d->GetMessages()[0].text;
    Module* macros = d->FindModuleById(100000001);
    Module* vca = d->FindModuleById(100000002);
    ASSERT_NE(macros, nullptr);
    ASSERT_NE(vca, nullptr);
    EXPECT_EQ(macros->GetInputValue("inValue1"), FLT_MAX);
    EXPECT_EQ(vca->ReadCVInputModAmount("inBias", 0).Load(), -FLT_MAX);
    EXPECT_EQ(vca->GetInputValue("inSignal1"), FLT_MAX);
    // The knob's range limits what the host sees: the top of the parameter.
    EXPECT_EQ(d->GetAutomationHandler().GetParameterValue(0), 1.0);

    const std::string first = d->SerializeToString();
    EXPECT_NE(first.find("inValue1 = {3.40282346638529e+38,0,0,0,0,},"), std::string::npos) << first;
    EXPECT_NE(first.find("inBias = {0,-3.40282346638529e+38,0,0,0,},"), std::string::npos);
    auto again = Make(first);
    EXPECT_TRUE(again->GetMessages().empty());
    EXPECT_EQ(again->SerializeToString(), first);
}

// Two records of each topology's own fixed type: the Input (effect) and the Keyboard (synth),
// in the top rack and again in a full rack, each pair with different settings and wires.
const char* const kDuplicateFixedModules = R"({
  connections = {
    {100000003,"outSignal1",100000002,"inAudio1",0,},
    {100000011,"outAudioLeft",100000003,"inSignal1",0,},
    {100000012,"outAudioLeft",100000003,"inSignal2",0,},
    {100000021,"outGate",100000003,"inBias",1,},
  },
  racks = {
    {
      contents = {
        {"Module", "StereoAudioIn", 1, 100000011, "Input", {inGain = {4,0,0,0,0,},}, {}, {},},
        {"Module", "MpeMasterMidiToCV", 2, 100000021, "Keyboard", {}, {}, {},},
        {"Module", "StereoAudioOut", 3, 100000001, "Output", {inGain = {3,0,0,0,0,},}, {}, {},},
      },
      size = 0,
    },
    {
      contents = {
        {"Module", "StereoAudioOut", 3, 100000002, "Output", {inGain = {7,0,0,0,0,},}, {}, {},},
        {"Module", "StereoAudioIn", 1, 100000012, "Input", {inGain = {6,0,0,0,0,},}, {}, {},},
        {"Module", "MpeMasterMidiToCV", 2, 100000022, "Keyboard", {}, {}, {},},
        {"Module", "VCA2Ch", 1, 100000003, "VCA", {}, {}, {},},
      },
      size = 1,
    },
  },
  version = "{\n  1,\n  \"Quorvelander DT-5\",\n  \"3.1.3\",\n}",
})";

// Loading used to remove one record of the other topology's fixed type per load, so every save
// lost another module; and which of two records took the fixed slot depended on addresses.
TEST_F(DocumentTest, DuplicateFixedModulesLoadTheSameWayEveryTime) {
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (bool effect : {false, true}) {
        const char* const ownType = effect ? "StereoAudioIn" : "MpeMasterMidiToCV";
        const char* const otherType = effect ? "MpeMasterMidiToCV" : "StereoAudioIn";
        auto first = Make(kDuplicateFixedModules, effect);
        EXPECT_TRUE(first->GetMessages().empty()) << effect;
        const std::string saved = first->SerializeToString();
        EXPECT_EQ(count(saved, "\"" + std::string(otherType) + "\""), 0u) << saved;
        EXPECT_EQ(count(saved, "\"" + std::string(ownType) + "\""), 2u) << saved;
        EXPECT_EQ(count(saved, "\"StereoAudioOut\""), 2u);
        // The first record of a type is the one in the fixed slot; the second stays in its rack with
        // its settings and its wires.
        EXPECT_EQ(first->GetOutputModule(), first->FindModuleById(100000001));
        EXPECT_EQ(first->FindTopRackModule(ownType), first->FindModuleById(effect ? 100000011 : 100000021));
        Module* secondOutput = first->FindModuleById(100000002);
        ASSERT_NE(secondOutput, nullptr);
        EXPECT_EQ(secondOutput->GetInputValue("inGain"), 7.0f);
        EXPECT_EQ(first->GetRackSystem().GetRackIndexOfPanel(first->GetRackSystem().GetPanelForModule(secondOutput)), 1);
        EXPECT_NE(saved.find("{100000003,\"outSignal1\",100000002,\"inAudio1\",0,}"), std::string::npos);
        if (effect) {
            EXPECT_EQ(first->FindModuleById(100000012)->GetInputValue("inGain"), 6.0f);
            EXPECT_NE(saved.find("{100000012,\"outAudioLeft\",100000003,\"inSignal2\",0,}"), std::string::npos);
        } else {
            EXPECT_NE(first->FindModuleById(100000022), nullptr);
            EXPECT_NE(saved.find("{100000021,\"outGate\",100000003,\"inBias\",1,}"), std::string::npos);
        }

        auto second = Make(saved, effect);
        EXPECT_TRUE(second->GetMessages().empty());
        const std::string savedAgain = second->SerializeToString();
        EXPECT_EQ(savedAgain, saved) << (effect ? "effect" : "synth") << " topology";
        EXPECT_EQ(Make(savedAgain, effect)->SerializeToString(), saved);
    }
}

TEST_F(DocumentTest, SynthModeRecordIsWrittenAsInTheLayout) {
    auto d = Make();
    Module* mode = d->GetSynthModeModule();
    ASSERT_NE(mode, nullptr);
    mode->SetInputValue("inMonoPoly", 1.0f);
    d->ReplaceIdForModule(mode, 100000000);
    const std::string text = d->SerializeToString();
    const std::string record =
        "        {\n"
        "          \"Module\",\n"
        "          \"SynthMode\",\n"
        "          1,\n"
        "          100000000,\n"
        "          \"Synth Mode\",\n"
        "          {\n"
        "            inMonoPoly = {1,0,0,0,0,},\n"
        "          },\n"
        "          {},\n"
        "          {},\n"
        "        },\n";
    EXPECT_NE(text.find(record), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\n  connections = {},\n  effects = {\n", 0), 0u);
    EXPECT_NE(text.find("  polyphonic = true,\n  racks = {\n    {\n      contents = {\n"), std::string::npos);
    EXPECT_NE(text.find("    {\n      contents = {},\n      size = 1,\n    },\n"), std::string::npos);
}

TEST_F(DocumentTest, BrokenPatchesLoadWhatTheyCan) {
    const std::string head = "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, ";
    struct Case {
        std::string text;
        int kind;   // kind of the last message, -1 for none
        const char* contains;
    } cases[] = {
        {head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"NoSuchType\", 1, 100000002, "
                "\"Gizmo\", {}, {}, {}}, {\"Module\", \"Other\", 1, 100000003, \"Gizmo\", {}, {}, {}}}}}}",
         5, "a module that does not exist in this version of the program: Gizmo."},
        {head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"A\", 1, 100000002, \"One\", {}, {}, "
                "{}}, {\"Module\", \"B\", 1, 100000003, \"Two\", {}, {}, {}}}}}}",
         5, "modules that don't exist in this version of the program: One, Two."},
        {head + "connections = {{100000002, \"outSignal1\", 5, \"inSignal1\", 0}, {1, 2, 3}}, racks = {}}", 7,
         "At least one wire could not be connected."},
        // Both modules made, but the wire names an input the consumer lacks.
        {head + "connections = {{100000002, \"outSignal1\", 100000003, \"inNope\", 0}}, racks = {{size = 1, "
                "contents = {{\"Module\", \"VCA2Ch\", 1, 100000002, \"VCA\", {}, {}, {}}, {\"Module\", \"VCA2Ch\", 1, "
                "100000003, \"VCA\", {}, {}, {}}}}}}",
         7, "At least one wire could not be connected."},
        {head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"VCA2Ch\", 1, -5, \"VCA\", {}, {}, "
                "{}}, {\"Module\", \"VCA2Ch\", 1, 1e300, \"VCA\", {}, {}, {}}}}}}",
         -1, nullptr},
        {head + "connections = {}, racks = {{size = 1, contents = {5, {}, {\"Mod\"}}}}}", 4, "Error(s) in patch data."},
        {head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"VCA2Ch\", 1, 100000009, \"VCA\", "
                "{inBias1 = \"x\"}, {}, {}}}}}}",
         2, "Unexpected error"},
        {head + "connections = {}, racks = {{size = 1e300, contents = {}}}, effects = {{\"Module\", "
                "\"OutputEffectReverb\", 1, 90000000, \"Delay\", {}, {}, {}}}}",
         4, "Error(s) in patch data."},
        {std::string(100000, '{'), 0, "Corrupted patch data"},
        {head + "connections = {}, racks = {{size = 1, contents = {{\"Module\", \"VCA2Ch\", 1, 100000002, \"VCA\", "
                "{inBias1 = {1,2,3,4,5,6,7}}, {inNope = 1}, {}}}}}}",
         7, "Some modules may not have been loaded properly."},
    };
    for (const Case& c : cases) {
        auto d = Make(c.text);
        const auto& m = d->GetMessages();
        if (c.kind < 0) {
            // Out-of-range and negative ids are refused before any conversion.
            ASSERT_FALSE(m.empty()) << c.text;
            EXPECT_EQ(m.back().kind, 7);
            continue;
        }
        ASSERT_FALSE(m.empty()) << c.text;
        EXPECT_EQ(m.back().kind, c.kind) << c.text;
        EXPECT_NE(m.back().text.find(c.contains), std::string::npos) << m.back().text;
    }
}

// The document makes its internal modules itself, the output effects from the effects table that
// every saved patch has. A patch whose racks name them, as a stranger's may (a thousand output
// delays, 4 MiB of lines each), loads the rest with the warning of a module that could not be
// made and places none of them; its effects table still sets the output effects, and what it
// saves then is the patch without them. Neither does an add place one.
TEST_F(DocumentTest, RacksLeaveOutTheInternalModuleTypes) {
    const std::vector<std::string> internal = ModuleFactory::GetInstance().GetTypeNamesForCategory("_SPECIAL_");
    ASSERT_EQ(internal.size(), 16u);
    std::string saved;
    {
        auto d = Make();
        d->CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
        Module* delay = *d->GetSynthState().GetModulesOfType("OutputEffectDelay").begin();
        delay->SetInputValue("inWet", 7.0f);
        saved = d->SerializeToString();
    }
    auto reference = Make(saved);
    ASSERT_TRUE(reference->GetMessages().empty());

    kiv::Llon patch = kiv::Llon::FromString(saved);
    kiv::Llon& contents = patch.keyed["racks"].positional.at(1).keyed["contents"];
    uint32_t id = 100000100;
    for (const std::string& type : internal)
        for (int copy = 0; copy < 2; ++copy)
            contents.Append(kiv::Llon::FromString("{\"Module\", \"" + type + "\", 1, " + std::to_string(id++) +
                                                  ", \"\", {}, {}, {}}"));
    auto d = Make(patch.ToString());
    ASSERT_EQ(d->GetMessages().size(), 1u);
    EXPECT_EQ(d->GetMessages()[0].kind, Document::kMessagePartialLoad);
    EXPECT_EQ(d->GetMessages()[0].text, "Some modules may not have been loaded properly.");
    EXPECT_FALSE(d->HasFatalMessage());
    EXPECT_EQ(d->GetSynthState().GetModulesOfType("VCA2Ch").size(), 1u);
    for (const std::string& type : internal) {
        SCOPED_TRACE(type);
        const std::set<Module*> modules = d->GetSynthState().GetModulesOfType(type);
        EXPECT_EQ(modules.size(), reference->GetSynthState().GetModulesOfType(type).size());
        for (Module* m : modules) EXPECT_TRUE(m->HasTag(kIgnoredConnectionTag));
        const size_t before = d->GetSynthState().GetModulesOfType(type).size();
        EXPECT_THROW(d->CreateModule(type, 1, -1, nullptr, nullptr), std::runtime_error);
        EXPECT_EQ(d->GetSynthState().GetModulesOfType(type).size(), before);
    }
    Module* delay = *d->GetSynthState().GetModulesOfType("OutputEffectDelay").begin();
    EXPECT_EQ(delay->GetInputValue("inWet"), 7.0f);
    EXPECT_EQ(d->SerializeToString(), saved);
}

// A module that was made but that no rack has a place for (a tall one saved in the small top
// rack) is left out with its warning, once per type, and the rest of the patch loads, its wires
// included. (A module that cannot be made for want of memory still refuses the whole patch: the
// whole-load fault sweep fails each allocation of a load in turn.)
TEST_F(DocumentTest, AModuleWithoutAPlaceIsLeftOutWithItsWarningAndTheRestLoads) {
    const auto record = [](const char* type, int id) {
        return std::string("{\"Module\", \"") + type + "\", 1, " + std::to_string(id) + ", \"" + type + "\", {}, {}, {}},";
    };
    struct Case {
        const char* what;
        std::string top, full;   // records of the small rack and of the full-height one
    } cases[] = {
        {"one Classic VCO in the small rack", record("ClassicVCO", 100000010), ""},
        {"two, one of them in a full rack", record("ClassicVCO", 100000010) + record("ClassicVCO", 100000013),
         record("ClassicVCO", 100000014)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Make("{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, racks = {{size = 0, contents = {" + c.top +
                      "}}, {size = 1, contents = {" + c.full + record("VCA2Ch", 100000011) + record("VCA2Ch", 100000012) +
                      "}}}, connections = {{100000010, \"outSaw\", 100000011, \"inSignal1\", 0}, "
                      "{100000011, \"outSignal1\", 100000012, \"inSignal1\", 0}}}");
        std::vector<std::string> texts;
        for (const Document::Message& m : d->GetMessages()) texts.push_back(std::to_string(m.kind) + ":" + m.text);
        EXPECT_FALSE(d->HasFatalMessage());
        EXPECT_TRUE(d->HasUserWarning());
        // The warning, then the wire that named the module left out.
        EXPECT_EQ(texts, (std::vector<std::string>{"6:Error creating ClassicVCO", "7:At least one wire could not be connected."}));
        EXPECT_EQ(d->GetSynthState().GetModulesOfType("ClassicVCO").size(), c.full.empty() ? 0u : 1u);
        Module* first = d->FindModuleById(100000011);
        Module* second = d->FindModuleById(100000012);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(d->GetSynthState().GetIncomingConnection(second, "inSignal1").producer, first);
        EXPECT_EQ(TopRack(*d), (std::vector<std::string>{"MpeMasterMidiToCV", "SynthMode", "StereoAudioOut", "Effects",
                                                         "Macros4Small", "MasterClock"}));
        EXPECT_EQ(d->SerializeToString().find("100000010"), std::string::npos);
    }
}

// One wire given any number of times is made once: the engine's wiring moves as for a single
// copy, and one line counts the copies skipped. A slot given another wire in between ends with
// the wire given last, as it does when every record is made.
TEST_F(DocumentTest, AWireGivenManyTimesIsMadeOnceAndToldOnce) {
    const std::string a = "{100000002, \"outSignal1\", 100000004, \"inSignal1\", 0},";
    const std::string b = "{100000003, \"outSignal1\", 100000004, \"inSignal1\", 0},";
    const auto patch = [](const std::string& wires) {
        std::string racks;
        for (int id : {100000002, 100000003, 100000004})
            racks += "{\"Module\", \"VCA2Ch\", 1, " + std::to_string(id) + ", \"VCA\", {}, {}, {}},";
        return "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = true, racks = {{size = 0, contents = {}}, {size = 1, contents = {" +
               racks + "}}}, connections = {" + wires + "}}";
    };
    const auto times = [](const std::string& wire, size_t n) {
        std::string all;
        for (size_t i = 0; i < n; ++i) all += wire;
        return all;
    };
    struct Case {
        const char* what;
        std::string wires;
        std::string once;         // the same patch with every wire given once: the same wiring work
        uint32_t producer;        // whose output the slot ends with
        const char* told;         // the one line about repeats, or null for none
    } cases[] = {
        {"one copy", a, a, 100000002, nullptr},
        {"5000 copies", times(a, 5000), a, 100000002,
         "4999 connections from connection 1 on repeat a wire given before them and were skipped.\n"},
        {"copies after another wire", a + times(b, 3), a + b, 100000003,
         "2 connections from connection 2 on repeat a wire given before them and were skipped.\n"},
        {"the first wire again after another", a + b + a, a + b + a, 100000002, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        std::unique_ptr<Document> d;
        {
            testsupport::StderrCapture capture;
            d.reset(new Document(44100.0, patch(c.wires), nullptr, Synth::Product()));
            said = capture.Text();
        }
        const auto once = Make(patch(c.once));
        EXPECT_TRUE(d->GetMessages().empty());
        EXPECT_EQ(d->GetSynthState().Wiring()->Read(), once->GetSynthState().Wiring()->Read());
        EXPECT_EQ(d->GetSynthState().GetIncomingConnection(d->FindModuleById(100000004), "inSignal1").producer,
                  d->FindModuleById(c.producer));
        const size_t at = said.find("repeat a wire");
        if (!c.told) {
            EXPECT_EQ(at, std::string::npos) << said;
            continue;
        }
        EXPECT_NE(said.find(std::string("Document::LoadPatchFromTable: ") + c.told), std::string::npos) << said;
        EXPECT_EQ(said.find("repeat a wire", at + 1), std::string::npos) << said;
    }
}

TEST_F(DocumentTest, RandomPatchTextNeverCrashes) {
    // Mutations of a real patch: truncations, byte flips and insertions.
    const std::string base = Make("{version = {1, \"a\", \"b\"}, polyphonic = true, racks = {}, connections = {}}")
                                 ->SerializeToString();
    std::mt19937 rng(1234);
    const char alphabet[] = "{}[]=,\"'\\-0123456789.eE abcnilrtu";
    for (int i = 0; i < 300; ++i) {
        std::string t = base;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && !t.empty(); ++e) {
            size_t at = rng() % t.size();
            switch (rng() % 3) {
                case 0: t.resize(at); break;
                case 1: t[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                default: t.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
        }
        auto d = Make(t);
        if (!d->HasFatalMessage()) d->SerializeToString();
    }
}

TEST_F(DocumentTest, AutomationLinksAndDelegate) {
    auto d = Make();
    AutomationHandler& h = d->GetAutomationHandler();
    Module* macros = d->FindTopRackModule("Macros4Small");
    EXPECT_EQ(h.FindLinkIndex(macros->ReadCVInputValue("inValue3")), 2u);
    Module* clock = d->FindTopRackModule("MasterClock");
    EXPECT_EQ(h.FindLinkIndex(clock->ReadCVInputValue("inDiv")), 27u);
    EXPECT_EQ(h.FindLinkIndex(d->GetEffectsModule()->ReadCVInputValue("inReverbAmount")), 23u);
    for (uint64_t i : {14u, 15u, 28u, 39u}) EXPECT_EQ(h.GetDescriptor(i), nullptr) << i;

    struct Controller : KivParameterControllerInterface {
        std::vector<std::pair<size_t, float>> sets;
        int begins = 0, ends = 0;
        void BeginParameterChange(size_t) override { ++begins; }
        void EndParameterChange(size_t) override { ++ends; }
        void SetParameter(size_t i, float v) override { sets.emplace_back(i, v); }
        float GetParameter(size_t) override { return 0; }
    } controller;
    h.GetDelegate()->ValueChanged(3, 0.7);   // no controller yet: nothing happens
    d->SetParameterController(&controller);
    h.GetDelegate()->BeginChange(3);
    h.GetDelegate()->ValueChanged(3, 0.7);
    h.GetDelegate()->EndChange(3);
    ASSERT_EQ(controller.sets.size(), 1u);
    EXPECT_EQ(controller.sets[0].second, 0.7f);
    EXPECT_EQ(controller.begins, 1);

    auto fx = Make(std::string(), true);
    Module* in = fx->FindTopRackModule("StereoAudioIn");
    EXPECT_EQ(fx->GetAutomationHandler().FindLinkIndex(in->ReadCVInputValue("inGain")), 4u);
    EXPECT_EQ(fx->GetAutomationHandler().FindLinkIndex(fx->GetOutputModule()->ReadCVInputValue("inDryWetCurvePassthrough")),
              17u);
    fx->SetInputGain(3.0f);
    EXPECT_EQ(fx->GetInputGain(), 3.0f);
}

TEST_F(DocumentTest, OldOutputEffectAmountsMoveToANewEffectPanel) {
    const std::string text =
        "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, connections = {}, racks = {{size = 0, contents = {"
        "{\"Module\", \"StereoAudioOut\", 2, 100000005, \"Output\", {inEffectAmount1 = {3,0,0,0,0}, "
        "inEffectAmount2 = {0,0,0,0,0}}, {}, {}}}}}}";
    auto d = Make(text);
    Module* effects = d->GetEffectsModule();
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(effects->GetInputValue("inDelayOn"), 10.0f);
    EXPECT_EQ(effects->GetInputValue("inDelayAmount"), 3.0f);
    auto fresh = Make();
    EXPECT_EQ(effects->GetInputValue("inReverbOn"), fresh->GetEffectsModule()->GetInputValue("inReverbOn"));
    EXPECT_EQ(effects->GetInputValue("inReverbAmount"), fresh->GetEffectsModule()->GetInputValue("inReverbAmount"));
}

// --- Engine ---------------------------------------------------------------------------------

struct EngineTest : DocumentTest {
    std::unique_ptr<Synth> engine;
    void Start(float rate, bool effect = false) {
        testsupport::StderrCapture quiet;
        engine.reset(new Synth(effect));
        engine->Initialize(rate);
    }
    void TearDown() override {
        if (engine) engine->Shutdown();
        engine.reset();
    }
};

TEST_F(EngineTest, LatencyIsOneEngineBlock) {
    struct Case {
        float rate;
        size_t block;
    } cases[] = {{44100.0f, 22}, {48000.0f, 24}, {96000.0f, 48}};
    for (const Case& c : cases) {
        Start(c.rate);
        EXPECT_EQ(engine->GetLatency(), c.block);
        EXPECT_EQ(engine->GetRunningDocument()->GetSynthState().GetBlockSize(), c.block);
    }
}

// Effect topology at unit gains passes its input through; an impulse must leave exactly one engine
// block later, however the host slices its blocks.
TEST_F(EngineTest, ImpulseComesOutOneBlockLateWhateverTheSlicing) {
    for (std::vector<size_t> slices : {std::vector<size_t>{40}, std::vector<size_t>{10, 30}}) {
        Start(44100.0f, true);
        // A pass-through patch: the Input module wired straight to the Output module.
        Document* doc = engine->GetRunningDocument();
        doc->GetSynthState().Connect(doc->FindTopRackModule("StereoAudioIn"), "outAudioLeft", doc->GetOutputModule(),
                                     "inAudio1");
        // Let the paths settle (gain ramps) on silence first.
        float zeros[512] = {}, sink[2][512];
        float* ins[2] = {zeros, zeros};
        float* outs[2] = {sink[0], sink[1]};
        for (int i = 0; i < 400; ++i) engine->Process(nullptr, 0, ins, outs, 512, 2, 2, nullptr);
        std::vector<float> in(40, 0.0f), outL(40, 0.0f), outR(40, 0.0f);
        in[0] = 0.5f;
        size_t at = 0;
        for (size_t n : slices) {
            float* i2[2] = {in.data() + at, in.data() + at};
            float* o2[2] = {outL.data() + at, outR.data() + at};
            engine->Process(nullptr, 0, i2, o2, n, 2, 2, nullptr);
            at += n;
        }
        for (size_t k = 0; k < 40; ++k) {
            if (k == 22) {
                EXPECT_GT(std::fabs(outL[k]), 0.1f) << "slices " << slices.size();
            } else {
                EXPECT_LT(std::fabs(outL[k]), 1e-3f) << k << " slices " << slices.size();
            }
        }
        engine->Shutdown();
    }
}

TEST_F(EngineTest, RefusedDocumentLeavesTheRunningOne) {
    Start(44100.0f);
    Document* running = engine->GetRunningDocument();
    Document* wrong = new Document(48000.0, "", engine.get(), Synth::Product());
    testsupport::StderrCapture capture;
    EXPECT_FALSE(engine->SetRunningDocument(wrong, true));
    EXPECT_EQ(capture.Text(), "Setting synth with bad sampling rate (got 48000.000000, expected 44100.000000)\n");
    EXPECT_EQ(engine->GetRunningDocument(), running);
    delete wrong;
    float buf[2][64];
    float* outs[2] = {buf[0], buf[1]};
    EXPECT_EQ(engine->Process(nullptr, 0, nullptr, outs, 64, 0, 2, nullptr), 1);
}

// The output delay's and reverb's lines are not brought into RAM by the thread that builds a
// patch (an instance's opening, a host's preset load): the engine's housekeeping thread fills
// them, the delay's on large pages, for the first document and for every patch loaded after it.
TEST_F(EngineTest, TheHousekeepingThreadBringsTheOutputEffectsLinesIntoRam) {
    Start(48000.0f);
    struct Line {
        const void* memory;
        size_t bytes;
        bool large;
        bool operator==(const Line& o) const { return memory == o.memory; }
    };
    auto lines = [&] {
        std::vector<Line> found;
        for (Module* m : engine->GetRunningDocument()->GetSpecialModules()) {
            if (auto* delay = dynamic_cast<qc4::StandardDelay*>(m->GetDSP()))
                for (int line = 0; line < 2; ++line) found.push_back({delay->LineSamples(line), kiv::kLargePageBytes, true});
            if (auto* reverb = dynamic_cast<qc4::StandardReverb*>(m->GetDSP()))
                for (int line = 0; line < 6; ++line) {
                    const qc4::StampedDelayLine& l = reverb->Line(line);
                    found.push_back({l.samples.data(), l.Size() * sizeof(float), false});
                    found.push_back({l.stamps.data(), l.Size() * sizeof(uint32_t), false});
                }
        }
        return found;
    };
    auto filled = [](const std::vector<Line>& found) {
        for (const Line& line : found) {
            const testsupport::MappingFacts facts = testsupport::MappingOf(line.memory);
            if (line.large && (!testsupport::AdvisedForLargePages(facts) || facts.residentKiB < line.bytes / 1024))
                return false;
            if (testsupport::PagesOutOfRam(line.memory, line.bytes) != 0) return false;
        }
        return true;
    };
    const std::vector<Line> first = lines();
    ASSERT_EQ(first.size(), 2u + 12u);
    EXPECT_TRUE(testsupport::PollUntil([&] { return filled(first); }));
    std::string text;
    ASSERT_EQ(engine->DoSpecialRequest(2300, nullptr, &text), 1);
    ASSERT_EQ(engine->DoSpecialRequest(2400, &text, nullptr), 1);
    const std::vector<Line> loaded = lines();
    ASSERT_EQ(loaded.size(), 2u + 12u);
    EXPECT_NE(loaded, first);
    EXPECT_TRUE(testsupport::PollUntil([&] { return filled(loaded); }));
}

TEST_F(EngineTest, LoadSaveAndRetire) {
    Start(44100.0f);
    std::string text;
    ASSERT_EQ(engine->DoSpecialRequest(2300, nullptr, &text), 1);
    std::string message;
    std::string broken = "{version = {2, \"Quorvelander DT-5\", \"4.0.0\"}}";
    Document* before = engine->GetRunningDocument();
    EXPECT_EQ(engine->DoSpecialRequest(2400, &broken, &message), 0);
    EXPECT_EQ(message, "Preset was created with a more recent version: Quorvelander DT-5 v4.0.0.");
    EXPECT_EQ(engine->GetRunningDocument(), before);
    EXPECT_EQ(engine->DoSpecialRequest(2400, &text, &message), 1);
    EXPECT_NE(engine->GetRunningDocument(), before);
    EXPECT_EQ(engine->RetiredDocumentCount(), 1u);
    kiv::SleepMilliseconds(450);
    EXPECT_EQ(engine->RetiredDocumentCount(), 0u);

    uint64_t alpha = 128;
    engine->DoSpecialRequest(2500, nullptr, &alpha);
    EXPECT_EQ(engine->GetWireAlpha(), 0.5f);
    alpha = 300;
    engine->DoSpecialRequest(2500, nullptr, &alpha);
    EXPECT_EQ(engine->GetWireAlpha(), 1.0f);
    EXPECT_EQ(engine->DoSpecialRequest(77, nullptr, nullptr), 0);
}

TEST_F(EngineTest, APatchOverTheModuleLimitLeavesTheRunningPatchAndNamesTheLimit) {
    Start(44100.0f);
    Document* before = engine->GetRunningDocument();
    std::string big = testsupport::PatchOfModules(kMaxPatchModules + 1 + FrameModuleTypes(false).size(), false);
    std::string message;
    testsupport::StderrCapture quiet;
    EXPECT_EQ(engine->DoSpecialRequest(2400, &big, &message), 0);
    EXPECT_EQ(message, TooManyModulesMessage(kMaxPatchModules + 1));
    EXPECT_EQ(engine->GetRunningDocument(), before);
}

TEST_F(EngineTest, HostParametersReachTheFixedModules) {
    Start(44100.0f);
    Module* macros = engine->GetRunningDocument()->FindTopRackModule("Macros4Small");
    engine->SetParameter(1, 0.25f);
    EXPECT_FLOAT_EQ(macros->GetInputValue("inValue2"), CVInputNormalizedToValue(0.25, macros->FindCVInput("inValue2")));
    EXPECT_FLOAT_EQ(engine->GetParameter(1), 0.25f);
    engine->SetParameter(40, 1.0f);
    EXPECT_EQ(engine->GetParameter(40), 0.0f);
    engine->SetParameter(size_t(-1), 1.0f);   // a negative host index arrives as a huge one
}

// Host MIDI through the MIDI input, tuner, MPE preprocessor and allocator to the Keyboard.
TEST_F(EngineTest, HostNoteReachesTheKeyboardGateWithinTwoBlocks) {
    for (bool poly : {false, true}) {
        Start(44100.0f);
        if (poly) {
            std::string text = "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, connections = {}, polyphonic = true, racks = {}}";
            std::string message;
            ASSERT_EQ(engine->DoSpecialRequest(2400, &text, &message), 1);
        }
        Module* keyboard = engine->GetRunningDocument()->FindTopRackModule("MpeMasterMidiToCV");
        ASSERT_NE(keyboard, nullptr);
        const float* gate = keyboard->GetCVOutputValuePtr("outGate");
        float buf[2][22];
        float* outs[2] = {buf[0], buf[1]};
        engine->Process(nullptr, 0, nullptr, outs, 22, 0, 2, nullptr);
        EXPECT_EQ(*gate, 0.0f);
        MidiEventList events;
        events.Add(0, 0x90, 69, 127, 0, 0.0f);
        engine->Process(&events, 0, nullptr, outs, 22, 0, 2, nullptr);
        // A voice that is still awake is put to sleep first and gets the note a block later.
        const int extraBlocks = poly ? 2 : 1;
        for (int b = 0; b < extraBlocks; ++b) engine->Process(nullptr, 0, nullptr, outs, 22, 0, 2, nullptr);
        EXPECT_EQ(*gate, 10.0f) << (poly ? "8 voices" : "1 voice");
        EXPECT_FLOAT_EQ(*keyboard->GetCVOutputValuePtr("outNote"), 0.75f);
        engine->Shutdown();
    }
}

// The host's side of the engine's parameter controller: what it was told, in order ("begin 4",
// "set 4 0.50", "end 4"), and the value it holds of each parameter. A value set while the engine
// suppresses automation is held without a word.
struct HostParameterLog {
    std::vector<std::string> told;
    float values[Synth::kParameters] = {};
};
struct HostParameters : KivParameterControllerInterface {
    explicit HostParameters(HostParameterLog& log) : log(log) {}
    void BeginParameterChange(size_t i) override { Tell("begin " + std::to_string(i)); }
    void EndParameterChange(size_t i) override { Tell("end " + std::to_string(i)); }
    void SetParameter(size_t i, float v) override {
        if (i >= Synth::kParameters || log.values[i] == v) return;
        log.values[i] = v;
        char text[32];
        std::snprintf(text, sizeof text, "set %zu %.2f", i, double(v));
        Tell(text);
    }
    float GetParameter(size_t i) override { return i < Synth::kParameters ? log.values[i] : 0.0f; }
    void Tell(const std::string& what) {
        if (GetAutomationSuppressionDepth() == 0) log.told.push_back(what);
    }
    HostParameterLog& log;
};

// An engine whose own parameter controller reports to the test's host log.
struct EngineWithHost : EngineTest {
    HostParameterLog host;
    HostParameters given{host};
    void SetUp() override {
        Synth::SetControllerFactory([this](KivParameterControllerInterface*) -> KivParameterControllerInterface* {
            return new HostParameters(host);
        });
        Start(44100.0f);
        engine->SetParameterController(&given);
        // The host holds every value of the running patch, as after an instance's opening.
        std::string patch, message;
        engine->DoSpecialRequest(kSpecialRequestSerializePatch, nullptr, &patch);
        ASSERT_EQ(engine->DoSpecialRequest(kSpecialRequestDeserializePatch, &patch, &message), 1) << message;
    }
    void TearDown() override {
        EngineTest::TearDown();
        Synth::SetControllerFactory(nullptr);
    }
    // A step the user made: the edit between the step's begin and its finish.
    void Step(const std::string& name, const std::function<void(Document&)>& edit) {
        engine->BeginFullPatchCommand(name);
        edit(*engine->GetRunningDocument());
        engine->FinalizeFullPatchCommand("", "");
    }
    // Sets a linked control's knob as the editor does (the host hears it through the delegate).
    static void Turn(Document& d, uint64_t index, double normalized) {
        AutomationHandler& h = d.GetAutomationHandler();
        h.SetParameterValue(index, normalized);
        h.GetDelegate()->BeginChange(index);
        h.GetDelegate()->ValueChanged(index, h.GetParameterValue(index));
        h.GetDelegate()->EndChange(index);
    }
};

// An undo and a redo are the user's edits: the host hears each parameter they changed inside a
// begin and an end, and then holds what plays; whether the running patch takes the step back in
// place (a knob) or is built anew (an output effect's switch). A step that changes no host
// parameter tells it nothing.
TEST_F(EngineWithHost, AnUndoOrARedoTellsTheHostEachParameterItChangedAsAnEdit) {
    struct Case {
        const char* name;
        std::function<void(Document&)> edit;
        std::vector<std::string> undone, redone;
    };
    const Case cases[] = {
        {"Output 1 gain (in place)", [](Document& d) { Turn(d, 4, 0.63); },
         {"begin 4", "set 4 0.50", "end 4"}, {"begin 4", "set 4 0.63", "end 4"}},
        {"Distortion on (a new document)", [](Document& d) { Turn(d, 16, 1.0); },
         {"begin 16", "set 16 0.00", "end 16"}, {"begin 16", "set 16 1.00", "end 16"}},
        {"two macros in one step", [](Document& d) { Turn(d, 2, 0.25); Turn(d, 0, 0.75); },
         {"begin 0", "set 0 0.00", "end 0", "begin 2", "set 2 0.00", "end 2"},
         {"begin 0", "set 0 0.75", "end 0", "begin 2", "set 2 0.25", "end 2"}},
        {"a module added", [](Document& d) { d.CreateModule("VCA2Ch", 1, -1, nullptr, nullptr); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Step("Move Knob", c.edit);
        host.told.clear();
        engine->Undo();
        EXPECT_EQ(host.told, c.undone);
        for (size_t i = 0; i < Synth::kParameters; ++i) EXPECT_EQ(host.values[i], engine->GetParameter(i)) << i;
        host.told.clear();
        engine->Redo();
        EXPECT_EQ(host.told, c.redone);
        for (size_t i = 0; i < Synth::kParameters; ++i) EXPECT_EQ(host.values[i], engine->GetParameter(i)) << i;
        engine->Undo();
        engine->ClearUndoStack();
    }
}

// A patch loaded (the host's restore or the editor's load): the host holds its values afterwards,
// and hears of none of them as an edit.
TEST_F(EngineWithHost, ALoadGivesTheHostItsValuesWithoutAWord) {
    std::string patch;
    Step("Move Knob", [](Document& d) {
        Turn(d, 4, 0.25);
        Turn(d, 20, 1.0);
    });
    engine->DoSpecialRequest(kSpecialRequestSerializePatch, nullptr, &patch);
    engine->Undo();
    ASSERT_EQ(host.values[4], 0.5f);
    host.told.clear();
    std::string message;
    ASSERT_EQ(engine->DoSpecialRequest(kSpecialRequestDeserializePatch, &patch, &message), 1) << message;
    EXPECT_EQ(host.told, std::vector<std::string>{});
    EXPECT_EQ(host.values[4], 0.25f);
    EXPECT_EQ(host.values[20], 1.0f);
    for (size_t i = 0; i < Synth::kParameters; ++i) EXPECT_EQ(host.values[i], engine->GetParameter(i)) << i;
}

// The editor's value changes reach the host in gestures: a drag's own begin and end pass as they
// come, and a value outside a gesture of its parameter (a reset, a control following a linked
// one) gets a begin and an end of its own.
TEST_F(EngineWithHost, EveryValueTheEditorSetsReachesTheHostInsideAGesture) {
    enum Call { kBegin, kValue, kEnd };
    struct Case {
        const char* name;
        std::vector<std::pair<Call, uint64_t>> calls;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"a drag", {{kBegin, 4}, {kValue, 4}, {kValue, 4}, {kEnd, 4}},
         {"begin 4", "set 4 0.10", "set 4 0.20", "end 4"}},
        {"a reset", {{kValue, 4}}, {"begin 4", "set 4 0.10", "end 4"}},
        {"a linked control during another's drag", {{kBegin, 0}, {kValue, 0}, {kValue, 1}, {kEnd, 0}},
         {"begin 0", "set 0 0.10", "begin 1", "set 1 0.20", "end 1", "end 0"}},
        {"after a drag ended", {{kBegin, 4}, {kEnd, 4}, {kValue, 4}}, {"begin 4", "end 4", "begin 4", "set 4 0.10", "end 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = HostParameterLog();
        AutomationHandler::Delegate* editor = engine->GetRunningDocument()->GetAutomationHandler().GetDelegate();
        double next = 0.1;
        for (const auto& [call, index] : c.calls) {
            if (call == kBegin) editor->BeginChange(index);
            if (call == kEnd) editor->EndChange(index);
            if (call == kValue) {
                editor->ValueChanged(index, next);
                next += 0.1;
            }
        }
        EXPECT_EQ(host.told, c.told);
    }
}

// Poly switched on while a note of the mono rack demo sounds, the blocks running on a thread of
// their own as a host's do: the note ends with the fade of a preset load's last slice (the call
// that swaps goes down to silence over its frames), never between two samples, and the patch
// then runs with 8 voices.
TEST_F(EngineTest, ANoteHeldAtAModeFlipFadesOutAsAtAPresetLoad) {
    constexpr size_t kFrames = 64;
    Start(44100.0f);
    std::ifstream file(std::string(QV_PATCHES_DIR) + "/rack-demo.qvpatch");
    std::stringstream read;
    read << file.rdbuf();
    std::string text = read.str(), message;
    ASSERT_EQ(engine->DoSpecialRequest(2400, &text, &message), 1) << message;
    ASSERT_EQ(engine->GetRunningDocument()->GetVoiceCount(), 1u);
    float left[kFrames], right[kFrames];
    float* outs[2] = {left, right};
    MidiEventList note;
    note.Add(0, 0x90, 60, 100, 0, 0.0f);
    engine->Process(&note, 0, nullptr, outs, kFrames, 0, 2, nullptr);
    float level = 0.0f;
    for (size_t call = 0; call < 44100 * 3 / 10 / kFrames; ++call) {
        engine->Process(nullptr, 0, nullptr, outs, kFrames, 0, 2, nullptr);
        for (float x : left) level = std::max(level, std::fabs(x));
    }
    ASSERT_GT(level, 0.01f) << "the held note is not heard";

    std::vector<std::array<float, kFrames>> calls;
    calls.reserve(100000);
    std::atomic<size_t> made{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load() && calls.size() < calls.capacity()) {
            std::array<float, kFrames> l{}, r{};
            float* o[2] = {l.data(), r.data()};
            engine->Process(nullptr, 0, nullptr, o, kFrames, 0, 2, nullptr);
            calls.push_back(l);
            made.fetch_add(1);
        }
    });
    ASSERT_TRUE(testsupport::PollUntil([&] { return made.load() >= 20; }));
    engine->GetRunningDocument()->GetSynthModeModule()->SetInputValue("inMonoPoly", 1.0f);
    std::string refusal;
    const bool rebuilt = engine->RebuildRunningPatch(&refusal);
    const size_t atFlip = made.load();
    testsupport::PollUntil([&] { return made.load() >= atFlip + 200; });
    stop.store(true);
    audio.join();
    ASSERT_TRUE(rebuilt) << refusal;
    EXPECT_EQ(engine->GetRunningDocument()->GetVoiceCount(), 8u);

    const auto loudest = [](const std::array<float, kFrames>& call) {
        float peak = 0.0f;
        for (float x : call) peak = std::max(peak, std::fabs(x));
        return peak;
    };
    size_t last = 0;
    for (size_t c = 0; c < calls.size(); ++c)
        if (loudest(calls[c]) > 1e-5f) last = c;
    ASSERT_GE(calls.size(), last + 100) << "the note sounds on after the flip";
    ASSERT_GT(last, 6u);
    // The note's level just before that call: more than two of its periods, with room for the
    // slow swell of the patch's own modulation.
    float before = 0.0f;
    for (size_t c = last - 6; c < last; ++c) before = std::max(before, 1.1f * loudest(calls[c]));
    EXPECT_GT(before, 0.01f);
    for (size_t j = 0; j < kFrames; ++j)
        EXPECT_LE(std::fabs(calls[last][j]), before * float(kFrames - j) / float(kFrames))
            << "frame " << j << " of the last call that sounds";
}

TEST_F(EngineTest, UndoRestoresTheEarlierPatch) {
    Start(44100.0f);
    engine->BeginFullPatchCommand("Add VCA");
    ASSERT_NE(engine->GetRunningDocument()->CreateModule("VCA2Ch", 1, -1, nullptr, nullptr), nullptr);
    engine->FinalizeFullPatchCommand("", "");
    EXPECT_EQ(engine->GetUndoItemList(), std::vector<std::string>{"Add VCA"});
    auto count = [&] { return engine->GetRunningDocument()->GetRackSystem().GetRackPanelList(1).size(); };
    EXPECT_EQ(count(), 1u);
    engine->Undo();
    EXPECT_EQ(count(), 0u);
    engine->Redo();
    EXPECT_EQ(count(), 1u);
}

}  // namespace
