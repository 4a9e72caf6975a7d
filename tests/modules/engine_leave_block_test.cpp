// The request to leave a block: a host thread that waits for the engine raises a word the engine
// reads before every module, and the block it interrupts is silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

struct Engine {
    Engine() {
        RegisterModuleCatalogue();
        testsupport::StderrCapture quiet;
        synth.reset(new Synth);
        synth->Initialize(48000.0f);
    }
    ~Engine() {
        testsupport::StderrCapture quiet;
        synth->Shutdown();
        synth.reset();
    }
    // A sine on the first output channel of the running patch.
    void WireSine() {
        Document* d = synth->GetRunningDocument();
        testsupport::StderrCapture quiet;
        Module* vco = d->CreateModule("ClassicVCO", 1, -1, nullptr, nullptr);
        Module* out = d->FindTopRackModule("StereoAudioOut");
        ASSERT_TRUE(vco && out);
        d->GetSynthState().Connect(vco, "outSine", out, "inAudio1", 0);
    }
    // The loudest sample of one slice (not a whole number of engine blocks).
    float Slice() {
        float zeros[250] = {}, left[250], right[250];
        std::fill(left, left + 250, 1.0f);
        std::fill(right, right + 250, 1.0f);
        float* ins[2] = {zeros, zeros};
        float* outs[2] = {left, right};
        synth->Process(nullptr, 0, ins, outs, 250, 2, 2, nullptr);
        float peak = 0.0f;
        for (size_t i = 0; i < 250; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    }
    std::unique_ptr<Synth> synth;
};

TEST(EngineLeavesABlock, TheSliceItLeavesIsSilentAndTheNextPlays) {
    Engine e;
    e.WireSine();
    float playing = 0.0f;
    for (int i = 0; i < 8; ++i) playing = e.Slice();
    ASSERT_GT(playing, 0.05f);

    std::atomic<uint32_t> leave{0};
    EXPECT_EQ(e.synth->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, &leave, nullptr), 1);
    EXPECT_GT(e.Slice(), 0.05f) << "nobody asks: the block is whole";
    leave = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.Slice(), 0.0f) << "slice " << i << " while asked";
    leave = 0;
    float again = 0.0f;
    for (int i = 0; i < 3; ++i) again = std::max(again, e.Slice());
    EXPECT_GT(again, 0.05f) << "the patch plays on once nobody asks";

    // A patch loaded later reads the same word.
    std::string message;
    const std::string text = e.synth->GetRunningDocument()->SerializeToString();
    {
        testsupport::StderrCapture quiet;
        ASSERT_EQ(e.synth->DoSpecialRequest(kSpecialRequestDeserializePatch, const_cast<std::string*>(&text), &message),
                  1);
    }
    float loaded = 0.0f;
    for (int i = 0; i < 8; ++i) loaded = e.Slice();
    ASSERT_GT(loaded, 0.05f);
    leave = 1;
    EXPECT_EQ(e.Slice(), 0.0f);
    // Null: nobody asks any more.
    EXPECT_EQ(e.synth->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, nullptr, nullptr), 1);
    leave = 1;
    float unasked = 0.0f;
    for (int i = 0; i < 3; ++i) unasked = std::max(unasked, e.Slice());
    EXPECT_GT(unasked, 0.05f);
}

}  // namespace
