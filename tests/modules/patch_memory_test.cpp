// What a patch asks of the machine: the figure the factory gives for each module type against
// what building a voice really takes, and the refusal of a patch over the budget before any of
// it is built.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/sample_rate_range.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "platform/kiv_large_pages.h"
#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/delays/qc4_audio_delay.h"
#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/delay_patch.h"
#include "support/memory_meter.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

#if QV_METERS_MEMORY
// The notes the voices hold: a 440 Hz square of 10 V on every audio input, and a gate held high.
class HeldNotesDSP : public qc4::ModuleBase {
public:
    explicit HeldNotesDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        const uint64_t halfPeriod = uint64_t(sampleRate_ / 880.0f);
        float* y = tone.BeginWrite(n);
        for (size_t i = 0; i < n; ++i, ++t_) y[i] = (t_ / halfPeriod) % 2 ? 5.0f : -5.0f;
        gate.Set(10.0f);
    }
    qc4::OutputBuffer tone;
    qc4::OutputVar gate{10.0f};

private:
    uint64_t t_ = 0;
};

class HeldNotes : public ModuleWrapper<HeldNotesDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.tone, "outTone");
        DeclareCVOutput(&dsp_.gate, "outGate");
    }
};

bool NamesAGate(const std::string& input) {
    for (const char* word : {"Gate", "gate", "Trig", "trig"})
        if (input.find(word) != std::string::npos) return true;
    return false;
}

// What the voices of one module held, heap and mappings: after they were built and prepared, and
// after they played; `bytes` is the larger.
struct HeldVoices {
    bool made = false;
    int64_t prepared = 0;
    int64_t playing = 0;
    int64_t bytes = 0;
};

// Seconds of audio the voices play at most.
constexpr float kLongestPlay = 2.0f;

// Builds `voices` voices of `type` at `builtAt`, prepares them at `rate` as the engine's rate
// change does, lets the housekeeping bring their queued lines into RAM, and plays held notes into
// them.
HeldVoices PlayHeld(const std::string& type, uint64_t voices, float builtAt, float rate, uint64_t figure) {
    HeldVoices held;
    SynthState* state = new SynthState(builtAt, EngineBlockFrames(builtAt), false);
    Module* notes = CreateModuleVoice<HeldNotes>(state, nullptr);
    state->InsertModule(notes);
    Module* m = nullptr;
    {
        testsupport::StderrCapture quiet;
        testsupport::MemoryMeter meter;
        m = ModuleFactory::GetInstance().CreateModule(type, state, voices);
        if (m) {
            for (AudioInputDesc* in : m->AudioInputs()) state->Connect(notes, "outTone", m, in->name, 0);
            for (CVInputDesc* in : m->CVInputs())
                if (NamesAGate(in->name)) state->Connect(notes, "outGate", m, in->name, 0);
            state->SetSampleRate(rate, EngineBlockFrames(rate));
            kiv::MakeLargePagesResident();
            held.prepared = meter.Held();
            // As many samples as the figure holds floats, so that every line is written through
            // whatever its layout, but no more than kLongestPlay: the meter counts a longer line
            // whole from the start, mapped as it is (a Delay's own test writes its lines through).
            const uint64_t samples = std::min<uint64_t>(figure / voices / sizeof(float), uint64_t(kLongestPlay * rate));
            const size_t block = EngineBlockFrames(rate);
            for (uint64_t done = 0; done < samples; done += block) state->ProcessBlock();
            kiv::MakeLargePagesResident();
            held.playing = meter.Held();
            held.made = true;
        }
    }
    held.bytes = std::max(held.prepared, held.playing);
    if (m) m->Release();
    notes->Release();
    state->Release();
    return held;
}
#endif

// Every type the catalogue gives the factory, internal ones included: what its voices hold after
// they are built, prepared at the running rate (as a host's rate change after a load, from another
// rate) and have played (every line written through, up to two seconds of audio), with a tone on
// every audio input and every gate held, heap and mapped lines alike, stays within the figure the budget
// adds up. The figure also says no more than twice that and a little, so that a patch is neither
// admitted beyond what it takes nor refused far below it.
TEST(PatchMemory, EveryTypesFigureCoversWhatItsVoicesTakeOncePreparedAndPlaying) {
#if !QV_METERS_MEMORY
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#else
    RegisterModuleCatalogue();
    ModuleFactory& factory = ModuleFactory::GetInstance();
    for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
        const float builtAt = rate == 44100.0f ? 192000.0f : 44100.0f;
        for (const CatalogueRow& row : CatalogueRows()) {
            const std::string type = row.typeName;
            ASSERT_TRUE(factory.IsKnownTypeName(type)) << type;
            for (uint64_t voices : {uint64_t(1), uint64_t(8)}) {
                SCOPED_TRACE(type + " at " + std::to_string(int(rate)) + " Hz, " + std::to_string(voices) + " voices");
                const uint64_t figure = voices * factory.GetVoiceBytes(type, rate);
                const HeldVoices held = PlayHeld(type, voices, builtAt, rate, figure);
                ASSERT_TRUE(held.made);
                EXPECT_LE(held.bytes, int64_t(figure)) << "prepared " << held.prepared << ", playing " << held.playing;
                EXPECT_LE(int64_t(figure), 2 * held.bytes + int64_t(voices * 2 * kVoiceBookkeepingBytes));
            }
        }
    }
#endif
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
        const char* advice;     // the rate it fits at, or what else would let it load
    };
    const Case cases[] = {
        // delay990-poly, then delay100-poly
        {990, true, 48000.0f, "62.", "64.5 MiB", " It fits at no sample rate: it needs fewer Delay modules."},
        {100, true, 48000.0f, "6.", "64.5 MiB", " It fits at 11025 Hz."},
        {990, false, 48000.0f, "7.", "8.1 MiB", " It fits at 11025 Hz."},   // the same Delays, one voice each
        {8, true, 768000.0f, "8.", "1.00 GiB", " It fits at 96000 Hz."},    // a few Delays at the highest rate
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
                      " each), more than the 2 GiB a patch may take." + c.advice);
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

namespace {

// A hundred polyphonic Reverberators take their six lines a voice at the rate they run at: twice
// the budget's worth at 192 kHz, where they are refused before any is made, and a third of it at
// 44.1 kHz, where they are built whole and hold no more than the budget added up.
TEST(PatchMemory, ReverberatorsAreAddedUpWithTheLinesOfTheirRate) {
#if !QV_METERS_MEMORY
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#else
    RegisterModuleCatalogue();
    ModuleFactory& factory = ModuleFactory::GetInstance();
    const std::string text = testsupport::ModulePatch("Reverberator", 100, true);
    struct Case {
        float rate;
        bool admitted;
    };
    for (const Case c : {Case{192000.0f, false}, Case{44100.0f, true}}) {
        SCOPED_TRACE(std::to_string(int(c.rate)) + " Hz");
        const kiv::Llon racks = kiv::Llon::FromString(text).keyed["racks"];
        const PatchMemoryNeed need = AddUpPatchMemory(racks, factory, 8, c.rate);
        EXPECT_GE(need.bytes, 100 * 8 * qc4::StandardReverb::HeapBytesAt(c.rate));
        std::unique_ptr<Document> d;
        int64_t held = 0;
        {
            testsupport::StderrCapture quiet;
            testsupport::MemoryMeter meter;
            d.reset(new Document(c.rate, text, nullptr, Synth::Product()));
            held = meter.Held();
        }
        if (!c.admitted) {
            ASSERT_EQ(d->GetMessages().size(), 1u);
            EXPECT_EQ(d->GetMessages()[0].kind, Document::kMessageOverMemoryBudget);
            EXPECT_NE(d->GetMessages()[0].text.find("(100 Reverberator modules, "), std::string::npos)
                << d->GetMessages()[0].text;
            EXPECT_TRUE(d->GetSynthState().GetModulesOfType("Reverberator").empty());
            EXPECT_LT(held, int64_t(64) << 20);
            continue;
        }
        EXPECT_TRUE(d->GetMessages().empty());
        EXPECT_EQ(d->GetSynthState().GetModulesOfType("Reverberator").size(), 100u);
        // Besides the records, the document's own frame (its output effects' lines among them).
        EXPECT_LE(held, int64_t(need.bytes) + (int64_t(32) << 20));
        EXPECT_GE(held, int64_t(need.bytes) / 2);
    }
#endif
}

#if QV_METERS_MEMORY
// Pages of the process in RAM, in bytes (/proc/self/statm's second figure).
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}
#endif

// A Delay's two 20-second lines are mapped whole when the voice is built, however high the rate;
// playing writes them through slot by slot, so what it holds in RAM grows by two lines' worth of
// samples per second of audio (at 384 kHz 3 MiB a second, for each voice of each Delay) until the
// lines are full, and then stays: never above the figure (beside the process's own pages), and
// with no mapping added while it plays.
TEST(PatchMemory, ADelaysLinesComeIntoRamAsTheyAreWrittenAndStopAtItsFigure) {
#if !QV_METERS_MEMORY
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#else
    RegisterModuleCatalogue();
    const float rate = 384000.0f;
    const size_t block = EngineBlockFrames(rate);
    const uint64_t figure = ModuleFactory::GetInstance().GetVoiceBytes("Delay2ChV2", rate);
    const int64_t lines = 2 * int64_t(sizeof(float)) *
                          int64_t(qc4::AudioDelay<20, 2, qc4::Lagrange4Interpolator>::LineSamplesAt(rate));
    SynthState* state = new SynthState(rate, block, false);
    Module* notes = CreateModuleVoice<HeldNotes>(state, nullptr);
    state->InsertModule(notes);
    for (int i = 0; i < 4; ++i) state->ProcessBlock();
    // Earlier tests of the program may have left the heap free blocks whose pages are still in
    // RAM; lines placed there would be written without any page coming in. Given back first.
    malloc_trim(0);
    testsupport::MemoryMeter meter;
    const int64_t residentBefore = ResidentBytes();
    Module* m = ModuleFactory::GetInstance().CreateModule("Delay2ChV2", state, 1);
    ASSERT_NE(m, nullptr);
    for (AudioInputDesc* in : m->AudioInputs()) state->Connect(notes, "outTone", m, in->name, 0);
    const int64_t mapped = meter.Held();
    EXPECT_GE(mapped, lines);
    EXPECT_LE(mapped, int64_t(figure));
    EXPECT_LT(ResidentBytes() - residentBefore, lines / 8) << "a line comes into RAM as it is written";

    auto play = [&](double seconds) {
        for (uint64_t done = 0; done < uint64_t(seconds * rate); done += block) state->ProcessBlock();
    };
    const int64_t lineSeconds = lines / 2 / 4 / int64_t(rate) + 1;   // each line written through
    play(1.0);
    // A second's writes, and at most a large page more a line where the system gives them.
    const int64_t written = int64_t(2 * rate * sizeof(float));
    const int64_t afterOneSecond = ResidentBytes() - residentBefore;
    EXPECT_GE(afterOneSecond, written * 9 / 10);
    EXPECT_LE(afterOneSecond, written + 2 * int64_t(kiv::kLargePageBytes) + (int64_t(1) << 20));
    play(double(lineSeconds));
    const int64_t full = ResidentBytes() - residentBefore;
    play(2.0);
    const int64_t later = ResidentBytes() - residentBefore;
    // The process's own pages that the first pass touches (code, stack) and the heap's cached
    // small blocks come and go beside the lines: a mebibyte, against a line's 32.
    const int64_t beside = int64_t(1) << 20;
    EXPECT_GE(full, lines * 9 / 10);
    EXPECT_LE(later, int64_t(figure) + beside);
    EXPECT_LE(later - full, beside) << "nothing more comes in once the lines are full";
    EXPECT_LE(std::llabs(meter.Held() - mapped), beside) << "no line is mapped again while it plays";
    m->Release();
    notes->Release();
    state->Release();
#endif
}

}  // namespace
