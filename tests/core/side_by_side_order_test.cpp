// Voices side by side keep every wire reading what it read in the pull's order. Each case builds
// the same small four-voice patch on two synth states, one of them evaluating voice by voice,
// changes every source voice's value each block (so a wire read a block late shows at once) and
// compares every voice's audio and CV outputs to the bit after every block. The patches hold what
// may not be grouped blindly: a wire from one voice of a module to another voice of it, a module
// fed by its own output, a one-voice module feeding one voice, a loop through two modules, a voice
// that reads another module's voice without a wire.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/synth_state.h"
#include "test_modules.h"

namespace {

using namespace testmods;

constexpr size_t kVoices = 4;

// A pass-through whose step also reads, without a wire, another module's voice (as a glide reads
// the pitch its source's kept voice published): no voice may be moved across it.
class PeekingModule : public PassIOModule {
public:
    using PassIOModule::PassIOModule;
    bool StepsReachBeyondWires() const override { return true; }
    void Process(size_t n) override {
        PassIOModule::Process(n);
        if (peeked) dsp_.cvOut.Set(peeked->Last()->samples[0]);
    }
    const qc4::OutputBuffer* peeked = nullptr;
};

// src -> a -> b, each four voices, and a one-voice source; the case adds its own wires.
struct TwinPatch : PatchRig {
    SourceModule* src = nullptr;
    PassIOModule* a = nullptr;
    PassIOModule* b = nullptr;
    std::vector<Module*> modules;
    SourceModule* single = nullptr;   // a one-voice source, wired by some cases

    void Build(bool sideBySide, const std::function<void(TwinPatch&)>& wire) {
        state->SetVoicesSideBySide(sideBySide);
        // Inserted first, the one-voice source is placed only when a voice it feeds pulls it.
        single = Add<SourceModule>(1);
        src = Add<SourceModule>(kVoices);
        a = Add<PassIOModule>(kVoices);
        b = Add<PassIOModule>(kVoices);
        state->Connect(src, "outAudio", a, "inAudio");
        state->Connect(a, "outAudio", b, "inAudio");
        modules = {single, src, a, b};
        wire(*this);
        state->SetRunning(true);
    }
    void Step(int block) {
        for (size_t v = 0; v < kVoices; ++v)
            src->GetVoice(v)->SetInputValue("inValue", 0.01f * float(block) + 0.1f * float(v + 1));
        single->SetInputValue("inValue", 0.5f - 0.01f * float(block));
        Blocks(1);
    }
    // The bits of every voice's outputs.
    std::vector<uint32_t> Bits() const {
        std::vector<uint32_t> bits;
        const auto add = [&](float v) {
            uint32_t w;
            std::memcpy(&w, &v, sizeof w);
            bits.push_back(w);
        };
        for (Module* m : modules)
            for (Module* voice : m->GetVoiceList()) {
                for (const std::string& name : voice->AudioOutputNames()) {
                    const qc4::OutputBuffer* out = voice->FindAudioOutput(name)->buffer->Last();
                    for (size_t i = 0; i < state->GetBlockSize(); ++i) add(out->samples[i]);
                }
                for (const std::string& name : voice->CVOutputNames()) add(*voice->GetCVOutputValuePtr(name));
            }
        return bits;
    }
};

struct OrderCase {
    const char* name;
    std::function<void(TwinPatch&)> wire;
};

TEST(SideBySideOrder, WiresReadWhatTheyReadVoiceByVoice) {
    const OrderCase cases[] = {
        {"plain chain", [](TwinPatch&) {}},
        // b's voice 1 reads b's voice 0 (as the document's own paths may wire voices): it must
        // not be prepared before voice 0 has processed.
        {"one voice of a module feeds another",
         [](TwinPatch& p) {
             AudioInputDesc* in = p.b->GetVoice(1)->FindAudioInput("inAudio");
             in->ConnectToAudioOutput(p.b->FindAudioOutput("outAudio")->buffer, p.b, false);
         }},
        // A one-voice source feeds a's voice 1 only (as the document's own paths wire a voice
        // allocator's outputs): that voice may not be moved before it.
        {"a one-voice module feeds one voice",
         [](TwinPatch& p) {
             CVInputDesc* in = p.a->GetVoice(1)->FindCVInput("inLevel");
             in->SetMainSource(&p.single->FindCVOutput("outCV")->output->link->value, p.single, kSourceCVOutput);
         }},
        // Each voice of c reads its own previous block.
        {"module fed by its own output",
         [](TwinPatch& p) {
             PassIOModule* c = p.Add<PassIOModule>(kVoices);
             p.state->Connect(c, "outAudio", c, "inAudio");
             p.state->Connect(p.src, "outCV", c, "inLevel");
             p.modules.push_back(c);
         }},
        // a's level follows b, which follows a: a reads b's previous block.
        {"loop through two modules", [](TwinPatch& p) { p.state->Connect(p.b, "outLevel", p.a, "inLevel"); }},
        // Between a and b, each voice of p reads the next voice of a without a wire.
        {"a voice that reads beyond its wires",
         [](TwinPatch& p) {
             PeekingModule* peek = p.Add<PeekingModule>(kVoices);
             p.state->Disconnect(p.a, "outAudio", p.b, "inAudio");
             p.state->Connect(p.a, "outAudio", peek, "inAudio");
             p.state->Connect(peek, "outAudio", p.b, "inAudio");
             for (size_t v = 0; v < kVoices; ++v)
                 static_cast<PeekingModule*>(peek->GetVoice(v))->peeked =
                     p.a->GetVoice((v + 1) % kVoices)->FindAudioOutput("outAudio")->buffer;
             p.modules.push_back(peek);
         }},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TwinPatch twins[2];
        twins[0].Build(true, c.wire);
        twins[1].Build(false, c.wire);
        for (int block = 0; block < 40; ++block) {
            twins[0].Step(block);
            twins[1].Step(block);
            ASSERT_EQ(twins[0].Bits(), twins[1].Bits()) << "block " << block;
        }
        // Without the saver every voice processes: some of them side by side.
        EXPECT_GT(twins[0].state->VoicesProcessedSideBySide(), 0u);
        EXPECT_EQ(twins[1].state->VoicesProcessedSideBySide(), 0u);
    }
}

// A patch too long for the order build to look at every voice between a module's voices: a
// chain of hundreds of modules after b, with wires that close loops back along it. Every module
// of the chain outside the loops still has all its voices side by side, and every bit is what
// voice by voice gives.
TEST(SideBySideOrder, LongPatchesKeepTheirGroups) {
    constexpr size_t kChain = 600;
    std::vector<Module*> grouped[2];
    const auto wire = [&grouped](TwinPatch& p) {
        std::vector<PassIOModule*> chain;
        Module* last = p.b;
        for (size_t i = 0; i < kChain; ++i) {
            PassIOModule* m = p.Add<PassIOModule>(kVoices);
            p.state->Connect(last, "outAudio", m, "inAudio");
            chain.push_back(m);
            p.modules.push_back(m);
            last = m;
        }
        // Loops: module i + 7 feeds module i's level, for a few i.
        std::vector<bool> inLoop(kChain, false);
        for (size_t i = 40; i + 7 < kChain; i += 150) {
            p.state->Connect(chain[i + 7], "outLevel", chain[i], "inLevel");
            for (size_t k = i; k <= i + 7; ++k) inLoop[k] = true;
        }
        grouped[p.state->VoicesSideBySide() ? 0 : 1].clear();
        for (size_t i = 0; i < kChain; ++i)
            if (!inLoop[i])
                grouped[p.state->VoicesSideBySide() ? 0 : 1].push_back(chain[i]);
    };
    TwinPatch twins[2];
    twins[0].Build(true, wire);
    twins[1].Build(false, wire);
    for (int block = 0; block < 12; ++block) {
        twins[0].Step(block);
        twins[1].Step(block);
        ASSERT_EQ(twins[0].Bits(), twins[1].Bits()) << "block " << block;
    }
    size_t apart = 0;
    for (Module* m : grouped[0]) apart += twins[0].state->VoicesInSideBySideGroups(m) != kVoices;
    EXPECT_EQ(apart, 0u) << "of " << grouped[0].size() << " modules";
}

// The switch takes effect from the next block, either way, and changes no bit.
TEST(SideBySideOrder, SwitchingMidRunChangesNothingHeard) {
    TwinPatch twins[2];
    twins[0].Build(true, [](TwinPatch&) {});
    twins[1].Build(true, [](TwinPatch&) {});
    for (int block = 0; block < 30; ++block) {
        if (block == 10) twins[0].state->SetVoicesSideBySide(false);
        if (block == 20) twins[0].state->SetVoicesSideBySide(true);
        twins[0].Step(block);
        twins[1].Step(block);
        ASSERT_EQ(twins[0].Bits(), twins[1].Bits()) << "block " << block;
        if (block == 15) EXPECT_FALSE(twins[0].state->VoicesSideBySide());
    }
    EXPECT_LT(twins[0].state->VoicesProcessedSideBySide(), twins[1].state->VoicesProcessedSideBySide());
}

}  // namespace
