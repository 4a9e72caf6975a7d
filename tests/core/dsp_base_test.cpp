/*
 * Exercises the base pieces a DSP module is built from: rate changes and resets passed down to
 * sub-modules, change tracking on inputs, and the output, LED, MIDI and input buffers. The module
 * tests watch the calls through small logging modules that append to one shared log. The buffer
 * tests check limits and misuse through returned values and raised notices, which must be taken
 * beforehand so that older ones don't count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "quillcore4/qc4_audio_notices.h"
#include "quillcore4/qc4_module_base.h"
#include "support/test_support.h"

namespace {

// Shared by all logging modules and not emptied between tests, so a test clears it right before
// the call it measures.
std::vector<std::string> gLog;

class LoggingDSP : public qc4::ModuleBase {
public:
    LoggingDSP(float rate, const char* name) : ModuleBase(rate), name_(name) {}
    void OnSampleRateChanged() override { gLog.push_back(name_ + ".rate"); }
    void ClearState() override { gLog.push_back(name_ + ".clear"); }
    qc4::InputVar a{this, 0.5f};

private:
    std::string name_;
};

class Parent : public LoggingDSP {
public:
    explicit Parent(float rate) : LoggingDSP(rate, "parent") {}
    // Declaration order matters here: second is constructed last, and the rate test expects it to
    // be visited first.
    qc4::SubModule<LoggingDSP> first{this, "first"};
    qc4::SubModule<LoggingDSP> second{this, "second"};
};

TEST(DspBase, SampleRateReachesSubModulesAndResetsEach) {
    Parent p(44100.0f);
    // Reading takes the current value as seen, so HasChanged() turns false. Without this, the true
    // results after the rate change would prove nothing.
    p.a.Read();
    p.first.a.Read();
    gLog.clear();
    // Setting the rate already in use does nothing: no callback runs and inputs stay unmarked.
    p.SetSampleRate(44100.0f);
    EXPECT_TRUE(gLog.empty());
    EXPECT_FALSE(p.a.HasChanged());

    p.SetSampleRate(48000.0f);
    EXPECT_EQ(p.first.GetSampleRate(), 48000.0f);
    EXPECT_EQ(p.second.GetSampleRate(), 48000.0f);
    // Sub-modules are visited newest first, and each resets after its own rate change.
    ASSERT_GE(gLog.size(), 3u);
    EXPECT_EQ(gLog.front(), "parent.rate");
    // Searches from the end, so an entry logged more than once gives its last position, and one
    // never logged gives -1. The test before the decrement ends the loop after index 0.
    auto pos = [&](const std::string& s) {
        for (size_t i = gLog.size(); i-- > 0;)
            if (gLog[i] == s) return int(i);
        return -1;
    };
    EXPECT_LT(pos("second.rate"), pos("first.rate"));
    EXPECT_LT(pos("second.rate"), pos("second.clear"));
    EXPECT_LT(pos("first.rate"), pos("first.clear"));
    EXPECT_TRUE(p.a.HasChanged());
    EXPECT_TRUE(p.first.a.HasChanged());

    gLog.clear();
    // A NaN rate is ignored. It compares unequal to every rate, so an inequality check alone would
    // let it through.
    p.SetSampleRate(std::nanf(""));
    EXPECT_TRUE(gLog.empty());
}

// A sub-module whose rate change runs out of memory: the whole module keeps its old rate, so the
// next change to the new rate is carried out again, not skipped as already made.
class FailingRateDSP : public LoggingDSP {
public:
    explicit FailingRateDSP(float rate) : LoggingDSP(rate, "failing") {}
    void OnSampleRateChanged() override {
        LoggingDSP::OnSampleRateChanged();
        // Cleared before the throw so that just one change fails and the retry succeeds.
        if (failNext) {
            failNext = false;
            throw std::bad_alloc();
        }
    }
    bool failNext = false;
};

class ParentOfFailing : public LoggingDSP {
public:
    explicit ParentOfFailing(float rate) : LoggingDSP(rate, "parent") {}
    qc4::SubModule<FailingRateDSP> sub{this};
};

TEST(DspBase, ARateChangeThatFailsPartWayIsMadeWholeByTheNext) {
    ParentOfFailing p(44100.0f);
    p.sub.failNext = true;
    gLog.clear();
    EXPECT_THROW(p.SetSampleRate(48000.0f), std::bad_alloc);
    EXPECT_EQ(p.GetSampleRate(), 44100.0f);
    EXPECT_EQ(p.sub.GetSampleRate(), 44100.0f);
    // The failed attempt had already logged "failing.rate" before throwing. Dropping its entries
    // lets the counts of 1 below measure the retry alone.
    gLog.clear();
    p.SetSampleRate(48000.0f);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "parent.rate"), 1);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "failing.rate"), 1);
    EXPECT_EQ(p.GetSampleRate(), 48000.0f);
    EXPECT_EQ(p.sub.GetSampleRate(), 48000.0f);
}

TEST(DspBase, ResetMarksEveryInputChangedEvenWithoutMovement) {
    Parent p(44100.0f);
    p.a.Read();
    p.second.a.Read();
    EXPECT_FALSE(p.a.HasChanged());
    EXPECT_FALSE(p.second.a.HasChanged());
    p.Reset();
    EXPECT_TRUE(p.changed());
    EXPECT_TRUE(p.a.HasChanged());
    EXPECT_TRUE(p.second.a.HasChanged());
}

// While forward is set, inner reads outer's value and its own 2.0 stays hidden. A NaN differs from
// any value last read, so it has to be ruled out explicitly or the input would count as changed in
// every check.
TEST(DspBase, InputVarChangeFollowsForwardChainAndIgnoresNaN) {
    qc4::InputVar outer(nullptr, 1.0f), inner(nullptr, 2.0f);
    inner.forward = &outer;
    EXPECT_EQ(inner.Read(), 1.0f);
    EXPECT_FALSE(inner.HasChanged());
    outer.value = 3.0f;
    EXPECT_TRUE(inner.HasChanged());
    inner.Read();
    outer.value = std::nanf("");
    EXPECT_FALSE(inner.HasChanged());
}

TEST(DspBase, OutputBufferInitialValue) {
    qc4::OutputBuffer zero(0.0f);
    EXPECT_EQ(zero.knownZeroFrames, qc4::kMaxBlockSize);
    EXPECT_EQ(zero.frames, qc4::kMaxBlockSize);
    qc4::OutputBuffer quarter(0.25f);
    EXPECT_EQ(quarter.knownZeroFrames, 0u);
    for (float s : quarter.samples) ASSERT_EQ(s, 0.25f);
}

// Each Set(0) multiplies the level by 0.996: 10, 9.96, 9.92016 and so on. The last nonzero level
// is still at least 0.0001, and the step that would go below it gives exactly 0. From 10 that
// takes roughly 2,900 steps, so the limit of 10000 only stops a decay that never ends.
TEST(DspBase, OutputLedDecaysAndSnapsToZero) {
    qc4::OutputLed led;
    led.Set(10.0f);
    EXPECT_EQ(led.Get(), 10.0f);
    led.Set(0.0f);
    EXPECT_FLOAT_EQ(led.Get(), 9.96f);
    led.Set(0.0f);
    EXPECT_FLOAT_EQ(led.Get(), 9.92016f);
    int blocks = 0;
    float previous = led.Get();
    while (led.Get() != 0.0f && blocks < 10000) {
        previous = led.Get();
        led.Set(0.0f);
        ++blocks;
    }
    EXPECT_EQ(led.Get(), 0.0f);
    EXPECT_LT(previous * 0.996f, 0.0001f);
    EXPECT_GE(previous, 0.0001f);
}

TEST(DspBase, MidiBufferHoldsOneHundredEventsPerBlock) {
    qc4::OutputMidi midi;
    for (uint32_t i = 0; i < 99; ++i) ASSERT_TRUE(midi.Append(i));
    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    testsupport::StderrCapture capture;
    // The hundredth event still fits and raises nothing. The next two are refused, and both losses
    // share one notice bit.
    EXPECT_TRUE(midi.Append(99u));
    EXPECT_EQ(qc4::TakeAudioNotices(), 0u);
    EXPECT_FALSE(midi.Append(100u));
    EXPECT_FALSE(midi.Append(101u));
    // The loss is raised for the engine to report off the audio thread, never printed here.
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(qc4::TakeAudioNotices(), 1u << uint32_t(qc4::AudioNotice::kMidiEventDropped));
    EXPECT_EQ(midi.count, 100u);
    EXPECT_EQ(midi.events[99].message, 99u);
    midi.Clear();
    EXPECT_TRUE(midi.Append(1u));
}

TEST(DspBase, VarSourceOnlyOnHybridInputs) {
    float value = 3.0f;
    qc4::HybridInputBuffer hybrid;
    hybrid.SetVarSource(&value);
    EXPECT_EQ(hybrid.GetSamples()[0], 3.0f);
    EXPECT_TRUE(hybrid.ReadsSingleValue());
    EXPECT_FALSE(hybrid.IsConnected());

    qc4::OutputBuffer src(1.0f);
    qc4::InputBuffer plain;
    plain.ReadFrom(&src);
    EXPECT_EQ(src.readers, 1u);
    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    testsupport::StderrCapture capture;
    // The refused call still drops the existing connection: src loses its reader and the input
    // falls back to zeros, not to src's 1.0 or the variable's 3.0.
    plain.SetVarSource(&value);
    // Inputs are prepared on the audio thread: the misuse is raised for the engine to say.
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(qc4::TakeAudioNotices(), 1u << uint32_t(qc4::AudioNotice::kVarSourceNotHybrid));
    EXPECT_FALSE(plain.IsConnected());
    EXPECT_EQ(src.readers, 0u);
    EXPECT_EQ(plain.GetSamples()[0], 0.0f);
}

}  // namespace
