// The six body tables, the modal resonator bank and the two-channel filter module on it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/filters/ulvex_filter.h"
#include "quillcore4/filters/qc4_modal_bodies.h"
#include "quillcore4/filters/qc4_ulvex_filter.h"
#include "support/catalogue_patch.h"
#include "support/module_sweep.h"

namespace {

using namespace qc4::modal;
using Quorvelander::Module;

constexpr double kPi = 3.14159265358979323846;

// Relative difference.
double Rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// x rounded to three significant digits.
double ThreeDigits(double x) {
    // The power of ten of the third significant digit. For x = 0.0248 the logarithm is about -1.6,
    // its floor -2, so e is -4 and the scale 0.0001; x / s is then 248, rounded as a whole number
    // and scaled back. x must not be 0, whose logarithm is minus infinity.
    const double e = std::floor(std::log10(std::fabs(x))) - 2.0;
    const double s = std::pow(10.0, e);
    return std::round(x / s) * s;
}

// ---- Ratios ----

struct RatioCase {
    // Used directly as the first index into the ratio tables.
    Body body;
    std::vector<double> head;   // the given leading ratios
    double last;                // the 71st, 0 when not given
};

// The given figures are held against the oscillator's table; the filter's leading ratios need only
// equal that table exactly, which ties both to the same figures.
TEST(ModalBodies, RatiosMeetTheGivenRowsToTheirDigits) {
    // The string has no row here: its ratios are whole numbers and are checked exactly further
    // down.
    const std::vector<RatioCase> cases = {
        {kRectangularMembrane, {1, 1.45439, 1.69846, 1.99348, 2, 2.42048, 2.4548, 2.56441, 2.67231, 2.90877, 3, 3.14991,
                                3.22859, 3.39691, 3.4062, 3.43609, 3.6603, 3.74315, 3.86626, 3.98697, 4},
         7.27193},
        {kCircularMembrane, {1, 1.59334, 2.13555, 2.29542, 2.65307, 2.9173, 3.15547, 3.50015, 3.59848, 3.64745, 4.05893,
                             4.13174, 4.23044, 4.60104, 4.83188, 4.90328, 5.13077, 5.41212, 5.5404, 5.65084, 5.97654},
         11.7228},
        {kRectangularPlate, {1, 2.11524, 2.88476, 3.97398, 4, 5.85874, 6.02602, 6.57621, 7.14126, 8.46097, 9, 9.92193,
                             10.4238, 11.539, 11.6022, 11.8067, 13.3978, 14.0112, 14.948, 15.8959, 16},
         52.881},
        {kFreeBar, {1, 2.75644, 5.4044, 8.93311, 13.3445, 18.6382, 24.8142, 31.8724, 39.813, 48.6358, 58.3409, 68.9283,
                    80.398, 92.7499, 105.984, 120.101, 135.1, 150.98, 167.744, 185.389, 203.917},
         2255.22},
        {kTunedBar, {1, 3.96035, 10.6693, 19.1707, 27.0048, 37.2757, 49.6274, 63.7436, 79.6244, 97.2697, 116.68,
                     137.854, 160.793, 185.496, 211.964, 240.197, 270.194, 301.955, 335.481, 370.772, 407.827},
         4510.36},
    };
    const auto& osc = OscillatorTables();
    const auto& fil = FilterTables();
    for (const RatioCase& c : cases) {
        for (size_t i = 0; i < c.head.size(); ++i) {
            // Six significant digits as given.
            EXPECT_LT(Rel(osc.ratio[c.body][i], c.head[i]), 1.5e-5) << "body " << c.body << " mode " << i;
            EXPECT_EQ(fil.ratio[c.body][i], osc.ratio[c.body][i]) << "body " << c.body << " mode " << i;
        }
        // The tail of the tuned bar is twice the free bar's, within 0.01 %.
        EXPECT_LT(Rel(osc.ratio[c.body][70], c.last), 1e-4) << "body " << c.body;
        // Ratios must not fall from one mode to the next, though equal neighbours pass.
        for (size_t i = 1; i < kBankModes; ++i) EXPECT_GE(osc.ratio[c.body][i], osc.ratio[c.body][i - 1]);
    }
    for (size_t i = 0; i < kBankModes; ++i) EXPECT_EQ(osc.ratio[kString][i], float(i + 1));
    // The first five modes of the tuned bar go their own way: the fifth is 27.0048, while twice
    // the free bar's is 26.689. From the sixth on the two agree, 37.2757 against 2 x 18.6382 =
    // 37.2764.
    for (size_t i = 5; i < kBankModes; ++i)
        EXPECT_LT(Rel(osc.ratio[kTunedBar][i], 2.0 * osc.ratio[kFreeBar][i]), 1e-4) << i;
}

// The ratios are the physics they claim, independent of how the tables were written down.
TEST(ModalBodies, RatiosAreTheModesOfTheirBodies) {
    const auto& t = OscillatorTables();
    // The first zero of J_0, which belongs to the drum's fundamental at ratio 1. The second ratio
    // gives 1.59334 x 2.404826 = 3.83171, the first zero of J_1.
    const double j01 = 2.404825557695773;
    for (size_t i = 0; i < kBankModes; ++i) {
        // Plate = membrane squared.
        EXPECT_LT(Rel(t.ratio[kRectangularPlate][i], double(t.ratio[kRectangularMembrane][i]) * t.ratio[kRectangularMembrane][i]), 1e-6);
        // A circular mode's ratio times j01 is a zero of some J_m with m below 25.
        const double z = t.ratio[kCircularMembrane][i] * j01;
        // No J_m of a real argument exceeds 1 in size, so 1 is a neutral start for the minimum.
        double nearest = 1.0;
        for (int m = 0; m < 25; ++m) nearest = std::min(nearest, std::fabs(std::cyl_bessel_j(double(m), z)));
        EXPECT_LT(nearest, 2e-5) << "circular mode " << i << " at " << z;
        // A free bar's root satisfies cos b cosh b = 1 (from the 22nd mode, where the formula rules).
        if (i >= kFilterColumns) {
            // A bar's frequency grows with the square of its root b, hence the square root; 4.73
            // is the first root. Ratio 2.75644, for example, leads to the second root, 7.853.
            const double b = 4.73 * std::sqrt(double(t.ratio[kFreeBar][i]));
            // The equation is divided by cosh b before it is compared. At the 71st mode b is about
            // 225 and cosh b so large that the tiniest error in the root would swamp the undivided
            // form.
            EXPECT_LT(std::fabs(std::cos(b) - 1.0 / std::cosh(b)), 1e-4) << "bar mode " << i;
        }
        // A membrane mode is sqrt((m^2 + 1.69 n^2) / 2.69) for whole m, n.
        const double s = double(t.ratio[kRectangularMembrane][i]) * t.ratio[kRectangularMembrane][i] * 2.69;
        bool found = false;
        for (int n = 1; n <= 8 && !found; ++n) {
            // With n fixed, what remains must be the square of a whole m of at least 1; the bound
            // of 0.5 shuts out m = 0. Ratio 1.45439 gives s = 5.69, and n = 1 leaves 4, so m = 2.
            const double m2 = s - 1.69 * n * n;
            if (m2 >= 0.5 && std::fabs(std::sqrt(m2) - std::round(std::sqrt(m2))) < 1e-3) found = true;
        }
        EXPECT_TRUE(found) << "membrane mode " << i;
    }
}

// ---- Amplitudes ----

TEST(ModalBodies, OscillatorStringRowsMeetTheGivenValues) {
    const auto& t = OscillatorTables();
    // Row 31 is position 31 / 126 = 0.246, where the first mode has 0.5 sin(0.246 pi) = 0.349. The
    // fourth mode is close to a node there, which is why its figure is so small.
    const double row31[] = {0.349, 0.499, 0.366, 0.0248, 0.329, 0.495};
    for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ThreeDigits(t.amplitude[kString][31][i]), row31[i]) << i;
    const double row0[] = {0.0314, 0.0626, 0.0935, 0.124};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(t.amplitude[kString][0][i], row0[i], 0.0006 * row0[i]) << i;
    EXPECT_DOUBLE_EQ(ThreeDigits(t.amplitude[kString][0][70]), 0.00696);
    // Row 63 is 63 / 126, the middle of the string. Modes with an even number have a node there
    // and get the floor instead of 0; as i counts from 0, those are the odd i.
    for (size_t i = 0; i < kBankModes; ++i) {
        EXPECT_EQ(t.amplitude[kString][63][i], i % 2 == 0 ? 0.5f : kAmplitudeFloor) << i;
        // The lower modes follow 0.5 |sin(k pi x)|, x = max(p / 126, 0.02).
        if (i < 4)
            for (size_t row = 0; row < kRows; ++row) {
                // Rows 1 and 2 would be at 0.008 and 0.016, so the lower limit of 0.02 puts them
                // at the same position as row 0. Row 3, at 0.024, is the first to move.
                const double x = std::max(double(row) / 126.0, 0.02);
                EXPECT_NEAR(t.amplitude[kString][row][i], 0.5 * std::fabs(std::sin((i + 1) * kPi * x)), 0.003);
            }
    }
}

TEST(ModalBodies, TableShapesAndRelationsBetweenBodies) {
    const auto& osc = OscillatorTables();
    const auto& fil = FilterTables();
    for (size_t b = 0; b < kBodies; ++b) {
        // The free bar's oscillator amplitudes are the string's times the square root of 2, so its
        // ceiling is 0.5 x 1.4142 = 0.7071.
        const float top = (b == kFreeBar) ? 0.70710677f : 0.5f;
        for (size_t row = 0; row < kRows; ++row)
            for (size_t i = 0; i < kBankModes; ++i) {
                const float a = osc.amplitude[b][row][i];
                ASSERT_GE(a, kAmplitudeFloor) << b << " " << row << " " << i;
                ASSERT_LE(a, top * 1.000001f) << b << " " << row << " " << i;
                if (row <= 2) ASSERT_EQ(a, osc.amplitude[b][0][i]) << "oscillator rows 0-2 equal";
            }
        for (size_t row = 0; row < kRows; ++row)
            for (size_t i = 0; i < kFilterColumns; ++i) {
                ASSERT_GE(fil.amplitude[b][row][i], kAmplitudeFloor);
                if (row <= 1) ASSERT_EQ(fil.amplitude[b][row][i], fil.amplitude[b][0][i]) << "filter rows 0-1 equal";
            }
    }
    for (size_t row = 0; row < kRows; ++row) {
        for (size_t i = 0; i < kBankModes; ++i) {
            EXPECT_EQ(osc.amplitude[kTunedBar][row][i], osc.amplitude[kString][row][i]);
            // Compared exactly, so the table has to hold this very single-precision product.
            EXPECT_EQ(osc.amplitude[kFreeBar][row][i], osc.amplitude[kString][row][i] * 1.4142135f);
        }
        // Here the filter's tables differ from the oscillator's: its two bars share one set of
        // amplitudes, while in the oscillator they are a factor of 1.4142 apart.
        for (size_t i = 0; i < kFilterColumns; ++i)
            EXPECT_EQ(fil.amplitude[kFreeBar][row][i], fil.amplitude[kTunedBar][row][i]);
    }
    // The filter's telling rows.
    for (size_t i = 0; i < kFilterColumns; ++i) {
        EXPECT_EQ(fil.amplitude[kString][63][i], i % 2 == 0 ? 0.5f : 0.00001f) << i;
        // Both the peak and the floor carry the bar's factor: 0.5 and 0.00001 times 1.41421.
        EXPECT_NEAR(fil.amplitude[kFreeBar][63][i], i % 2 == 0 ? 0.7071068 : 0.0000141421, 1e-7) << i;
    }
    // At the centre of a drum only the modes without nodal diameters sound.
    size_t sounding = 0;
    // At the centre J_m is 0 for every m but 0, so only modes on zeros of J_0 sound. J_0 has nine
    // zeros up to the last ratio's 11.7228 x 2.4048 = 28.19, well inside the loose bounds below.
    for (size_t i = 0; i < kBankModes; ++i)
        if (osc.amplitude[kCircularMembrane][63][i] > 0.001f) ++sounding;
    EXPECT_GT(sounding, 3u);
    EXPECT_LT(sounding, 20u);
}

// ---- The bank ----

struct Bank {
    qc4::UlvexFilter bank{44100.0f};
    qc4::OutputBuffer source;
    Bank() { bank.input.ReadFrom(&source); }
    // Feeds the bank blocks of n samples and returns all its output end to end. x is given a
    // sample index that runs on across the blocks but starts at 0 again with each call, whereas
    // the bank keeps its knobs and its state from call to call.
    std::vector<float> Run(size_t blocks, size_t n, const std::function<float(size_t)>& x) {
        std::vector<float> y;
        size_t t = 0;
        for (size_t b = 0; b < blocks; ++b) {
            float* s = source.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) s[i] = x(t++);
            bank.Process(n);
            const float* o = bank.output.Last()->samples;
            // Copied out before the next block is processed, so that each block's samples are
            // kept.
            y.insert(y.end(), o, o + n);
        }
        return y;
    }
};

TEST(ModalBank, NormalizedAmplitudesSumToTheTargetEverywhere) {
    Bank b;
    for (float object : {0.0f, 1.3f, 6.0f, 7.0f, 9.9f, 10.0f})
        for (float position : {0.0f, 2.5f, 5.0f, 5.8f, 10.0f, 13.7f, 20.0f}) {
            b.bank.inObject.value = object;
            b.bank.inPosition.value = position;
            for (float tilt : {0.0f, 5.0f}) {
                b.bank.inTilt.value = tilt;
                // Silence will do: the amplitudes come from the knobs, and one block is enough to
                // work them out.
                b.Run(1, 16, [](size_t) { return 0.0f; });
                // Summed in double precision, so that the adding itself does not use up the
                // tolerance of 4e-6.
                double sum = 0.0;
                for (float a : b.bank.amplitude) sum += a;
                EXPECT_NEAR(sum, 4.553719, 4e-6) << object << " " << position << " " << tilt;
            }
        }
}

struct ObjectCase {
    float knob;
    Body lower;
    Body upper;
    // The share of the upper body's ratio in the mix. The string sits at knob 6 and the free bar
    // at 8, so 7 is halfway, and 0.5 squared gives 0.25. Knob 5, halfway from the plate to the
    // string, keeps its plain 0.5.
    float weight;
};

TEST(ModalBank, ResonatorKnobPicksAndMorphsBodies) {
    const auto& t = FilterTables();
    const std::vector<ObjectCase> cases = {
        {6.0f, kString, kString, 0.0f},
        {7.0f, kString, kFreeBar, 0.25f},   // out of the string the weight is squared
        {8.0f, kFreeBar, kFreeBar, 0.0f},
        {5.0f, kRectangularPlate, kString, 0.5f},
        {3.0f, kCircularMembrane, kRectangularPlate, 0.5f},
        {10.0f, kTunedBar, kTunedBar, 0.0f},   // never reads past the last body
        {12.0f, kTunedBar, kTunedBar, 0.0f},
    };
    Bank b;
    for (const ObjectCase& c : cases) {
        b.bank.inObject.value = c.knob;
        b.Run(1, 8, [](size_t) { return 0.0f; });
        // The comparison is mode by mode, so two bodies are blended by rank and not by nearest
        // frequency.
        for (size_t i = 0; i < 17; ++i)
            EXPECT_FLOAT_EQ(b.bank.ratio[i], (1.0f - c.weight) * t.ratio[c.lower][i] + c.weight * t.ratio[c.upper][i])
                << "knob " << c.knob << " mode " << i;
    }
}

TEST(ModalBank, PositionsMirrorAboutTheMiddle) {
    Bank a, b;
    for (float p : {0.0f, 1.7f, 4.2f, 7.3f}) {
        a.bank.inPosition.value = p;
        // The knob runs from 0 to 20 with the middle at 10, so 1.7 has its mirror image at 18.3.
        b.bank.inPosition.value = 20.0f - p;
        a.Run(1, 8, [](size_t) { return 0.0f; });
        b.Run(1, 8, [](size_t) { return 0.0f; });
        // p and 1 - p differ by a rounding in single precision.
        for (size_t i = 0; i < 17; ++i) EXPECT_NEAR(a.bank.amplitude[i], b.bank.amplitude[i], 1e-6f) << p << " " << i;
    }
}

TEST(ModalBank, ModesAboveTheLimitAreHeldThere) {
    struct Case {
        float rate;
        float pitch;
        float limitHz;
    };
    // At 44100 Hz the string's first mode stays at 16744 Hz and the second, at 33488 Hz, is held
    // at 20000. At 32000 Hz even the first is above the limit and is held at 14400.
    for (const Case& c : {Case{44100.0f, 6.0f, 20000.0f}, Case{32000.0f, 6.0f, 14400.0f}}) {
        qc4::UlvexFilter bank(c.rate);
        bank.inPitch.value = c.pitch;   // 16744 Hz
        bank.inObject.value = 6.0f;
        bank.Process(8);
        const float f0 = 261.62558f * std::exp2(c.pitch);
        for (size_t i = 0; i < 17; ++i) {
            const float want = std::min(f0 * bank.ratio[i], c.limitHz);
            // g is the tangent of pi f / rate, so the arctangent turns it back into the frequency
            // the mode really has.
            EXPECT_NEAR(std::atan(bank.modes[i].g) * c.rate / float(kPi), want, want * 1e-4) << c.rate << " " << i;
        }
    }
}

TEST(ModalBank, ABlockAfterResetFadesIn) {
    Bank b;
    b.Run(4, 32, [](size_t t) { return float(std::sin(0.05 * double(t))); });
    // The control for the check after the reset: without one, the first sample of a block is not
    // 0.
    const std::vector<float> running = b.Run(1, 32, [](size_t) { return 1.0f; });
    EXPECT_NE(running[0], 0.0f);
    b.bank.Reset();
    const std::vector<float> after = b.Run(1, 32, [](size_t) { return 1.0f; });
    EXPECT_EQ(after[0], 0.0f) << "every mode starts at amplitude 0";
    EXPECT_NE(after[31], 0.0f);
}

TEST(ModalBank, HardDriveSaturatesSoftlyInsideTheModes) {
    auto peak = [](float level) {
        Bank b;
        b.bank.inPitch.value = 0.0f;
        // 1.59334 is the second ratio of the circular membrane.
        const double w = 2.0 * kPi * 261.62558 * 1.59334 / 44100.0;   // on a resonance
        // 25600 samples, more than half a second, give the resonance time to build up.
        std::vector<float> y = b.Run(400, 64, [&](size_t t) { return level * float(std::sin(w * double(t))); });
        float p = 0.0f;
        for (float v : y) {
            EXPECT_TRUE(std::isfinite(v));
            p = std::max(p, std::fabs(v));
        }
        for (const auto& m : b.bank.modes) EXPECT_LE(std::fabs(m.s1), 40.0f) << "the limited value enters the state";
        return p;
    };
    const float p1 = peak(1000.0f), p2 = peak(2000.0f);
    // A linear bank would give exactly twice the peak; the limiter must keep it below 1.5 times.
    EXPECT_LT(p2, 2.0f * p1 * 0.75f) << "doubling a hard drive must not double the output";
}

// ---- The module ----

using FilterPatch = testsupport::CataloguePatch;

TEST_F(FilterPatch, NewFilterKnobsAndFormerNames) {
    Module* m = Create("UlvexFilter2ChV2");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetInputValue("inCutoff"), 1.0f);
    // The value a new module starts with, 1, is not the knob's default, 0.
    EXPECT_EQ(m->FindCVInput("inCutoff")->defaultValue, 0.0f);
    EXPECT_EQ(m->GetInputValue("inResonator"), 6.0f);
    EXPECT_EQ(m->GetInputValue("inQ"), 5.0f);
    EXPECT_EQ(m->UpdateIOName("inAudio"), "inAudio1");
    EXPECT_EQ(m->UpdateIOName("outAudio"), "outAudio1");
    auto* f = static_cast<QuorvelanderModules::UlvexFilter*>(m);
    EXPECT_EQ(f->dsp().channels[0].inDamping.value, -5.0f);
    EXPECT_EQ(Create("UlvexFilter2Ch")->GetTypeVersion(), 1u);
}

TEST_F(FilterPatch, ResonatorSevenSitsAQuarterTowardsTheBar) {
    Module* m = Create("UlvexFilter2ChV2");
    state->InsertModule(m);
    m->SetInputValue("inResonator", 7.0f);
    Run(2);
    // The second channel is looked at, to show that the one knob reaches it too.
    const auto& ch = static_cast<QuorvelanderModules::UlvexFilter*>(m)->dsp().channels[1];
    const auto& t = FilterTables();
    // The string's ratios are i + 1. The second mode, for example, lands at 0.75 x 2 + 0.25 x
    // 2.75644 = 2.18911.
    for (size_t i = 0; i < 17; ++i)
        EXPECT_FLOAT_EQ(ch.ratio[i], 0.75f * float(i + 1) + 0.25f * t.ratio[kFreeBar][i]) << i;
}

// A source module with two audio outputs for the filter's inputs.
struct TwoWires : qc4::ModuleBase {
    explicit TwoWires(float r) : ModuleBase(r) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (auto& o : out) {
            float* y = o.BeginWrite(n);
            // Both outputs carry the same sine in phase, so a difference between the filter's
            // outputs can only come from how its inputs are fed. t moves on only once both are
            // written.
            for (size_t i = 0; i < n; ++i) y[i] = float(std::sin(0.03 * double(t + i)));
        }
        t += n;
    }
    qc4::OutputBuffer out[2];
    uint64_t t = 0;
};
struct TwoWiresModule : Quorvelander::ModuleWrapper<TwoWires> {
    using ModuleWrapper::ModuleWrapper;
    // The array's outputs are numbered from 1: outAudio1 and outAudio2, the names the test
    // connects.
    void FillIO() override { DeclareAudioOutputArray(dsp_.out, "outAudio"); }
};

TEST_F(FilterPatch, OneConnectedInputFeedsOnlyWhatTheMonoRuleSays) {
    struct Case {
        bool first;
        bool second;
    };
    // Each case gets a source and a filter of its own, so no ringing is carried over from the case
    // before.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        Module* src = Quorvelander::CreateModuleVoice<TwoWiresModule>(state, nullptr);
        modules.push_back(src);
        state->InsertModule(src);
        Module* m = Create("UlvexFilter2ChV2");
        state->InsertModule(m);
        if (c.first) state->Connect(src, "outAudio1", m, "inAudio1", 0);
        if (c.second) state->Connect(src, "outAudio2", m, "inAudio2", 0);
        double energy1 = 0.0, energy2 = 0.0;
        bool same = true;
        for (int b = 0; b < 200; ++b) {
            Run(1);
            const float* y1 = m->FindAudioOutput("outAudio1")->buffer->Last()->samples;
            const float* y2 = m->FindAudioOutput("outAudio2")->buffer->Last()->samples;
            for (size_t i = 0; i < 22; ++i) {
                energy1 += y1[i] * y1[i];
                energy2 += y2[i] * y2[i];
                // Stays true only if the two outputs agree exactly in all 200 blocks of 22
                // samples.
                same = same && y1[i] == y2[i];
            }
        }
        if (c.first) {
            EXPECT_TRUE(same) << "only inAudio1: both outputs carry it";
            EXPECT_GT(energy1, 1.0);
        } else {
            EXPECT_LT(energy1, 1e-6) << "outAudio1 answers silence";
            EXPECT_GT(energy2, 1.0);
        }
    }
}

// ---- Sweeps ----

TEST(ModalSweep, FilterStaysFiniteAndBoundedUnderEveryInput) {
    // The gains are 2 to their knob plus modulation, so full-depth modulation of +-10 V on a knob at
    // its top (log2 10) gives 2^13.3 on the way in and again on the way out. The band-pass modes
    // are limited at 10 inside their loops, the low-pass fundamental follows its input (with at
    // most twice that from its resonance), and the normalised amplitudes add up to 4.553719.
    const float gain = std::exp2(3.321928f + 10.0f);
    testsupport::SweepBounds bounds;
    // About 9.5e9: each gain is 10240, and the two multiply. So wide a bound catches a runaway,
    // not a wrong level.
    bounds.audio = 10.0f * gain * 2.0f * 4.553719f * gain;
    for (const char* type : {"UlvexFilter2Ch", "UlvexFilter2ChV2"})
        for (const auto& r : testsupport::SweepRates()) {
            const testsupport::SweepResult res = testsupport::SweepModule(type, r.rate, r.block, 10.0f, bounds);
            EXPECT_EQ(res.failure, "") << type;
            // Without this a filter that stayed silent would meet every bound.
            EXPECT_GT(res.peakAudio, 0.1f) << type << " at " << r.rate;
        }
}

}  // namespace
