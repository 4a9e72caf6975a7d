// The knob value model: tapers both ways, ranges, quantization, value lists, increments, drag
// steps and the notifications a drag sends.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "rack_editor/widgets/knob_value_model.h"

namespace QuorvelanderGUI {
namespace {

// A knob that records what it is told.
class RecordingKnob : public KnobBase {
public:
    void KnobPositionChanged() override { ++positionChanges; }
    // Keeps the notified values in order, so the size of `values` tells how many notifications
    // came and back() which was the last.
    void OnKnobValueChanged(KnobBase* knob, double value) override { values.push_back(value); }
    void OnKnobDragStarted(KnobBase* knob) override { ++dragStarts; }
    void OnKnobDragEnded(KnobBase* knob) override { ++dragEnds; }

    int positionChanges = 0;
    std::vector<double> values;
    int dragStarts = 0;
    int dragEnds = 0;
};

// A listener apart from the knob, with a lifetime of its own, for the tests in which one of the
// two dies first.
class CountingListener : public KnobListener {
public:
    void OnKnobValueChanged(KnobBase* knob, double value) override { ++calls; }
    int calls = 0;
};

// Moves the knob to a position through its own value mapping.
void PlaceAt(KnobBase& knob, double position) { knob.SetValue(knob.PositionToValue(position), false); }

// One point on a taper's curve, read both ways: the position must give the value and the value
// must give the position.
struct TaperCase {
    int taper;
    double min;
    double max;
    double position;
    double value;
};

TEST(KnobValueModel, TapersMapPositionsToValuesAndBack) {
    // Taper 1 squares the distance from the centre on a bipolar range: 0.75 is halfway from centre
    // to top, and 0.5 * 0.5 * 5 is 1.25. Taper 2 has a bend at 0.8: 0.4 gives half the value of
    // 0.8, and 0.9 lies midway between that value and 1. Taper 5 mirrors itself about the centre,
    // 0.125 against 0.875. The upper points of taper 6 lie on a line that reaches 5 at position 1:
    // 3.2 at 0.91, 4.0 at 0.95.
    const TaperCase cases[] = {
        {0, 0, 10, 0.5, 5.0},
        {1, -5, 5, 0.75, 1.25},
        {1, 0, 5, 0.5, 1.25},
        {1, -5, 5, 0.25, -1.25},
        {2, 0, 1, 0.8, 0.9372093023255814},
        {2, 0, 1, 0.4, 0.4686046511627907},
        {2, 0, 1, 0.9, 0.9686046511627906},
        {3, 0, 1, 0.5, 0.75},
        {4, 0, 1, 1.0, 1.0},
        {4, 0, 1, 0.5, 8.0 / 7.0 - (8.0 / 7.0) / 3.375},
        {5, 0, 1, 0.25, 0.125},
        {5, 0, 1, 0.75, 0.875},
        {6, -5, 5, 0.55, 0.005},
        {6, -5, 5, 0.595, 0.05},
        {6, -5, 5, 0.91, 3.2},
        {6, -5, 5, 0.95, 4.0},
        {6, -5, 5, 0.05, -4.0},
        {6, -5, 5, 0.5, 0.0},
    };
    for (const TaperCase& c : cases) {
        SCOPED_TRACE("taper " + std::to_string(c.taper) + " at " + std::to_string(c.position));
        RecordingKnob knob;
        knob.SetRange(c.min, c.max);
        knob.SetTaper(c.taper);
        EXPECT_NEAR(knob.PositionToValue(c.position), c.value, 1e-12);
        knob.SetValue(c.value, false);
        // The way back from value to position is allowed a wider error than the way out, 1e-9
        // against 1e-12.
        EXPECT_NEAR(knob.GetPosition(), c.position, 1e-9);
        EXPECT_NEAR(knob.GetValue(), c.value, 1e-9);
    }
}

TEST(KnobValueModel, EveryTaperInvertsItselfAcrossTheTravel) {
    struct Range {
        double min, max;
        std::vector<int> tapers;
    };
    // The Antilog tapers (2..4) only for unipolar ranges.
    const Range ranges[] = {{0, 10, {0, 1, 2, 3, 4, 5, 6}}, {-5, 5, {0, 1, 5, 6}}, {10, 0, {0, 1, 2, 3, 4, 5, 6}}};
    for (const Range& r : ranges) {
        for (int taper : r.tapers) {
            RecordingKnob knob;
            knob.SetRange(r.min, r.max);
            knob.SetTaper(taper);
            // Covers 41 positions 0.025 apart, with both ends and the exact centre (i = 20) among
            // them, where piecewise and mirrored curves are most likely to break.
            for (int i = 0; i <= 40; ++i) {
                const double p = i / 40.0;
                SCOPED_TRACE("taper " + std::to_string(taper) + " range " + std::to_string(r.min) + ".." +
                             std::to_string(r.max) + " position " + std::to_string(p));
                EXPECT_NEAR(knob.ValueToPosition(knob.PositionToValue(p)), p, 1e-9);
            }
        }
    }
}

TEST(KnobValueModel, AntilogTapersOnABipolarRangeSayTheyCannotAndStayLinear) {
    const std::pair<int, std::string> cases[] = {{2, "Antilog1"}, {3, "Antilog2"}, {4, "Antilog3"}};
    for (const auto& [taper, name] : cases) {
        RecordingKnob knob;
        knob.SetRange(-1, 1);
        knob.SetTaper(taper);
        // Capturing starts after SetTaper, so the two lines expected below come from the two
        // conversions, one line for each. Both fall back to the straight mapping: on -1..1
        // position 0.75 is 0.5, and 0.5 leads back to 0.75.
        testing::internal::CaptureStderr();
        const double value = knob.PositionToValue(0.75);
        const double position = knob.ValueToPosition(0.5);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(value, 0.5);
        EXPECT_DOUBLE_EQ(position, 0.75);
        const std::string line = name + " potentiometer can't be bipolar\n";
        EXPECT_EQ(err, line + line) << name;
    }
}

TEST(KnobValueModel, AReversedRangeRunsFromMaxToMin) {
    RecordingKnob knob;
    // The limits are stored in ascending order and the direction is kept apart as IsInverted().
    // Position 0 then stands for 10, which is what a fresh knob shows, and 2.5 lies (10 - 2.5) /
    // 10 = 0.75 along the travel.
    knob.SetRange(10, 0);
    EXPECT_TRUE(knob.IsInverted());
    EXPECT_EQ(knob.GetMin(), 0.0);
    EXPECT_EQ(knob.GetMax(), 10.0);
    EXPECT_EQ(knob.GetValue(), 10.0);
    knob.SetValue(2.5, false);
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.75);
}

TEST(KnobValueModel, SettingTheShownValueChangesNothingAndTellsNobody) {
    RecordingKnob knob;
    knob.SetRange(0, 10);
    knob.SetValue(5, true);
    ASSERT_EQ(knob.values.size(), 1u);
    // Setup may already have counted position changes, so the second SetValue is measured against
    // this number.
    const int changes = knob.positionChanges;
    knob.SetValue(5, true);
    EXPECT_EQ(knob.positionChanges, changes);
    EXPECT_EQ(knob.values.size(), 1u);
    // Without notify the position follows but nobody hears of it.
    knob.SetValue(7, false);
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.7);
    EXPECT_EQ(knob.values.size(), 1u);
    // A value that is no number leaves the knob where it is.
    knob.SetValue(std::nan(""), true);
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.7);
    EXPECT_EQ(knob.values.size(), 1u);
}

TEST(KnobValueModel, ChangingTheTaperKeepsTheValueShown) {
    RecordingKnob knob;
    knob.SetRange(0, 10);
    knob.SetValue(2.5, false);
    // The position is worked out again from the value: 2.5 stood at 0.25 on the linear taper, and
    // on the squared one 10 * 0.5 * 0.5 gives 2.5, so the knob moves to 0.5.
    knob.SetTaper(1);
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.5);
    EXPECT_DOUBLE_EQ(knob.GetValue(), 2.5);
}

TEST(KnobValueModel, QuantizedValuesRoundHalfAwayFromZeroAndDragOneQuantumPerStep) {
    RecordingKnob knob;
    knob.SetRange(0, 10);
    knob.SetKnobQuantizationStep(0.5);
    PlaceAt(knob, 0.225);   // 2.25
    // The position keeps its unrounded place and rounding happens in GetValue(): 2.25 / 0.5 is 4.5
    // steps, which rounds up to 5 steps, or 2.5.
    EXPECT_DOUBLE_EQ(knob.PositionToValue(knob.GetPosition()), 2.25);
    EXPECT_DOUBLE_EQ(knob.GetValue(), 2.5);
    // One step is a twentieth of the travel, over the same 300-point sweep.
    EXPECT_DOUBLE_EQ(knob.GetNormalIncrement(), 0.05);
    EXPECT_DOUBLE_EQ(knob.GetFineIncrement(), 0.05);
    EXPECT_DOUBLE_EQ(knob.GetPixelsPerStep(), 15.0);
    knob.SetValue(4.0, false);
    knob.StartDrag(0, 100);
    // Screen y grows downwards, so going from 100 to 84 is 16 points up: one whole step of 15
    // points, and 4.0 becomes 4.5.
    knob.Drag(0, 84, false);
    EXPECT_DOUBLE_EQ(knob.GetValue(), 4.5);
    // Fine mode moves such a knob five times slower: 15 points give a fifth of a step.
    knob.Drag(0, 69, true);
    EXPECT_DOUBLE_EQ(knob.GetValue(), 4.5);
    // Together with the 15 points before, this makes 84 points of fine movement. At a fifth of the
    // speed a whole step takes 5 * 15 = 75 points, so the next value is reached.
    knob.Drag(0, 0, true);
    EXPECT_DOUBLE_EQ(knob.GetValue(), 5.0);

    testing::internal::CaptureStderr();
    knob.SetKnobQuantizationStep(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KnobBase::SetKnobQuantizationStep called with a negative step length: -1.000000\n");
    // A refused negative step does not keep the earlier 0.5 but turns quantization off.
    EXPECT_EQ(knob.GetQuantizationStep(), 0.0);
}

TEST(KnobValueModel, AValueListStepsThroughItsValuesAndPicksTheFirstNearest) {
    RecordingKnob knob;
    knob.SetKnobCustomValues({0, 1, 2, 4});
    EXPECT_EQ(knob.GetTaper(), 7);
    // Four values split the travel into three equal parts, whatever the gaps between them: 4 sits
    // one part above 2, just as 2 sits one part above 1.
    const double positions[] = {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0};
    const double listed[] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
        knob.SetValue(listed[i], false);
        EXPECT_DOUBLE_EQ(knob.GetPosition(), positions[i]) << listed[i];
        EXPECT_EQ(knob.GetValue(), listed[i]);
    }
    knob.SetValue(0, false);
    // 3 is as far from 2 as from 4, and the earlier entry of the list wins.
    knob.SetValue(3, true);
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 2.0 / 3.0);
    EXPECT_EQ(knob.GetValue(), 2.0);
    // A list knob's values are not clipped to the range it never set.
    knob.SetValue(4, false);
    EXPECT_EQ(knob.GetValue(), 4.0);
    // One drag step per value, normal or fine.
    EXPECT_DOUBLE_EQ(knob.GetNormalIncrement(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(knob.GetFineIncrement(), 1.0 / 3.0);
}

TEST(KnobValueModel, ValueListDefaultsMustBeListedAndEmptyListsChangeNothing) {
    RecordingKnob knob;
    knob.SetKnobCustomValues({0, 1, 2, 4}, 2.0);
    EXPECT_TRUE(knob.HasDefaultValue());
    EXPECT_EQ(knob.GetDefaultValue(), 2.0);

    RecordingKnob other;
    testing::internal::CaptureStderr();
    // A default of 3 lies between listed values but is not rounded to a neighbour; it is reported,
    // and the knob is left without a default.
    other.SetKnobCustomValues({0, 1, 2, 4}, 3.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KnobBase::SetKnobCustomValues called with defaultValue missing from values list: 3.000000\n");
    EXPECT_FALSE(other.HasDefaultValue());

    RecordingKnob plain;
    testing::internal::CaptureStderr();
    plain.SetKnobCustomValues({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KnobBase::SetKnobCustomValues called with empty value list.\n");
    // The refused empty list leaves the knob on taper 0 instead of switching it to the list taper,
    // 7.
    EXPECT_EQ(plain.GetTaper(), 0);
}

TEST(KnobValueModel, InvalidIncrementsAndDragLengthsAreCorrectedAfterOneLine) {
    struct Case {
        double normal, fine;
        const char* message;
        double wantNormal, wantFine;
    };
    // A fine step that is zero, negative or larger than the normal one becomes a twentieth of the
    // normal step: 0.01 / 20 = 0.0005. Zero does so silently, as a way to ask for it. A normal
    // step of 0 or 1 is replaced by 0.01, while a usable fine step given with it is kept, as with
    // 1.0 and 0.001.
    const Case cases[] = {
        {0.01, 0.02, "KnobBase::SetKnobIncrement called with fine-tune larger than normal: 0.020000 vs 0.010000\n",
         0.01, 0.0005},
        {0.02, 0.0, "", 0.02, 0.001},
        {0.02, -0.1, "KnobBase::SetKnobIncrement called with invalid fine-tune value: -0.100000\n", 0.02, 0.001},
        {1.0, 0.001, "KnobBase::SetKnobIncrement called with invalid value: 1.000000\n", 0.01, 0.001},
        {0.0, 0.0, "KnobBase::SetKnobIncrement called with invalid value: 0.000000\n", 0.01, 0.0005},
        {0.1, 0.01, "", 0.1, 0.01},
    };
    for (const Case& c : cases) {
        RecordingKnob knob;
        testing::internal::CaptureStderr();
        knob.SetKnobIncrement(c.normal, c.fine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_DOUBLE_EQ(knob.GetNormalIncrement(), c.wantNormal) << c.normal << " " << c.fine;
        EXPECT_NEAR(knob.GetFineIncrement(), c.wantFine, 1e-15) << c.normal << " " << c.fine;
        // The full sweep stays 300 points whatever the step.
        EXPECT_DOUBLE_EQ(knob.GetPixelsPerStep() / knob.GetNormalIncrement(), 300.0);
    }

    RecordingKnob knob;
    testing::internal::CaptureStderr();
    knob.SetKnobDragLength(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KnobBase::SetKnobDragLength: invalid length (0 points)\n");
    // The refused length leaves the 300-point sweep in force, and 300 * 0.01 is 3 points per step.
    EXPECT_DOUBLE_EQ(knob.GetPixelsPerStep(), 3.0);
}

TEST(KnobValueModel, TheDragLengthSurvivesANewValueIncrement) {
    RecordingKnob knob;
    knob.SetRange(0, 20000);
    knob.SetKnobDragLength(450);
    // These increments are in value units and are divided by the range: 200 / 20000 = 0.01. Below,
    // 400 doubles that to 0.02, so the points per step must go from 4.5 to 9 for the sweep to stay
    // at 450.
    knob.SetValueIncrement(200, 20);
    EXPECT_DOUBLE_EQ(knob.GetNormalIncrement(), 0.01);
    EXPECT_DOUBLE_EQ(knob.GetPixelsPerStep() / knob.GetNormalIncrement(), 450.0);
    knob.SetValueIncrement(400, 20);
    EXPECT_DOUBLE_EQ(knob.GetPixelsPerStep() / knob.GetNormalIncrement(), 450.0);
}

TEST(KnobValueModel, DragsAccumulateMovementIntoStepsAndFineModeDropsTheRemainder) {
    RecordingKnob knob;
    knob.SetRange(0, 1);
    knob.SetValue(0.5, false);
    // With the default step of 0.01 over 300 points, 3 points make a step. Drag() takes absolute
    // coordinates, and each call counts the movement since the one before it.
    knob.StartDrag(10, 10);
    knob.Drag(10, 8, false);   // 2 points up: not yet a step
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.5);
    // The start is announced by the first movement, even though that movement was too short for a
    // step.
    EXPECT_EQ(knob.dragStarts, 1);
    knob.Drag(10, 6, false);   // 4 points in all: one step, 1 left
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.51);
    EXPECT_DOUBLE_EQ(knob.GetDragAccumulator(), 1.0);
    knob.Drag(10, 5, true);    // fine mode starts over from 1 point
    // The 1 point left over from normal mode is dropped and this call brings 1 of its own; had it
    // been carried over, the accumulator would show 2.
    EXPECT_DOUBLE_EQ(knob.GetDragAccumulator(), 1.0);
    knob.Drag(10, 3, true);    // 3 points: one fine step
    // The 1 point held and the 2 new ones make 3, one fine step of 0.01 / 20 = 0.0005, with
    // nothing left.
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.5105);
    EXPECT_DOUBLE_EQ(knob.GetDragAccumulator(), 0.0);
    // Rightward counts when it is the larger movement; downward lowers.
    knob.Drag(16, 4, false);
    // x moved 6 points right and y 1 point down; the larger movement counts, and 6 points are two
    // steps of 0.01.
    EXPECT_NEAR(knob.GetPosition(), 0.5305, 1e-12);
    knob.Drag(16, 10, false);
    EXPECT_NEAR(knob.GetPosition(), 0.5105, 1e-12);
    // A long move makes several steps at once, and the travel ends at 1.
    knob.Drag(16, -1000, false);
    // 1010 points would be 336 steps, more than three times the whole travel, so the position is
    // held at the end.
    EXPECT_EQ(knob.GetPosition(), 1.0);
    EXPECT_EQ(knob.dragStarts, 1);
    knob.EndDrag();
    EXPECT_EQ(knob.dragEnds, 1);
    ASSERT_FALSE(knob.values.empty());
    EXPECT_EQ(knob.values.back(), 1.0);
}

TEST(KnobValueModel, APressWithoutMovementEndsWithoutADragEnded) {
    RecordingKnob knob;
    knob.StartDrag(3, 3);
    knob.EndDrag();
    // Since the start is sent on movement and not on the press, a plain click must not send an end
    // either, or listeners would get an end without its start.
    EXPECT_EQ(knob.dragStarts, 0);
    EXPECT_EQ(knob.dragEnds, 0);
    EXPECT_TRUE(knob.values.empty());
}

TEST(KnobValueModel, ResetRestoresTheDefaultOnlyWhenThereIsOne) {
    RecordingKnob knob;
    knob.SetRange(0, 10);
    knob.SetValue(3, false);
    knob.ResetToDefault();
    EXPECT_DOUBLE_EQ(knob.GetValue(), 3.0);
    EXPECT_TRUE(knob.values.empty());
    knob.SetDefaultValue(5);
    knob.ResetToDefault();
    EXPECT_DOUBLE_EQ(knob.GetValue(), 5.0);
    // The reset is the one change here that notifies: SetValue was told not to, and setting the
    // default did not.
    EXPECT_EQ(knob.values, std::vector<double>{5.0});
}

TEST(KnobValueModel, ListenersLeaveKnobsAndKnobsLeaveListenersWhenEitherDies) {
    RecordingKnob knob;
    knob.SetRange(0, 10);
    auto first = std::make_unique<CountingListener>();
    CountingListener second;
    knob.AddListener(first.get());
    // Adding the same listener twice must register it once, as the single call counted below
    // shows.
    knob.AddListener(first.get());
    knob.AddListener(&second);
    knob.SetValue(1, true);
    EXPECT_EQ(first->calls, 1);
    // Destroying the listener has to take it off the knob's list, or the next SetValue would call
    // into freed memory.
    first.reset();
    knob.SetValue(2, true);
    EXPECT_EQ(second.calls, 2);
    knob.RemoveListener(&second);
    knob.SetValue(3, true);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(knob.values.size(), 3u);

    // A knob that dies before its listener leaves nothing dangling behind.
    CountingListener survivor;
    {
        RecordingKnob shortLived;
        shortLived.AddListener(&survivor);
    }
    RecordingKnob later;
    // The listener outlived its first knob and must be fit to join another; its count of 1 comes
    // from this knob alone.
    later.AddListener(&survivor);
    later.SetValue(0.5, true);
    EXPECT_EQ(survivor.calls, 1);
}

// A page that links one knob to another while a linked change is asked for.
class TwinSource : public MMPCSource {
public:
    bool IsLinkedChangeRequested() override { return linked; }
    // The link runs one way: `first` leads to `second`, while any other control gets an empty
    // list.
    std::vector<MMPCControl*> GetLinkedControls(MMPCControl* control) override {
        return control == first ? std::vector<MMPCControl*>{second} : std::vector<MMPCControl*>{};
    }
    bool linked = true;
    MMPCControl* first = nullptr;
    MMPCControl* second = nullptr;
};

TEST(KnobValueModel, DragsAndResetsReachTheLinkedKnobs) {
    RecordingKnob a;
    RecordingKnob twin;
    for (RecordingKnob* k : {&a, &twin}) {
        k->SetRange(0, 10);
        k->SetDefaultValue(1);
    }
    a.SetValue(2, false);
    twin.SetValue(6, false);
    TwinSource source;
    source.first = &a;
    source.second = &twin;
    a.SetMMPCSource(&source);

    a.StartDrag(0, 0);
    // 45 points at 3 per step are 15 steps, 0.15 of the travel or 1.5 in value. The twin moves by
    // the same amount from its own place, 6 to 7.5, and does not jump to the value of `a`.
    a.Drag(0, -45, false);   // 15 steps of 0.1
    EXPECT_NEAR(a.GetValue(), 3.5, 1e-12);
    EXPECT_NEAR(twin.GetValue(), 7.5, 1e-12);
    a.EndDrag();

    // The source is set on `a` alone, so the twin's return from 7.5 to its default must come
    // through the link.
    a.ResetToDefault();
    EXPECT_DOUBLE_EQ(twin.GetValue(), 1.0);
}

}  // namespace
}  // namespace QuorvelanderGUI
