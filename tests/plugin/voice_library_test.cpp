// The synth engine library as a host plays it: a preset chunk holding Keyboard -> Classic VCO ->
// Ladder filter -> VCA <- ADSR -> Output at 8 voices, notes sent as host MIDI.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using namespace Quorvelander;
using kiv::vst2host::AudioBuffer;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

constexpr double kRate = 44100.0;

// The patch is built at kRate even for the test that opens its host at 48000 Hz.
std::string VoicePatch() {
    testsupport::StderrCapture quiet;
    return testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
}

// Root mean square over the half-open range [from, to); the range must not be empty, since its
// length is the divisor.
double Rms(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(to - from));
}

// Averages the period over the whole range from its first to its last rising zero crossing, so it
// suits a tone that crosses upward once per period. Fewer than two crossings give 0, which fails
// any pitch check.
double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double rate = kRate) {
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Linear interpolation places the crossing between samples: -0.1 followed by 0.3 gives
            // i - 1 + 0.25. The sign test above keeps the divisor from being zero.
            const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    // N crossings enclose N - 1 periods.
    return count > 1 ? rate * double(count - 1) / (last - first) : 0.0;
}

// Goertzel recurrence: the power at one frequency without a full transform. The result grows with
// the range's length, so compare only values taken over the same range. The frequency is relative
// to kRate.
double Strength(const std::vector<float>& x, size_t from, size_t to, double hz) {
    const double w = 2.0 * M_PI * hz / kRate, c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Each test gets a fresh host; a failed assertion in SetUp keeps the test body from running.
struct VoiceLibrary : ::testing::Test {
    std::unique_ptr<Vst2Host> host;
    void SetUp() override {
        host = std::make_unique<Vst2Host>();
        ASSERT_TRUE(host->Load(plugintest::kSynthLibrary)) << host->LastError();
        ASSERT_TRUE(host->Open(kRate, 512)) << host->LastError();
        ASSERT_NE(host->SetChunk(plugintest::Bytes(VoicePatch())), 0);
    }
    // Returns the first channel only, or an empty vector if nothing was rendered. Calls in one
    // test share the instance, so a note left on is still held in the next call.
    std::vector<float> Play(double seconds, std::vector<MidiMessage> midi) {
        AudioBuffer out;
        const auto frames = std::int64_t(seconds * kRate);
        EXPECT_TRUE(host->Render(AudioBuffer{}, frames, 512, std::move(midi), &out)) << host->LastError();
        return out.empty() ? std::vector<float>() : out[0];
    }
};

TEST_F(VoiceLibrary, NoteSoundsAtItsPitchAndReleasesToSilence) {
    std::vector<float> a = Play(1.0, {MidiMessage::NoteOn(0, 0, 69, 100)});
    ASSERT_EQ(a.size(), size_t(kRate));
    EXPECT_GT(Rms(a, 22050, a.size()), 0.01);
    // Key 69 is 440 Hz; the tolerance is 0.5 percent, under a tenth of a semitone. Measuring
    // starts at half a second to leave out the attack.
    EXPECT_NEAR(ZeroCrossingHz(a, 22050, a.size()), 440.0, 2.2);
    std::vector<float> b = Play(1.0, {MidiMessage::NoteOff(0, 0, 69)});
    EXPECT_LT(Rms(b, 33075, b.size()), 1e-4);
}

TEST_F(VoiceLibrary, FourNoteChordSoundsFourPitches) {
    const int keys[] = {60, 64, 67, 72};
    std::vector<MidiMessage> midi;
    for (int k : keys) midi.push_back(MidiMessage::NoteOn(0, 0, k, 100));
    std::vector<float> a = Play(1.0, midi);
    for (int k : keys) {
        const double hz = 440.0 * std::pow(2.0, (k - 69) / 12.0);
        // A factor of 1.06 is about a semitone up, where this chord has no key, so each pitch must
        // stand out from its own surroundings.
        EXPECT_GT(Strength(a, 22050, a.size(), hz), 20.0 * Strength(a, 22050, a.size(), hz * 1.06)) << k;
    }
}

// The rate the host set holds from the first block on, also for a host that processes before
// it switches the plug-in on (or never does).
TEST(VoiceLibraryRate, ANoteSoundsAtItsPitchAtTheRateTheHostSet) {
    constexpr double kHostRate = 48000.0;
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "never resumed");
        kiv::vst2host::HostSettings settings;
        settings.resumeOnOpen = resume;
        Vst2Host host(settings);
        ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
        ASSERT_TRUE(host.Open(kHostRate, 512)) << host.LastError();
        EXPECT_EQ(host.IsResumed(), resume);
        EXPECT_EQ(host.Info().initialDelay, 24);
        ASSERT_NE(host.SetChunk(plugintest::Bytes(VoicePatch())), 0);
        AudioBuffer out;
        ASSERT_TRUE(host.Render(AudioBuffer{}, std::int64_t(kHostRate), 512, {MidiMessage::NoteOn(0, 0, 69, 100)}, &out))
            << host.LastError();
        ASSERT_FALSE(out.empty());
        EXPECT_GT(Rms(out[0], 24000, out[0].size()), 0.01);
        // An engine still running at 44100 Hz would read here as about 479 Hz, far outside the
        // tolerance.
        EXPECT_NEAR(ZeroCrossingHz(out[0], 24000, out[0].size(), kHostRate), 440.0, 2.2);
    }
}

}  // namespace
