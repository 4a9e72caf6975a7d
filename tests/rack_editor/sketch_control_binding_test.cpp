// What a definition-made control binds to: knob ranges, defaults, tapers and amount slots by input
// kind (unbounded ranges widened around the value), LED modes, levels, buttons, texts, drop-downs
// and the direction of jack links.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "binding_probe_module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/sketch_control_binding.h"

namespace QuorvelanderGUI {
namespace {

using test::BindingProbeModule;
using test::MakeBindingProbe;
using test::ModuleHandle;

// Each test gets its own state and a probe module made from it, so a value stored by one test does
// not reach the next. Rows inside one test do share the probe.
class SketchControlBindingTest : public ::testing::Test {
protected:
    SketchControlBindingTest() : state(new Quorvelander::SynthState(48000.0f, 32, false)), probe(MakeBindingProbe(*state)) {}
    ~SketchControlBindingTest() override {
        // Members are destroyed after this body has run, so the probe has to be reset by hand
        // here. Left to its own destructor it would go after the state it was made from had been
        // released.
        probe.reset();
        state->Release();
    }
    Quorvelander::Module& Probe() { return *probe; }

    Quorvelander::SynthState* state;
    ModuleHandle probe;
};

// One row of the knob table: the entry's link and mod, the value to store first, and the binding
// expected from them.
struct KnobCase {
    const char* name;
    const char* link;
    // Counted from 1, with 0 standing for the input's own value or gain. The expected amountIndex
    // counts from 0, so mod 2 goes with index 1, and -1 means that no amount is bound.
    int mod;
    float value;   // written to the bound value before binding (NaN: left alone)
    KnobTarget target;
    int amountIndex;
    double min;
    double max;
    bool hasDefault;
    // Compared only when hasDefault is true; the rows without a default put 0 here.
    double defaultValue;
    // In the rows below 0 goes with linear, 1 with square, 5 with s-curve and 6 with bipolar.
    int taper;
};

// The first six rows spell out the widening rule for an unbounded input. Values from -5 to 5 keep
// [-5, 5]; above 5 the range is 0 up to the larger of 10 and the value, so 12 gives [0, 12]; below
// -5 it is mirrored, so -7 gives [-10, 0].
TEST_F(SketchControlBindingTest, KnobRangesDefaultsAndTapersFollowTheInputKind) {
    const float keep = std::numeric_limits<float>::quiet_NaN();
    // The rows run in order on one probe and stored values stay. The audio gain row that stores
    // nothing must therefore come before the one that stores 6, which would widen its range to [0,
    // 10].
    const std::vector<KnobCase> cases = {
        {"unbounded input at 7.5 widens up", "inPlain", 0, 7.5f, KnobTarget::kInputValue, -1, 0, 10, false, 0, 0},
        {"unbounded input at 12 widens to the value", "inPlain", 0, 12.0f, KnobTarget::kInputValue, -1, 0, 12, false, 0, 0},
        {"unbounded input at -12 widens down", "inPlain", 0, -12.0f, KnobTarget::kInputValue, -1, -12, 0, false, 0, 0},
        {"unbounded input at -7 widens down to -10", "inPlain", 0, -7.0f, KnobTarget::kInputValue, -1, -10, 0, false, 0, 0},
        {"unbounded input at 3 keeps [-5, 5]", "inPlain", 0, 3.0f, KnobTarget::kInputValue, -1, -5, 5, false, 0, 0},
        {"unbounded input at 5 keeps [-5, 5]", "inPlain", 0, 5.0f, KnobTarget::kInputValue, -1, -5, 5, false, 0, 0},
        {"bounded linear input with its default", "inLinear", 0, 7.5f, KnobTarget::kInputValue, -1, 0, 10, true, 2, 0},
        {"a bounded range is never widened", "inLinear", 0, 30.0f, KnobTarget::kInputValue, -1, 0, 10, true, 2, 0},
        {"quadratic kind: square taper", "inQuadratic", 0, keep, KnobTarget::kInputValue, -1, -5, 5, false, 0, 1},
        {"s-curve kind: s-curve taper; a default outside the range is dropped", "inSCurve", 0, keep,
         KnobTarget::kInputValue, -1, 0, 10, false, 0, 5},
        {"list input with one value: linear on the input's range", "inSingleList", 0, 4.0f, KnobTarget::kInputValue,
         -1, -5, 5, false, 0, 0},
        {"mod 2 on kind 4: amount 1, [-5, 5], default 0, linear", "inVelocity", 2, keep,
         KnobTarget::kModulationAmount, 1, -5, 5, true, 0, 0},
        {"mod 1 on kind 2: amount 0, [0, 5], no default", "inDynamics", 1, 2.0f, KnobTarget::kModulationAmount, 0, 0,
         5, false, 0, 0},
        {"mod 4 on kind 3: bipolar taper", "inAmount", 4, keep, KnobTarget::kModulationAmount, 3, -5, 5, true, 0, 6},
        {"mod 1 on kind 5: bipolar taper", "inLinear", 1, keep, KnobTarget::kModulationAmount, 0, -5, 5, true, 0, 6},
        {"an amount beyond the range widens like an unbounded input", "inQuadratic", 3, 8.0f,
         KnobTarget::kModulationAmount, 2, 0, 10, true, 0, 6},
        {"audio input gain: [0, 5], square taper, no default", "inAudio", 0, keep, KnobTarget::kAudioInputGain, -1, 0,
         5, false, 0, 1},
        {"an audio gain above 5 widens", "inAudio", 0, 6.0f, KnobTarget::kAudioInputGain, -1, 0, 10, false, 0, 1},
        {"a link the module lacks", "inNothing", 0, keep, KnobTarget::kNone, -1, -5, 5, false, 0, 0},
        {"a CV output is no knob target", "outCV", 0, keep, KnobTarget::kNone, -1, -5, 5, false, 0, 0},
    };
    for (const KnobCase& c : cases) {
        SCOPED_TRACE(c.name);
        // NaN compares unequal even to itself, so the marker for "store nothing" has to be found
        // with isnan. Both rows that expect kNone carry it, so no word is asked for where there is
        // none to bind.
        if (!std::isnan(c.value)) {
            // The store must go to the same word the resolver will look at, be it amount, gain or
            // input value. Otherwise the range would be worked out from an untouched value.
            Quorvelander::ModuleWord target;
            if (c.target == KnobTarget::kModulationAmount)
                target = Probe().EditCVInputModAmount(c.link, static_cast<size_t>(c.mod - 1));
            else if (c.target == KnobTarget::kAudioInputGain)
                target = Probe().EditAudioInputGain(c.link);
            else
                target = Probe().EditCVInputValue(c.link);
            // Fatal on purpose: without a word there is nothing to store into, and the rows after
            // it would start from the wrong values.
            ASSERT_TRUE(target);
            target.Store(c.value);
        }
        // Resolved after the store, because the range of an unbounded input depends on the value
        // it holds at this moment.
        const KnobBinding binding = ResolveKnobBinding(Probe(), c.link, c.mod);
        EXPECT_EQ(binding.target, c.target);
        EXPECT_EQ(binding.amountIndex, c.amountIndex);
        // This holds for inSingleList too: a list of one value offers nothing to step through, so
        // it is treated as a linear knob.
        EXPECT_FALSE(binding.isValueList);
        EXPECT_DOUBLE_EQ(binding.min, c.min);
        EXPECT_DOUBLE_EQ(binding.max, c.max);
        EXPECT_EQ(binding.hasDefault, c.hasDefault);
        if (c.hasDefault)
            EXPECT_DOUBLE_EQ(binding.defaultValue, c.defaultValue);
        EXPECT_EQ(binding.taper, c.taper);
        // The word is set exactly when a target was found, so a caller may test either one.
        EXPECT_EQ(!binding.value, c.target == KnobTarget::kNone);
    }
}

// The resolver takes mod counted from 1 while the module's amount calls count from 0, so mod 2
// must match amount 1. The writable word is compared through its View() with what the Read calls
// return.
TEST_F(SketchControlBindingTest, KnobsBindTheValueTheEngineReads) {
    EXPECT_EQ(ResolveKnobBinding(Probe(), "inLinear", 0).value.View(), Probe().ReadCVInputValue("inLinear"));
    EXPECT_EQ(ResolveKnobBinding(Probe(), "inVelocity", 2).value.View(), Probe().ReadCVInputModAmount("inVelocity", 1));
    EXPECT_EQ(ResolveKnobBinding(Probe(), "inAudio", 0).value.View(), Probe().ReadAudioInputGain("inAudio"));
}

// Amount knobs bring their own steps and bubble. The fine division is ten times the normal one for
// inVelocity and inDynamics, and a hundred times for the two inputs whose amounts have the bipolar
// taper; those two also get a longer drag.
TEST_F(SketchControlBindingTest, AmountKnobsGetDivisionDragLengthAndBubbleByKind) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    struct Case {
        const char* link;
        int mod;
        double normal;
        double fine;
        // 0 when the binding asks for no drag length of its own.
        int dragLength;
    };
    const Case cases[] = {
        {"inVelocity", 2, 200, 2000, 0},
        {"inDynamics", 1, 100, 1000, 0},
        {"inQuadratic", 1, 200, 20000, kAttenuverterDragLength},
        {"inLinear", 5, 200, 20000, kAttenuverterDragLength},   // a fifth slot: set up, then unbound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " mod " + std::to_string(c.mod));
        const KnobBinding binding = ResolveKnobBinding(Probe(), c.link, c.mod);
        EXPECT_TRUE(binding.setsDivision);
        EXPECT_DOUBLE_EQ(binding.divisionNormal, c.normal);
        EXPECT_DOUBLE_EQ(binding.divisionFine, c.fine);
        EXPECT_EQ(binding.dragLength, c.dragLength);
        EXPECT_TRUE(binding.setsBubble);
        EXPECT_EQ(binding.bubble[0], shared.percent5VHighRes);
        // The formatters fill the array from the front and a null entry ends them: one for an
        // amount, two for the audio gain below.
        EXPECT_EQ(binding.bubble[1], nullptr);
    }
    // The same link and mod passed the checks on division and bubble above, so a binding without a
    // target can still carry set-up. Code that applies it must not take kNone to mean that the
    // rest is empty.
    EXPECT_EQ(ResolveKnobBinding(Probe(), "inLinear", 5).target, KnobTarget::kNone);

    const KnobBinding gain = ResolveKnobBinding(Probe(), "inAudio", 0);
    EXPECT_TRUE(gain.setsBubble);
    EXPECT_EQ(gain.bubble[0], shared.percent5V);
    EXPECT_EQ(gain.bubble[1], shared.decibelsLin5V);
    EXPECT_EQ(gain.bubble[2], nullptr);
    EXPECT_FALSE(gain.setsDivision);

    // A knob on the input's own value asks for neither steps nor a bubble, so whatever the control
    // already has is left alone.
    const KnobBinding own = ResolveKnobBinding(Probe(), "inLinear", 0);
    EXPECT_FALSE(own.setsBubble);
    EXPECT_FALSE(own.setsDivision);
}

// A list of several values turns the knob into a list knob while the target stays the input's own
// value. The default comes from the input and may be absent, as it is for inOnOff.
TEST_F(SketchControlBindingTest, AListInputMakesAListKnobWithItsDefault) {
    const KnobBinding binding = ResolveKnobBinding(Probe(), "inList", 0);
    EXPECT_EQ(binding.target, KnobTarget::kInputValue);
    EXPECT_TRUE(binding.isValueList);
    EXPECT_EQ(binding.valueList, (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(binding.hasDefault);
    EXPECT_DOUBLE_EQ(binding.defaultValue, 1.0);

    const KnobBinding switchKnob = ResolveKnobBinding(Probe(), "inOnOff", 0);
    EXPECT_TRUE(switchKnob.isValueList);
    EXPECT_FALSE(switchKnob.hasDefault);
}

// Only the first letters count, and their case matters: "outin" is an output although it contains
// "in", "in" alone is already enough, and "ou" is too short to tell.
TEST_F(SketchControlBindingTest, JackLinksTellInputsFromOutputsByTheirPrefix) {
    const std::vector<std::pair<std::string, JackLinkKind>> cases = {
        {"inAmplitude", JackLinkKind::kInput}, {"outAudio", JackLinkKind::kOutput},
        {"Amplitude", JackLinkKind::kUnknown}, {"", JackLinkKind::kUnknown},
        {"InAmplitude", JackLinkKind::kUnknown}, {"in", JackLinkKind::kInput},
        {"ou", JackLinkKind::kUnknown},          {"outin", JackLinkKind::kOutput},
    };
    // The link is printed in quotes so that a failure on the empty one can still be recognised.
    for (const auto& [link, kind] : cases)
        EXPECT_EQ(ClassifyJackLink(link), kind) << "'" << link << "'";
}

struct LedCase {
    const char* name;
    const char* link;
    // The values given in the definition entry, not the list that belongs to the input.
    std::vector<float> values;
    LedMode mode;
    bool clickable;
    // Checked only for clickable rows; the others hold 0 as a filler.
    float clickValue;
};

// Exactly one entry value makes a selector of that value. With none or several the LED toggles to
// the last value of the input's own list, so inList with {1, 2} still switches to 3. Toggling
// needs a list that holds 0, and a linear input or an output ignores clicks.
TEST_F(SketchControlBindingTest, LedsDisplayOrSwitchByTheInputKindAndTheirValues) {
    const std::vector<LedCase> cases = {
        {"an LED output only shows", "ledLight", {}, LedMode::kDisplay, false, 0},
        {"a CV output only shows", "outCV", {}, LedMode::kDisplay, false, 0},
        {"a two-position switch toggles to its last value", "inOnOff", {}, LedMode::kSwitch, true, 10},
        {"a selector takes the entry's one value", "inList", {2.0f}, LedMode::kSelector, true, 2},
        {"a list with several entry values toggles", "inList", {1.0f, 2.0f}, LedMode::kSwitch, true, 3},
        {"a manual input with one value selects it", "inManual", {5.0f}, LedMode::kSelector, true, 5},
        {"a manual input without a list cannot switch", "inManual", {}, LedMode::kSwitchWithoutValues, false, 0},
        {"a list without 0 cannot switch", "inNoZeroList", {}, LedMode::kSwitchWithoutZero, false, 0},
        {"a linear input only shows, whatever the values", "inLinear", {2.0f}, LedMode::kDisplay, false, 0},
        {"nothing of that name", "inNothing", {}, LedMode::kNotFound, false, 0},
    };
    for (const LedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LedBinding binding = ResolveLedBinding(Probe(), c.link, c.values);
        EXPECT_EQ(binding.mode, c.mode);
        // The two modes that cannot switch must leave the target empty, so a click on such an LED
        // has nothing to write.
        EXPECT_EQ(binding.clickTarget.IsSet(), c.clickable);
        if (c.clickable) {
            EXPECT_EQ(binding.clickTarget.View(), Probe().ReadCVInputValue(c.link));
            EXPECT_EQ(binding.clickValue, c.clickValue);
        }
        // An LED that cannot switch still shows its input; the shown pointer is null only when the
        // name was not found at all.
        EXPECT_EQ(binding.shown == nullptr, c.mode == LedMode::kNotFound);
    }
    EXPECT_EQ(ResolveLedBinding(Probe(), "ledLight", {}).shown, Probe().GetLedValuePtr("ledLight"));
}

// The three lookups accept different things: a level takes LEDs, CV outputs and CV inputs, a text
// takes CV inputs and outputs but no LED, and a drop-down, which has to write, takes inputs alone.
// Whatever is refused comes back null or empty.
TEST_F(SketchControlBindingTest, LevelsTextsAndDropDownsFindTheirValues) {
    EXPECT_EQ(ResolveLevelValue(Probe(), "ledLight"), Probe().GetLedValuePtr("ledLight"));
    EXPECT_EQ(ResolveLevelValue(Probe(), "outCV"), Probe().GetCVOutputValuePtr("outCV"));
    EXPECT_EQ(ResolveLevelValue(Probe(), "inLinear"), Probe().ReadCVInputValue("inLinear").Address());
    EXPECT_EQ(ResolveLevelValue(Probe(), "inAudio"), nullptr);

    EXPECT_EQ(ResolveTextValue(Probe(), "inLinear"), Probe().ReadCVInputValue("inLinear").Address());
    EXPECT_EQ(ResolveTextValue(Probe(), "outCV"), Probe().GetCVOutputValuePtr("outCV"));
    EXPECT_EQ(ResolveTextValue(Probe(), "ledLight"), nullptr);

    EXPECT_EQ(ResolveDropDownValue(Probe(), "inList").View(), Probe().ReadCVInputValue("inList"));
    EXPECT_FALSE(ResolveDropDownValue(Probe(), "outCV"));
}

// Entry values are used as given, unsorted, and come before the input's list. An empty result
// means a gate, which is also what a one-value list gives, since there is nothing to step to.
TEST_F(SketchControlBindingTest, ButtonsStepThroughTheEntryValuesElseTheInputList) {
    struct Case {
        const char* name;
        const char* link;
        std::vector<float> values;
        std::vector<float> list;
    };
    const std::vector<Case> cases = {
        {"entry values win", "inList", {3.0f, 1.0f}, {3.0f, 1.0f}},
        {"the input's list", "inList", {}, {0.0f, 1.0f, 2.0f, 3.0f}},
        {"a one-value list makes a gate", "inSingleList", {}, {}},
        {"a linear input makes a gate", "inLinear", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ButtonBinding binding = ResolveButtonBinding(Probe(), c.link, c.values);
        EXPECT_EQ(binding.value.View(), Probe().ReadCVInputValue(c.link));
        EXPECT_EQ(binding.valueList, c.list);
    }
    // A button writes its value, so an output yields an empty word instead of a binding.
    EXPECT_FALSE(ResolveButtonBinding(Probe(), "outCV", {}).value);
}

}  // namespace
}  // namespace QuorvelanderGUI
