// What a patch asks of the machine: the figure the factory gives for each module type against
// what building a voice really takes, and the refusal of a patch over the budget before any of
// it is built.
#include <gtest/gtest.h>

#include <string>

#include "core/document.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "support/delay_patch.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

// Every registered type, at rates across the engine's range: the figure covers what a voice of it
// really allocates (its object, buffers and records), and says no more than twice that and a
// little, so that a patch is neither admitted beyond what it takes nor refused far below it.
TEST(PatchMemory, EveryTypesFigureCoversWhatItsVoicesTake) {
    RegisterModuleCatalogue();
    ModuleFactory& factory = ModuleFactory::GetInstance();
    for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
        for (const std::string& type : factory.GetTypeNames()) {
            if (type.rfind("Ft", 0) == 0) continue;   // the factory tests' own types
            for (uint64_t voices : {uint64_t(1), uint64_t(8)}) {
                SynthState* state = new SynthState(rate, uint64_t(rate * 0.0005f), false);
                Module* m;
                {
                    testsupport::StderrCapture quiet;
                    testsupport::StartCountingAllocations();
                    m = factory.CreateModule(type, state, voices);
                    testsupport::StopCountingAllocations();
                }
                const uint64_t taken = testsupport::CountedAllocationBytes();
                const uint64_t figure = voices * factory.GetVoiceBytes(type, rate);
                if (m) m->Release();
                state->Release();
                ASSERT_NE(m, nullptr) << type;
                EXPECT_GE(figure, taken) << type << " at " << rate << " Hz, " << voices << " voices";
                EXPECT_LE(figure, 2 * taken + voices * 2 * kVoiceBookkeepingBytes)
                    << type << " at " << rate << " Hz, " << voices << " voices";
            }
        }
    }
}

struct Load {
    std::unique_ptr<Document> document;
    uint64_t bytesTaken = 0;
};

Load LoadAt(float rate, const std::string& text) {
    RegisterModuleCatalogue();
    testsupport::StderrCapture quiet;
    Load load;
    testsupport::StartCountingAllocations();
    load.document.reset(new Document(rate, text, nullptr, Synth::Product()));
    testsupport::StopCountingAllocations();
    load.bytesTaken = testsupport::CountedAllocationBytes();
    return load;
}

// What the patch's Delays and its Keyboard and Output need at a rate, by the factory's figures.
uint64_t DelayPatchNeed(size_t delays, uint64_t voices, float rate) {
    ModuleFactory& f = ModuleFactory::GetInstance();
    return voices * (delays * f.GetVoiceBytes("Delay2ChV2", rate) + f.GetVoiceBytes("MpeMasterMidiToCV", rate) +
                     f.GetVoiceBytes("StereoAudioOut", rate));
}

// Patches over the budget are refused with what they need and the budget, before their modules
// are made: the load allocates a small part of what the patch asks for.
TEST(PatchMemory, APatchOverTheBudgetIsRefusedBeforeAnyModuleIsMade) {
    struct Case {
        size_t delays;
        bool polyphonic;
        float rate;
        const char* need;       // in the message
        const char* perModule;  // in the message
    };
    const Case cases[] = {
        {990, true, 48000.0f, "62.", "64.5 MiB"},    // delay990-poly
        {100, true, 48000.0f, "6.", "64.5 MiB"},     // delay100-poly
        {990, false, 48000.0f, "7.", "8.1 MiB"},     // the same Delays, one voice each
        {8, true, 768000.0f, "8.", "1.00 GiB"},      // a few Delays at the highest rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.delays) + (c.polyphonic ? " polyphonic" : " mono") + " Delays at " +
                     std::to_string(int(c.rate)) + " Hz");
        Load load = LoadAt(c.rate, testsupport::DelayPatch(c.delays, c.polyphonic));
        Document& d = *load.document;
        ASSERT_EQ(d.GetMessages().size(), 1u);
        EXPECT_TRUE(d.HasFatalMessage());
        EXPECT_EQ(d.GetMessages()[0].kind, Document::kMessageOverMemoryBudget);
        const uint64_t voices = c.polyphonic ? 8 : 1;
        const uint64_t need = DelayPatchNeed(c.delays, voices, c.rate);
        EXPECT_EQ(d.GetMessages()[0].text,
                  "The patch needs " + MemoryText(need) + " of memory at " + std::to_string(int(c.rate)) + " Hz (" +
                      std::to_string(c.delays) + " Delay modules, " +
                      MemoryText(voices * ModuleFactory::GetInstance().GetVoiceBytes("Delay2ChV2", c.rate)) +
                      " each), more than the 2 GiB a patch may take.");
        EXPECT_NE(d.GetMessages()[0].text.find("needs " + std::string(c.need)), std::string::npos);
        EXPECT_NE(d.GetMessages()[0].text.find(std::string(c.perModule) + " each"), std::string::npos);
        EXPECT_LT(load.bytesTaken, uint64_t(64) << 20);
        EXPECT_TRUE(d.GetSynthState().GetModulesOfType("Delay2ChV2").empty());
    }
}

// At the budget a patch is admitted and built whole; one Delay more is refused.
TEST(PatchMemory, APatchJustUnderTheBudgetIsAdmittedWhole) {
    RegisterModuleCatalogue();
    const float rate = 48000.0f;
    size_t delays = 0;
    while (DelayPatchNeed(delays + 1, 8, rate) <= kPatchMemoryBudget) ++delays;
    ASSERT_GT(delays, 20u);

    Load admitted = LoadAt(rate, testsupport::DelayPatch(delays, true));
    EXPECT_FALSE(admitted.document->HasFatalMessage());
    EXPECT_TRUE(admitted.document->GetMessages().empty());
    EXPECT_EQ(admitted.document->GetSynthState().GetModulesOfType("Delay2ChV2").size(), delays);
    // What was built is what the figures said, within the voices' bookkeeping allowance.
    EXPECT_LE(admitted.bytesTaken, kPatchMemoryBudget + (uint64_t(64) << 20));
    EXPECT_GE(admitted.bytesTaken, kPatchMemoryBudget - (uint64_t(128) << 20));
    admitted.document.reset();

    Load refused = LoadAt(rate, testsupport::DelayPatch(delays + 1, true));
    EXPECT_TRUE(refused.document->HasFatalMessage());
}

}  // namespace

namespace {

// The editor and the scripts add up the running patch as a load adds up its saved text, so what
// they let a patch hold, the product loads again: a patch at the budget takes no further Delay,
// and its saved text is admitted whole.
TEST(PatchMemory, AnAddThatWouldPassTheBudgetIsRefusedAndWhatWasAdmittedLoadsAgain) {
    RegisterModuleCatalogue();
    ModuleFactory& factory = ModuleFactory::GetInstance();
    const float rate = 48000.0f;
    size_t delays = 0;
    while (DelayPatchNeed(delays + 1, 8, rate) <= kPatchMemoryBudget) ++delays;

    Load full = LoadAt(rate, testsupport::DelayPatch(delays, true));
    ASSERT_FALSE(full.document->HasFatalMessage());
    SynthState& state = full.document->GetSynthState();
    const std::string saved = full.document->SerializeToString();
    const kiv::Llon text = kiv::Llon::FromString(saved, true);
    auto racks = text.keyed.find("racks");
    ASSERT_NE(racks, text.keyed.end());
    EXPECT_EQ(RunningPatchMemory(state, factory), AddUpPatchMemory(racks->second, factory, 8, rate).bytes)
        << "the running patch is added up as its saved text";

    std::string why;
    EXPECT_FALSE(PatchHasRoomFor(state, factory, "Delay2ChV2", &why));
    EXPECT_EQ(why.rfind("With one more Delay the patch would need ", 0), 0u) << why;
    EXPECT_NE(why.find("of memory at 48000 Hz, more than the 2 GiB a patch may take."), std::string::npos) << why;
    full.document.reset();

    Load again = LoadAt(rate, saved);
    EXPECT_FALSE(again.document->HasFatalMessage());
    EXPECT_EQ(again.document->GetSynthState().GetModulesOfType("Delay2ChV2").size(), delays);
}

}  // namespace
