// Every wire that reads an audio output counts as its reader, so that DSP which leaves out unread
// outputs never leaves out one somebody reads: audio inputs read whole blocks, CV main sources and
// modulation slots the block's first sample. A classic VCO whose outputs are read that way gives
// the samples of one with every output read, from the block a wire comes in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"

namespace Quorvelander {
namespace {

constexpr size_t kBlock = 32;
const char* const kWaveforms[] = {"outSine", "outTri", "outSaw", "outRect", "outSub"};
constexpr size_t kWaveformCount = std::size(kWaveforms);

// A wire into the ladder filter: an audio input, or a CV input's main source (slot 0) or one of
// its modulation slots.
struct Wiring {
    const char* name;
    const char* input;
    uint64_t slot;
    bool audio;
};

const Wiring kWirings[] = {
    {"audio input", "inAudio1", 0, true},
    {"CV main source", "inCutoff", 0, false},
    {"modulation slot 1", "inCutoff", 1, false},
    {"modulation slot 4", "inCutoff", 4, false},
};

// Two classic VCOs with the same settings: the reference has all five outputs read as audio by
// the test, the other only what its wires into the ladder read.
struct ReaderRig {
    ReaderRig() : state(new SynthState(48000.0f, kBlock, false)) {
        RegisterModuleCatalogue();
        reference = Add("ClassicVCO");
        vco = Add("ClassicVCO");
        ladder = Add("LadderFilter2ChV2");
        for (size_t w = 0; w < kWaveformCount; ++w) referenceReaders[w].ReadFrom(Buffer(reference, w));
    }
    ~ReaderRig() {
        for (qc4::InputBuffer& r : referenceReaders) r.ReadDefault();
        for (Module* m : owned) m->Release();
        state->Release();
    }
    Module* Add(const char* type) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, 1);
        state->InsertModule(m);
        owned.push_back(m);
        return m;
    }
    static qc4::OutputBuffer* Buffer(Module* m, size_t waveform) {
        return m->FindAudioOutput(kWaveforms[waveform])->buffer->Last();
    }
    // Runs a block and checks that every waveform the wiring reads matches the reference's:
    // audio[w] the whole block, value[w] its first sample.
    void RunAndCompare(const Wiring& c, const bool* audio, const bool* value, const char* when) {
        state->ProcessBlock();
        for (size_t w = 0; w < kWaveformCount; ++w) {
            const size_t count = audio[w] ? kBlock : value[w] ? 1 : 0;
            EXPECT_EQ(std::memcmp(Buffer(vco, w)->samples, Buffer(reference, w)->samples, count * sizeof(float)), 0)
                << c.name << ", " << when << ": " << kWaveforms[w];
        }
    }
    void ExpectReaders(const Wiring& c, size_t readWaveform, const char* when) {
        for (size_t w = 0; w < kWaveformCount; ++w) {
            const bool read = w == readWaveform;
            EXPECT_EQ(Buffer(vco, w)->readers, read && c.audio ? 1u : 0u) << c.name << ", " << when << ": " << kWaveforms[w];
            EXPECT_EQ(Buffer(vco, w)->valueReaders, read && !c.audio ? 1u : 0u)
                << c.name << ", " << when << ": " << kWaveforms[w];
        }
    }

    SynthState* state;
    Module* reference = nullptr;
    Module* vco = nullptr;
    Module* ladder = nullptr;
    std::vector<Module*> owned;
    qc4::InputBuffer referenceReaders[kWaveformCount];
};

TEST(OutputReaders, EachWiringKindCountsAsAReaderAndReadsTheSamplesOfAFullRender) {
    constexpr size_t kTri = 1, kSaw = 2, kNone = kWaveformCount;
    for (const Wiring& c : kWirings) {
        ReaderRig rig;
        bool audio[kWaveformCount] = {}, value[kWaveformCount] = {};
        // Nothing reads the VCO for a while: its waveforms keep moving unseen.
        for (int b = 0; b < 5; ++b) rig.RunAndCompare(c, audio, value, "unwired");
        rig.ExpectReaders(c, kNone, "unwired");

        rig.state->Connect(rig.vco, kWaveforms[kTri], rig.ladder, c.input, c.slot);
        (c.audio ? audio : value)[kTri] = true;
        for (int b = 0; b < 7; ++b) rig.RunAndCompare(c, audio, value, "triangle wired");
        rig.ExpectReaders(c, kTri, "triangle wired");

        // The same input taken over by another waveform mid-run: the new one reads the right
        // samples from its first block and the old one loses its reader.
        rig.state->Connect(rig.vco, kWaveforms[kSaw], rig.ladder, c.input, c.slot);
        audio[kTri] = value[kTri] = false;
        (c.audio ? audio : value)[kSaw] = true;
        rig.RunAndCompare(c, audio, value, "saw's first block");
        for (int b = 0; b < 6; ++b) rig.RunAndCompare(c, audio, value, "saw wired");
        rig.ExpectReaders(c, kSaw, "saw wired");

        // A cable pulled while running fades out first; after that nobody reads the saw.
        rig.state->Disconnect(rig.vco, kWaveforms[kSaw], rig.ladder, c.input, c.slot);
        for (int b = 0; b < 4; ++b) rig.state->ProcessBlock();
        rig.ExpectReaders(c, kNone, "unwired again");
        audio[kSaw] = value[kSaw] = false;

        // Wired again after blocks unread: right at once.
        rig.state->Connect(rig.vco, kWaveforms[kSaw], rig.ladder, c.input, c.slot);
        (c.audio ? audio : value)[kSaw] = true;
        rig.RunAndCompare(c, audio, value, "saw back");
        rig.ExpectReaders(c, kSaw, "saw back");
    }
}

}  // namespace
}  // namespace Quorvelander
