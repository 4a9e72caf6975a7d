// The editor is never heard: a patch the host restores from a thread of its own plays on, sample
// for sample, while the editor opens, closes and opens again, beside a twin instance whose editor
// stays shut. Needs a screen (CTest runs it under xvfb-run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "gui/kiv_gui_thread.h"
#include "modules/filters/ladder_filter.h"
#include "platform/kiv_random.h"
#include "rack_editor/rack/rack_system.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/editor_test_instance.h"

namespace {

using namespace editortest;

constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
constexpr uint32_t kSeed = 20261214u;

// The voice patch with a sequencer, stepped by an LFO, moving the filter, and the delay and the
// reverb on: notes held, envelopes, steps, the LFO's phase and the effects' lines all carry state.
std::string HeldChordPatch() {
    using namespace Quorvelander;
    std::string voice;
    {
        testsupport::StderrCapture quiet;
        voice = testsupport::BuildVoicePatch(kRate, true, 4.0f, -4.0f);
    }
    Document d(kRate, voice, nullptr, Synth::Product());
    Module* ladder = nullptr;
    for (Module* m : d.GetSynthState().GetAllModules())
        if (m->GetTypeName() == "LadderFilter2ChV2") ladder = m;
    Module* lfo = d.CreateModule("LFO", 2, -1, nullptr, nullptr);
    Module* sequencer = d.CreateModule("GateCVSequencer8", 2, -1, nullptr, nullptr);
    EXPECT_TRUE(ladder && lfo && sequencer);
    if (!ladder || !lfo || !sequencer) return {};
    lfo->SetInputValue("inFrequency", 3.0f);
    for (int step = 1; step <= 8; ++step) sequencer->SetInputValue("inStepCV" + std::to_string(step), float(step));
    d.GetSynthState().Connect(lfo, "outRectangle", sequencer, "inClock");
    d.GetSynthState().Connect(sequencer, "outCV", ladder, "inCutoff", 1);
    Module* effects = d.GetEffectsModule();
    effects->SetInputValue("inDelayOn", 10.0f);
    effects->SetInputValue("inReverbOn", 10.0f);
    effects->SetInputValue("inReverbAmount", 7.0f);
    return d.SerializeToString();
}

// Two instances of the same patch fed the same blocks and keys; the first block in which their
// outputs differ is kept.
class Twins {
public:
    Twins(Instance& plain, Instance& edited) : plain_(plain), edited_(edited) {}

    // One block through both; the chord's keys go in with block `chordBlock`.
    void Block() {
        if (blocks_ == kChordBlock)
            for (Instance* instance : {&plain_, &edited_}) Keys(*instance);
        Render(plain_, plainOut_);
        Render(edited_, editedOut_);
        for (int c = 0; c < 2; ++c)
            if (firstDifference_ < 0 && std::memcmp(plainOut_[c].data(), editedOut_[c].data(), sizeof(float) * kFrames))
                firstDifference_ = blocks_;
        ++blocks_;
    }
    void Blocks(int count) {
        for (int i = 0; i < count; ++i) Block();
    }
    int FirstDifference() const { return firstDifference_; }
    int Count() const { return blocks_; }
    // RMS of the plain twin's last block, left channel.
    double LastRms() const {
        double sum = 0.0;
        for (float v : plainOut_[0]) sum += double(v) * v;
        return std::sqrt(sum / kFrames);
    }

private:
    static constexpr int kChordBlock = 2;

    static void Keys(Instance& instance) {
        std::vector<VstMidiEvent> notes;
        for (int key : {48, 52, 55, 57}) {
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.midiData[0] = char(0x90);
            e.midiData[1] = char(key);
            e.midiData[2] = 100;
            notes.push_back(e);
        }
        std::vector<char> storage(VstEventsByteSize(notes.size()));
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = VstInt32(notes.size());
        for (size_t i = 0; i < notes.size(); ++i) events->events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
        instance.Dispatch(effProcessEvents, 0, 0, events);
    }
    static void Render(Instance& instance, std::vector<float> (&out)[2]) {
        static std::vector<float> silence(kFrames, 0.0f);
        float* inputs[2] = {silence.data(), silence.data()};
        float* outputs[2] = {out[0].data(), out[1].data()};
        instance.effect->processReplacing(instance.effect, inputs, outputs, kFrames);
    }

    Instance& plain_;
    Instance& edited_;
    std::vector<float> plainOut_[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
    std::vector<float> editedOut_[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
    int blocks_ = 0;
    int firstDifference_ = -1;
};

// True once the running document of the instance shows racks of widgets in the open editor, with
// as many panels as its bare racks held. Message thread.
bool WidgetRacksShown(Instance& instance, size_t panels) {
    auto* synth = dynamic_cast<Quorvelander::Synth*>(instance.Kernel()->GetEngine());
    auto* racks = dynamic_cast<QuorvelanderGUI::RackSystem*>(&synth->GetRunningDocument()->GetRackSystem());
    if (!racks || !racks->isShowing()) return false;
    size_t shown = 0;
    for (int r = 0; r < int(racks->GetRackCount()); ++r) shown += racks->GetRackPanels(r).size();
    return shown == panels;
}

// The ladder seeds its noise floor from its own address: both twins get the same seeds.
void SeedLadderNoise(Instance& instance) {
    auto* synth = dynamic_cast<Quorvelander::Synth*>(instance.Kernel()->GetEngine());
    for (Quorvelander::Module* m : synth->GetRunningDocument()->GetSynthState().GetAllModules()) {
        if (!dynamic_cast<QuorvelanderModules::LadderFilter*>(m)) continue;
        for (Quorvelander::Module* voice : m->GetVoiceList()) {
            auto& channels = static_cast<QuorvelanderModules::LadderFilter*>(voice)->dsp().channels;
            for (size_t c = 0; c < channels.size(); ++c)
                channels[c].noise = uint32_t(1000003u * (voice->GetVoiceIndex() + 1) + 7919u * c);
        }
    }
}

size_t PanelCount(Instance& instance) {
    auto* synth = dynamic_cast<Quorvelander::Synth*>(instance.Kernel()->GetEngine());
    QuorvelanderGUI::DocumentRacks& racks = synth->GetRunningDocument()->GetRackSystem();
    size_t panels = 0;
    for (int r = 0; r < int(racks.GetRackCount()); ++r) panels += racks.GetRackPanelList(r).size();
    return panels;
}

TEST(EditorSound, OpeningClosingAndReopeningTheEditorOverAHeldChordChangesNoSample) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    const std::string patch = HeldChordPatch();
    ASSERT_FALSE(patch.empty());
    // The synth library's data folder: its scripts put the racks into the window.
    const std::string library = QV_SYNTH_LIBRARY;
    const std::string support = library.substr(0, library.size() - 3) + " Data/support.lua";
    Instance plain(support), edited(support);
    // The host restores the patch from a thread of its own, not the GUI library's message thread.
    // Both twins draw the same random words (the LFO's seed among them).
    for (Instance* instance : {&plain, &edited}) {
        kiv::SetRandomSeedForTesting(kSeed);
        std::thread host([&] {
            EXPECT_FALSE(kiv::gui::IsMessageThread());
            EXPECT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()),
                      VstIntPtr(patch.size()));
        });
        host.join();
        SeedLadderNoise(*instance);
    }
    kiv::ClearRandomSeedForTesting();
    const size_t panels = PanelCount(edited);
    ASSERT_GT(panels, 8u) << "the fixed modules and the patch's own";
    const ERect rect = edited.Rect();
    EditorWindow window;
    ASSERT_TRUE(window.Create(rect.right, rect.bottom, nullptr));

    Twins twins(plain, edited);
    twins.Blocks(40);   // the chord held, well past its attack
    // Each opening: audio goes on, block after block, until the racks are on screen.
    auto openAndRender = [&] {
        ASSERT_EQ(edited.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
        bool shown = false;
        EXPECT_TRUE(WaitFor([&] {
            twins.Block();
            window.Pump();
            kiv::gui::CallOnMessageThread([&] { shown = WidgetRacksShown(edited, panels); });
            return shown;
        })) << "the racks never showed the patch";
        twins.Blocks(60);
    };
    openAndRender();
    edited.Dispatch(effEditClose);
    twins.Blocks(30);
    openAndRender();
    edited.Dispatch(effEditClose);
    twins.Blocks(30);

    EXPECT_EQ(twins.FirstDifference(), -1) << "the edited twin's sound changed at block " << twins.FirstDifference()
                                           << " of " << twins.Count();
    EXPECT_GT(twins.LastRms(), 1e-3) << "the chord still sounds at the end";
}

}  // namespace
