// The delay line that counts its writes against the line that stamps every slot: over scripted
// runs of writes in a run, feedback writes a block back, stray writes, in-place additions, wraps,
// clears and length changes, every read, and every reader's weighted taps, must be the same to
// the bit. The counting line's storage is poisoned with NaN after each resize, so a slot read
// before it was written shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "quillcore4/blocks/qc4_delay_line.h"
#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/blocks/qc4_stamped_delay_line.h"

namespace {

using qc4::DelayLine;
using qc4::StampedDelayLine;

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The line under test and its reference, driven together.
class Twin {
public:
    void Resize(size_t n) {
        line.Resize(n);
        reference.Resize(n);
        const float poison = std::numeric_limits<float>::quiet_NaN();
        for (size_t i = 0; i < line.Size(); ++i) line.Samples()[i] = poison;
    }
    void Write(uint64_t i, float v) {
        line.Write(i, v);
        reference.Write(i, v);
    }
    // What a delay does after writing a slot: adds to it in place.
    void AddToWritten(uint64_t i, float v) {
        line.Samples()[i & line.mask] += v;
        reference.samples[i & reference.mask] += v;
    }
    void Clear() {
        line.Clear();
        reference.Clear();
    }
    // Every slot, and two running counters past the end, read the same.
    void ExpectSameEverywhere(const char* when) const {
        ASSERT_EQ(line.Size(), reference.Size()) << when;
        for (uint64_t i = 0; i < line.Size() + 2; ++i)
            ASSERT_EQ(Bits(line.Read(i)), Bits(reference.Read(i))) << when << ", slot " << i;
    }
    // Readers at delays across the whole line weigh the same taps the reference holds.
    template <class Reader>
    void ExpectReadersAgree(uint64_t writePosition, const char* when) const {
        Reader r(&line);
        r.minimumDelay = 1.0f;
        const float delays[] = {1.0f, 2.25f, 7.5f, 100.125f, float(line.Size()) * 0.5f + 0.375f,
                                float(line.Size()) - 2.5f};
        for (float d : delays) {
            r.BeginBlock(d, d + 3.0f, writePosition, 16, 1.0f);
            for (int s = 0; s < 16; ++s) {
                float want = r.Coefficient(0) * reference.Read(r.Tap(0));
                for (size_t k = 1; k < Reader::kTaps; ++k) want += r.Coefficient(k) * reference.Read(r.Tap(k));
                ASSERT_EQ(Bits(r.ReadSample()), Bits(want)) << when << ", delay " << d << ", sample " << s;
            }
        }
    }

    DelayLine line;
    StampedDelayLine reference;
};

float Value(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 22);
}

TEST(DelayLineTwin, ScriptedRunsReadExactlyAsTheStampedLine) {
    // Each step: how many samples the writer runs (with a feedback write a block back after each
    // when feedbackBlock is set), then what happens to the line.
    enum class Then { Nothing, Clear, StrayWrite, Resize };
    struct Step {
        const char* what;
        size_t samples;
        size_t feedbackBlock;   // 0: none; else the feedback write's distance behind the writer
        bool addInPlace;
        Then then;
        size_t newLength;
    };
    const Step steps[] = {
        {"fresh line, part of a run", 100, 0, false, Then::Nothing, 0},
        {"run with in-place additions past the end", 1000, 0, true, Then::Nothing, 0},
        {"wrapped several times", 3000, 0, false, Then::Clear, 0},
        {"feedback a block back right after a clear", 40, 32, false, Then::Nothing, 0},
        {"feedback run on", 500, 32, false, Then::Clear, 0},
        {"longest feedback block after a clear", 300, 256, false, Then::Clear, 0},
        {"short run, then a stray write ahead", 10, 0, false, Then::StrayWrite, 0},
        {"run after the stray write", 700, 1, true, Then::Resize, 4096},
        {"longer line, partly written", 1500, 17, false, Then::Clear, 0},
        {"cleared longer line, refilled past a wrap", 5000, 0, false, Then::Resize, 8},
        {"shortest line, feedback longer than it", 50, 256, false, Then::Clear, 0},
        {"shortest line after a clear", 3, 0, false, Then::Resize, 1024},
        {"nothing written before a clear", 0, 0, false, Then::Clear, 0},
        {"stray write into an empty line", 0, 0, false, Then::StrayWrite, 0},
        {"run after it", 600, 0, false, Then::Nothing, 0},
    };
    Twin twin;
    twin.Resize(1024);
    uint32_t seed = 2024;
    uint64_t w = 777;   // the writer's running counter; never reset, as a delay's is not
    for (const Step& s : steps) {
        for (size_t i = 0; i < s.samples; ++i, ++w) {
            twin.Write(w, Value(seed));
            if (s.addInPlace) twin.AddToWritten(w, Value(seed));
            if (s.feedbackBlock) {
                const uint64_t slot = w - s.feedbackBlock;
                twin.Write(slot, twin.line.Read(slot) + Value(seed));
            }
        }
        twin.ExpectSameEverywhere(s.what);
        twin.ExpectReadersAgree<qc4::Lagrange4Interpolator>(w, s.what);
        twin.ExpectReadersAgree<qc4::Lagrange2Interpolator>(w, s.what);
        switch (s.then) {
            case Then::Nothing: break;
            case Then::Clear: twin.Clear(); break;
            case Then::StrayWrite: twin.Write(w + twin.line.Size() / 2, Value(seed)); break;
            case Then::Resize: twin.Resize(s.newLength); break;
        }
        twin.ExpectSameEverywhere(s.what);
    }
}

TEST(DelayLineTwin, OnlyTheSlotsWrittenSinceTheLastClearAreTouchedAndAFullLineSaysSo) {
    DelayLine line;
    line.Resize(4096);
    EXPECT_EQ(line.Bytes(), 4096 * sizeof(float));
    EXPECT_EQ(line.SpanLength(), 0u);
    const float poison = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 0; i < line.Size(); ++i) line.Samples()[i] = poison;
    for (uint64_t w = 1000; w < 1100; ++w) line.Write(w, 1.0f);
    // The run and the zeroed lead before it; the rest of the storage is left as it was.
    EXPECT_EQ(line.SpanBegin(), 1000u - DelayLine::kZeroedLead);
    EXPECT_EQ(line.SpanLength(), DelayLine::kZeroedLead + 100);
    EXPECT_TRUE(std::isnan(line.Samples()[1000 - DelayLine::kZeroedLead - 1]));
    EXPECT_TRUE(std::isnan(line.Samples()[1100]));
    EXPECT_FALSE(line.Full());
    for (uint64_t w = 1100; w < 1000 + 4096 - DelayLine::kZeroedLead; ++w) line.Write(w, 2.0f);
    EXPECT_TRUE(line.Full());
    line.Clear();
    EXPECT_FALSE(line.Full());
    EXPECT_EQ(line.Read(1050), 0.0f);
}

}  // namespace
