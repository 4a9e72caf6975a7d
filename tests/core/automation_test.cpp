/*
 * Checks how normalized automation positions turn into knob values and back, then how an
 * AutomationHandler uses those conversions on a linked knob. The handler test relies on the order
 * of its calls: each link added changes what later writes, reads and lookups find.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "core/automation_handler.h"
#include "core/input_desc.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

struct Desc {
    qc4::InputVar var{nullptr, 0.0f};
    CVInputDesc d{&var, "in"};
};

TEST(Automation, ConversionExamples) {
    // With range -10 to 10, 0.75 gives -10 + 0.75 * 20 = 5. A description without a range and a
    // null one both act as 0 to 10, so 0.3 gives 3.
    Desc list, quad, range, unbounded;
    list.d.SetValueList({0.0f, 10.0f});
    quad.d.SetRange(0.0f, 1.0f);
    quad.d.SetKind(6);
    range.d.SetRange(-10.0f, 10.0f);
    struct ToValue {
        const CVInputDesc* d;
        double x;
        float value;
    } toValue[] = {
        {&list.d, 0.49, 0.0f}, {&list.d, 0.5, 10.0f}, {&list.d, 1.0, 10.0f}, {&list.d, -3.0, 0.0f},
        {&quad.d, 0.5, 0.25f}, {&range.d, 0.75, 5.0f},  {&unbounded.d, 0.3, 3.0f}, {nullptr, 0.5, 5.0f},
    };
    for (const ToValue& c : toValue) EXPECT_FLOAT_EQ(CVInputNormalizedToValue(c.x, c.d), c.value) << c.x;
    struct ToNormal {
        const CVInputDesc* d;
        float value;
        double x;
    } toNormal[] = {
        {&list.d, 10.0f, 1.0}, {&list.d, 5.0f, 1.0},    {&list.d, 0.0f, 0.0},   {&list.d, 20.0f, 1.0},
        {&quad.d, 0.25f, 0.5}, {&range.d, 20.0f, 1.0},  {&range.d, -20.0f, 0.0}, {&range.d, 0.0f, 0.5},
        {nullptr, 5.0f, 0.5},  {&range.d, std::nanf(""), 0.0},
    };
    for (const ToNormal& c : toNormal) EXPECT_DOUBLE_EQ(CVInputValueToNormalized(c.value, c.d), c.x) << c.value;
}

TEST(Automation, LinksWriteAndReadKnobs) {
    Desc range;
    range.d.SetRange(-10.0f, 10.0f);
    const ModuleWord knob = range.d.KnobWord();
    AutomationHandler h;
    h.AddLink(3, knob, &range.d);
    h.SetParameterValue(3, 0.75);
    EXPECT_EQ(knob.Load(), 5.0f);
    EXPECT_DOUBLE_EQ(h.GetParameterValue(3), 0.75);
    EXPECT_EQ(h.GetParameterValue(2), 0.0);
    h.SetParameterValue(39, 1.0);   // unlinked: ignored

    testsupport::StderrCapture capture;
    // The second link is reported yet still made, and the lookup by knob now answers with the
    // newer parameter.
    h.AddLink(7, knob, &range.d);
    EXPECT_EQ(capture.Text(), "AutomationHandler::AddLink: ERROR - Two automation parameters on the same pointer\n");
    EXPECT_EQ(h.FindLinkIndex(knob.View()), 7u);
    h.SetParameterValue(3, 0.0);   // the older link still writes
    EXPECT_EQ(knob.Load(), -10.0f);

    // An empty word unlinks parameter 7. The lookup does not fall back to parameter 3, although
    // that link was never removed.
    h.AddLink(7, ModuleWord(), nullptr);
    EXPECT_EQ(h.GetParameterValue(7), 0.0);
    EXPECT_EQ(h.FindLinkIndex(knob.View()), AutomationHandler::kNoLink);
    EXPECT_EQ(h.FindLinkIndex(ModuleWordView()), AutomationHandler::kNoLink);
}

}  // namespace
