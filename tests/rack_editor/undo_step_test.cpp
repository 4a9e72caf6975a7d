// The scoped undo step: one recorded step per scope unless released or cancelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rack_editor/rack/undo_step.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::UndoStep;
using QuorvelanderGUI::test::NameRecordingUndoManager;

// Runs an UndoStep in an inner scope and then looks at the manager, because an untouched step is
// recorded by its destructor. Released and cancelled steps record nothing, but a released one
// leaves the manager pending for the caller.
enum class End { kScope, kRelease, kCancel };

TEST(UndoStep, AScopeRecordsOneStepUnderItsNameUnlessReleasedOrCancelled) {
    struct Case {
        const char* label;
        End end;
        std::vector<std::string> recorded;
        bool stillPending;
    };
    const Case cases[] = {
        {"scope ends", End::kScope, {"Duplicate Classic VCO"}, false},
        {"released: the caller finishes the step", End::kRelease, {}, true},
        {"cancelled", End::kCancel, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NameRecordingUndoManager undo;
        testsupport::StderrCapture quiet;
        {
            UndoStep step(&undo, "Duplicate Classic VCO");
            EXPECT_TRUE(undo.IsPending());
            if (c.end == End::kRelease) step.Release();
            if (c.end == End::kCancel) step.Cancel();
            // Both calls switch the step off at once, so its destructor leaves the manager alone.
            EXPECT_EQ(step.IsActive(), c.end == End::kScope);
        }
        EXPECT_EQ(undo.GetUndoItemList(), c.recorded);
        EXPECT_EQ(undo.IsPending(), c.stillPending);
        EXPECT_EQ(quiet.Text(), "");
    }
}

TEST(UndoStep, WithoutAManagerNothingHappens) {
    // A null manager is allowed: the step starts inactive, and Cancel and the destructor must cope
    // with that.
    UndoStep step(nullptr, "Disconnect Wire");
    EXPECT_FALSE(step.IsActive());
    step.Cancel();
}

}  // namespace
