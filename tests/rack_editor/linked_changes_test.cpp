// Linked changes: the twin of a dragged control follows by offset while Alt is held and goes back
// when Alt is released; one-shot changes copy the value; an update without a start is repaired.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rack_editor/rack/linked_changes.h"
#include "rack_editor/widgets/sketch_control.h"
#include "support/test_support.h"

namespace QuorvelanderGUI {
namespace {

// A control holding its value; counts the sets it receives.
class ValueControl : public MMPCControl {
public:
    explicit ValueControl(double initial) : value(initial) {}
    double MMPCGetValue() override { return value; }
    void MMPCSetValue(double newValue) override {
        value = newValue;
        ++sets;
    }
    double value;
    int sets = 0;
};

// A page whose "Alt" is a flag and whose linked controls are a list the test fills.
class FakePage : public MMPCSource {
public:
    bool IsLinkedChangeRequested() override { return alt; }
    std::vector<MMPCControl*> GetLinkedControls(MMPCControl* control) override {
        return control == own ? linked : std::vector<MMPCControl*>{};
    }
    bool alt = false;
    MMPCControl* own = nullptr;
    std::vector<MMPCControl*> linked;
};

// Two filter pages of one type: the first one's cutoff is dragged, the second one's is its twin.
struct TwoFilters {
    TwoFilters(double dragged, double twinValue) : cutoff(dragged), twin(twinValue) {
        page.own = &cutoff;
        page.linked = {&twin};
        cutoff.SetMMPCSource(&page);
    }
    // One drag step as a knob makes it: the knob sets its own value, then reports it.
    void DragTo(double value, bool alt) {
        page.alt = alt;
        cutoff.value = value;
        cutoff.NotifyUpdateContinuous(value);
    }
    FakePage page;
    ValueControl cutoff;
    ValueControl twin;
};

struct DragStep {
    double value;
    bool alt;
};

struct DragCase {
    const char* name;
    bool altAtStart;
    std::vector<DragStep> steps;
    double twinAfter;
};

TEST(LinkedChanges, TwinFollowsTheDragByOffsetWhileAltIsHeld) {
    const std::vector<DragCase> cases = {
        {"alt held throughout", true, {{2.5, true}, {3.0, true}, {3.5, true}}, 7.5},
        {"alt released half-way", true, {{2.75, true}, {3.0, false}, {3.5, false}}, 6.0},
        {"alt released, pressed again", true, {{2.75, true}, {3.0, false}, {3.5, true}}, 7.5},
        {"alt pressed half-way jumps by the offset so far", false, {{2.75, false}, {3.25, true}}, 7.25},
        {"alt never held", false, {{2.5, false}, {3.5, false}}, 6.0},
        {"dragging down", true, {{1.0, true}, {-0.5, true}}, 3.5},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        TwoFilters filters(2.0, 6.0);
        filters.page.alt = c.altAtStart;
        filters.cutoff.NotifyStartContinuous();
        for (const DragStep& step : c.steps)
            filters.DragTo(step.value, step.alt);
        EXPECT_DOUBLE_EQ(filters.twin.value, c.twinAfter);
        EXPECT_DOUBLE_EQ(filters.cutoff.value, c.steps.back().value);
    }
}

TEST(LinkedChanges, ReleasingAltPutsTheTwinBackOnceAndLeavesItThere) {
    TwoFilters filters(2.0, 6.0);
    filters.page.alt = true;
    filters.cutoff.NotifyStartContinuous();
    filters.DragTo(2.75, true);
    EXPECT_DOUBLE_EQ(filters.twin.value, 6.75);
    filters.DragTo(3.0, false);
    EXPECT_DOUBLE_EQ(filters.twin.value, 6.0);
    const int setsAfterRelease = filters.twin.sets;
    filters.DragTo(3.5, false);
    EXPECT_DOUBLE_EQ(filters.twin.value, 6.0);
    EXPECT_EQ(filters.twin.sets, setsAfterRelease);
}

TEST(LinkedChanges, ATwinLinkedDuringTheDragStartsFromItsValueAtThatMoment) {
    TwoFilters filters(2.0, 6.0);
    ValueControl late(1.0);
    filters.page.alt = true;
    filters.cutoff.NotifyStartContinuous();
    filters.DragTo(2.5, true);
    filters.page.linked.push_back(&late);   // a panel of the same type dropped into the rack
    filters.DragTo(3.5, true);
    EXPECT_DOUBLE_EQ(filters.twin.value, 7.5);
    EXPECT_DOUBLE_EQ(late.value, 2.5);
}

TEST(LinkedChanges, AnUpdateWithoutAStartIsReportedAndStartsOnTheSpot) {
    TwoFilters filters(2.0, 6.0);
    filters.page.alt = true;
    testsupport::StderrCapture capture;
    filters.DragTo(3.0, true);   // no NotifyStartContinuous: the start is the value now
    filters.DragTo(3.5, true);
    EXPECT_EQ(capture.Text(),
              "Error in MMPCSource::UpdateContinuous: function was called without previous "
              "MmpcSource::StartContinuous.\n");
    EXPECT_DOUBLE_EQ(filters.twin.value, 6.5);
}

struct OneShotCase {
    const char* name;
    bool hasSource;
    bool alt;
    double twinAfter;
};

TEST(LinkedChanges, OneShotChangesGiveTheLinkedControlsTheSameValue) {
    const std::vector<OneShotCase> cases = {
        {"alt held: the twin takes the value, not an offset", true, true, 10.0},
        {"no alt: only the control changes", true, false, 6.0},
        {"page never finished loading", false, true, 6.0},
    };
    for (const OneShotCase& c : cases) {
        SCOPED_TRACE(c.name);
        TwoFilters filters(2.0, 6.0);
        if (!c.hasSource)
            filters.cutoff.SetMMPCSource(nullptr);
        filters.page.alt = c.alt;
        filters.cutoff.value = 10.0;
        filters.cutoff.PropagateValue(10.0);
        EXPECT_DOUBLE_EQ(filters.twin.value, c.twinAfter);
    }
}

TEST(LinkedChanges, AControlWithoutSourceChangesOnlyItself) {
    TwoFilters filters(2.0, 6.0);
    filters.cutoff.SetMMPCSource(nullptr);
    filters.page.alt = true;
    testsupport::StderrCapture capture;
    filters.cutoff.NotifyStartContinuous();
    filters.DragTo(3.5, true);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_DOUBLE_EQ(filters.twin.value, 6.0);
    EXPECT_EQ(filters.twin.sets, 0);
}

// A definition-made control: its linked-change id comes from its link and modulation index.
class SketchValueControl : public ValueControl, public SketchControl {
public:
    SketchValueControl(const std::string& linkName, int modIndex) : ValueControl(0.0) {
        link = linkName;
        mod = modIndex;
    }
    std::string GetKindName() const override { return "knob"; }
};

TEST(LinkedChanges, ASketchControlIsNamedByItsLinkAndModulationIndex) {
    struct IdCase {
        const char* link;
        int mod;
        const char* id;
    };
    const IdCase cases[] = {{"inCutoff", 0, "inCutoff"}, {"inCutoff", 1, "inCutoff:1"}, {"inCutoff", 4, "inCutoff:4"}};
    for (const IdCase& c : cases) {
        SketchValueControl control(c.link, c.mod);
        testsupport::StderrCapture capture;
        EXPECT_EQ(control.MMPCGetControlId(), c.id);
        EXPECT_EQ(capture.Text(), "");
    }
}

TEST(LinkedChanges, AControlThatIsNoSketchControlGetsTheUnknownIdAfterItsMessage) {
    ValueControl control(0.0);
    testsupport::StderrCapture capture;
    EXPECT_EQ(control.MMPCGetControlId(), "!!unknown!!");
    const std::string text = capture.Text();
    EXPECT_EQ(text.rfind("Error in MMPCControl::MMPCGetControlId: control is not a SketchControl.", 0), 0u);
    EXPECT_NE(text.find("must all be called \"cutoff\", but no other MMPCControl in MyFilter must have that "
                        "id).\n"),
              std::string::npos);
}

}  // namespace
}  // namespace QuorvelanderGUI
