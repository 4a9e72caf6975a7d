// The plug-in object in this process, over an engine that records what reaches it: host blocks
// cut into slices with the transport advanced between them, and host MIDI placed in its slice.
#include "product_common/controller/kiv_engine_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/synth.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"
#include "tests/plugin/plugin_object_rig.h"

namespace {

struct Slice {
    size_t frames;
    bool hasTime;
    uint8_t playing;
    double position, tempo;
    std::vector<MidiEvent> midi;   // events inside the slice
};

// What the engine saw, written from the audio thread and read after it is done.
struct EngineLog {
    std::mutex mutex;
    std::vector<Slice> slices;
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex);
        slices.clear();
    }
} gLog;

class RecordingSynth : public Quorvelander::Synth {
public:
    int Process(MidiEventList* events, intptr_t reserved, float* const* inputs, float* const* outputs, size_t frames,
                size_t inputCount, size_t outputCount, const KivTimeInfo* time) override {
        Slice s{frames, time != nullptr, 0, 0.0, 0.0, {}};
        if (time) {
            s.playing = time->playing;
            s.position = time->position;
            s.tempo = time->tempo;
        }
        for (size_t i = 0; events && i < events->Count(); ++i)
            if (events->Get(i).offset < frames) s.midi.push_back(events->Get(i));
        {
            std::lock_guard<std::mutex> guard(gLog.mutex);
            gLog.slices.push_back(s);
        }
        return Synth::Process(events, reserved, inputs, outputs, frames, inputCount, outputCount, time);
    }
};

class RecordingKernel : public QuorvelanderPlugInKernel {
protected:
    KivDSPInterface* CreateEngine() override { return new RecordingSynth; }
};

plugintest::InProcessHost& gHost = plugintest::gInProcessHost;

// One synth instance over the recording engine, resumed at 44.1 kHz.
struct Instance : plugintest::PlugInObjectRig {
    Instance()
        : PlugInObjectRig([] {
              auto* kernel = new RecordingKernel;
              kernel->SetSupportScriptPath(std::string(QV_RESOURCES_DIR) + "/support.lua");
              return kernel;
          }) {
        gLog.Clear();
    }
    void SendMidi(const std::vector<std::pair<VstInt32, int>>& deltaAndNote) {
        std::vector<plugintest::HostMidi> messages;
        for (const auto& [delta, note] : deltaAndNote) messages.push_back({delta, 0x90, uint8_t(note), 100});
        PlugInObjectRig::SendMidi(messages);
    }
    std::vector<Slice> Slices() {
        std::lock_guard<std::mutex> guard(gLog.mutex);
        return gLog.slices;
    }
};

TEST(PlugInObject, CutsHostBlocksIntoSlicesAndAdvancesThePositionBetweenThem) {
    struct Row {
        const char* what;
        bool giveTime;
        double tempo;            // the host's
        double rate;             // the host's time-info rate
        double expectedTempo;    // what the engine gets
        double step;             // quarter notes per 512 frames
    };
    const Row rows[] = {
        {"playing at 150 bpm", true, 150.0, 44100.0, 150.0, 512.0 / 60.0 * 150.0 / 44100.0},
        // The tempo travels at single precision; the position advances with that tempo.
        {"a tempo that single precision rounds", true, 133.333333333, 44100.0, double(float(133.333333333)),
         512.0 / 60.0 * double(float(133.333333333)) / 44100.0},
        // A host that reports no rate: the position advances at the rate it set.
        {"no rate in the time info", true, 120.0, 0.0, 120.0, 512.0 / 60.0 * 120.0 / 44100.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        gHost.giveTime = row.giveTime;
        gHost.time = VstTimeInfo{};
        gHost.time.ppqPos = 8.0;
        gHost.time.tempo = row.tempo;
        gHost.time.sampleRate = row.rate;
        gHost.time.flags = kVstPpqPosValid | kVstTempoValid | kVstTransportPlaying;
        Instance instance;
        instance.Process(1300);
        const std::vector<Slice> slices = instance.Slices();
        ASSERT_EQ(slices.size(), 3u);
        const size_t frames[] = {512, 512, 276};
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "slice " << k);
            EXPECT_EQ(slices[k].frames, frames[k]);
            ASSERT_TRUE(slices[k].hasTime);
            EXPECT_EQ(slices[k].playing, 1);
            EXPECT_EQ(slices[k].tempo, row.expectedTempo);
            EXPECT_DOUBLE_EQ(slices[k].position, 8.0 + double(k) * row.step);
        }
    }
}

TEST(PlugInObject, WithoutHostTimeTheSlicesCarryNoTransport) {
    gHost.giveTime = false;
    Instance instance;
    instance.Process(1100);
    const std::vector<Slice> slices = instance.Slices();
    ASSERT_EQ(slices.size(), 3u);
    for (const Slice& s : slices) {
        // The controller puts in its own record: stopped, at 0, 120 bpm.
        EXPECT_EQ(s.playing, 0);
        EXPECT_EQ(s.position, 0.0);
        EXPECT_EQ(s.tempo, 120.0);
    }
    gHost.giveTime = true;
}

TEST(PlugInObject, HostMidiReachesTheSliceThatHoldsItsFrame) {
    gHost.giveTime = true;
    Instance instance;
    // Frames: 5 and 700 fall into slices 0 and 1; a negative offset is played at once; an offset
    // beyond 24 bits plays at the block's last frame (1299), not where its low 24 bits say (600).
    instance.SendMidi({{5, 60}, {700, 61}, {-40, 62}, {0x1000000 + 600, 63}});
    instance.Process(1300);
    const std::vector<Slice> slices = instance.Slices();
    ASSERT_EQ(slices.size(), 3u);
    struct Seen {
        size_t slice;
        uint32_t offset;
        int note;
    };
    std::vector<Seen> seen;
    for (size_t k = 0; k < slices.size(); ++k)
        for (const MidiEvent& e : slices[k].midi) seen.push_back({k, e.offset, e.data1});
    ASSERT_EQ(seen.size(), 4u);
    const Seen expected[] = {{0, 0, 62}, {0, 5, 60}, {1, 188, 61}, {2, 275, 63}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].slice, expected[i].slice) << "event " << i;
        EXPECT_EQ(seen[i].offset, expected[i].offset) << "event " << i;
        EXPECT_EQ(seen[i].note, expected[i].note) << "event " << i;
    }
}

// The host's product text reaches the scripts as a Lua string, whatever characters it holds,
// without spoiling the rest of the prelude.
TEST(PlugInObject, TheScriptsSeeTheHostNameAndTheFormat) {
    const char* const products[] = {"Plain Host", "It's a \"quoted\" \\ host", "Two\nLines\r", "]] --"};
    for (const char* product : products) {
        SCOPED_TRACE(product);
        gHost.product = product;
        Instance instance;
        kiv::PlugInKernel* kernel = instance.Object()->GetKernel();
        const LuaChunkResult r = LuaRunChunkLocked(LockedLuaState{kernel->GetLuaState(), kernel->GetLuaLock()},
                                                   "return plugInHostName, plugInFormat, PRODUCT_DIRECTORY");
        ASSERT_FALSE(r.failed);
        ASSERT_EQ(r.values.size(), 3u);
        EXPECT_EQ(r.values[0].text, product);
        EXPECT_EQ(r.values[1].text, "VST2");
        EXPECT_EQ(r.values[2].text, "quorvelander_zo5");
    }
    gHost.product = "In-Process Host";
}

TEST(PlugInObject, AFailingKernelFactoryIsReportedAsAnError) {
    kiv::SetUpPlugInBuild(false);
    try {
        Platform2VSTPlugIn plugin(&plugintest::InProcessHostCallback, [] { return static_cast<kiv::PlugInKernel*>(nullptr); });
        FAIL() << "constructed without a kernel";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create plug-in kernel.");
    }
}

}  // namespace
