// Every module type of the catalogue, two voices each (side by side where they may be), in one patch whose blocks run on an audio
// thread while a display thread reads what the panels show of them, as the panels read it: every
// CV output and LED (GetCVOutputValuePtr, GetLedValuePtr, with LoadValue), every CV input's value
// (GetCVInputSourceValuePtr, and the DSP input's own Load, as the Reverberator, Rez Oscillator
// and Spectrum Analyzer panels take it). The audio thread stores each of those words whole, once
// per block, so under ThreadSanitizer (scripts/test.sh --tsan) this runs without a report; a
// plain store on the audio side is a data race it reports.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/module_word.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "support/module_sweep.h"

namespace {

using namespace Quorvelander;
using testsupport::sweep_detail::Source;
using testsupport::sweep_detail::SourceDSP;

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 24;
// At least this many blocks, with values moving in each, go by while the display reads.
constexpr int kMinimumBlocks = 400;
constexpr uint64_t kVoices = 2;

// What the display side holds of one voice, taken as a panel takes it when it opens.
struct ShownWords {
    std::vector<const float*> words;             // outputs, LEDs, the inputs' values
    std::vector<const qc4::InputVar*> inputs;    // the DSP inputs behind the CV inputs
};

void CollectShownWords(Module* voice, ShownWords& shown) {
    for (const std::string& n : voice->CVOutputNames()) shown.words.push_back(voice->GetCVOutputValuePtr(n));
    for (const std::string& n : voice->GetIONames())
        if (voice->HasLed(n)) shown.words.push_back(voice->GetLedValuePtr(n));
    for (CVInputDesc* d : voice->CVInputs()) {
        shown.words.push_back(voice->GetCVInputSourceValuePtr(d->name));
        shown.inputs.push_back(d->dspInput);
    }
}

TEST(PanelReadsStress, EveryModuleTypesShownValuesReadWhileBlocksRun) {
    RegisterModuleCatalogue();
    testsupport::sweep_detail::FixedRandomWords fixed;
    auto* state = new SynthState(kRate, kBlock, false);
    // The wires' source has as many voices as the modules it feeds.
    Module* source = CreateModuleVoice<Source>(state, nullptr);
    for (uint64_t v = 1; v < kVoices; ++v) CreateModuleVoice<Source>(state, source);
    state->InsertModule(source);
    std::vector<SourceDSP*> signals;
    for (Module* voice : source->GetVoiceList()) signals.push_back(&static_cast<Source*>(voice)->Signals());

    // Every CV input reads a wire at full depth and every audio input a sine, so that the
    // modules' outputs, LEDs and input values move block after block.
    std::vector<Module*> modules;
    ShownWords shown;
    for (const std::string& type : ModuleFactory::GetInstance().GetTypeNames()) {
        Module* m = nullptr;
        try {
            m = ModuleFactory::GetInstance().CreateModule(type, state, kVoices);
        } catch (const std::exception&) {
            m = nullptr;
        }
        if (!m) continue;
        modules.push_back(m);
        const std::vector<CVInputDesc*> cv = m->CVInputs();
        for (size_t i = 0; i < cv.size(); ++i) {
            state->Connect(source, "cv" + std::to_string(i % 64 + 1), m, cv[i]->name, 1);
            m->SetInputModAttenuverter(cv[i]->name, 0, 5.0f);
        }
        const std::vector<AudioInputDesc*> audio = m->AudioInputs();
        for (size_t i = 0; i < audio.size(); ++i)
            state->Connect(source, "audio" + std::to_string(i % 16 + 1), m, audio[i]->name, 0);
        for (Module* voice : m->GetVoiceList()) CollectShownWords(voice, shown);
    }
    ASSERT_GT(modules.size(), 60u);
    ASSERT_FALSE(shown.words.empty());

    // The audio side runs blocks until the display has read every word at least twice over
    // after the first block: those reads come after stores that nothing orders before them.
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
    int blocks = 0;
    std::thread audio([&] {
        while (passes.load() == 0) std::this_thread::yield();
        int passesAfterFirstBlock = -1;
        for (;;) {
            const float phase = float(blocks % 97) / 97.0f;
            for (SourceDSP* s : signals) {
                for (size_t i = 0; i < 64; ++i) s->cv[i].Set(std::sin(6.2831855f * (phase + 0.01f * float(i))));
                for (size_t k = 0; k < 16; ++k) {
                    float* y = s->audio[k].BeginWrite(kBlock);
                    for (size_t j = 0; j < kBlock; ++j)
                        y[j] = 5.0f * std::sin(6.2831855f * float(size_t(blocks) * kBlock + j) *
                                               (110.0f + 20.0f * float(k)) / kRate);
                }
            }
            state->ProcessBlock();
            ++blocks;
            if (passesAfterFirstBlock < 0) passesAfterFirstBlock = passes.load();
            if (blocks >= kMinimumBlocks && passes.load() >= passesAfterFirstBlock + 2) break;
            std::this_thread::yield();
        }
        stop.store(true);
    });

    // The display side, as the panels' timers read.
    double sum = 0.0;
    do {
        for (const float* w : shown.words)
            if (w) sum += double(LoadValue(w));
        for (const qc4::InputVar* in : shown.inputs) sum += double(in->Load());
        passes.fetch_add(1);
        std::this_thread::yield();
    } while (!stop.load());
    audio.join();

    EXPECT_GE(blocks, kMinimumBlocks);
    EXPECT_GE(passes.load(), 3);
    (void)sum;   // values that are not numbers are other tests' concern; these are only read
    for (Module* m : modules) m->Release();
    source->Release();
    state->Release();
}

}  // namespace
