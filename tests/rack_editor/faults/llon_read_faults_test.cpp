// Patch and panel text read while allocations fail: the reader's failure for want of memory is
// passed on as std::bad_alloc, never taken for damaged text. A panel definition read as damaged
// gave a page without its controls, and a patch was refused as "Corrupted patch data".
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/kiv_llon.h"
#include "support/failing_allocator.h"

namespace {

// Numbers of every form the reader takes, in nested tables, with strings and words between.
constexpr const char* kText = R"({
  title = "Clock", width = 330, height = 140.5,
  boxes = { {x = 206, y = -74, w = 1.18e2, h = 136}, {x = 0.25, y = 1e-3} },
  { type = "3x-knob", id = "inTempo", on = true, off = false, none = nil, steps = {1, 2, 3, 4, 5, 6, 7, 8} },
})";

}  // namespace

TEST(LlonReadFaults, AFailedAllocationIsPassedOnAndNeverTakenForDamagedText) {
    std::istringstream clean(kText);
    const std::string whole = kiv::Llon::Deserialize(clean).ToString();

    testsupport::ArmAllocationFailure(0);
    {
        std::istringstream in(kText);
        (void)kiv::Llon::Deserialize(in);
    }
    testsupport::DisarmAllocationFailure();
    const long allocations = testsupport::CountedAllocations();
    ASSERT_GT(allocations, 20);

    int passedOn = 0;
    for (long nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
        std::istringstream in(kText);
        std::string read, damaged;
        bool outOfMemory = false;
        testsupport::ArmAllocationFailure(nth);
        try {
            read = kiv::Llon::Deserialize(in).ToString();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (const std::exception& error) {
            damaged = error.what();
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        EXPECT_EQ(damaged, "");
        if (outOfMemory) {
            EXPECT_TRUE(failed);
            ++passedOn;
        } else if (damaged.empty()) {
            EXPECT_EQ(read, whole);
        }
        // The stream's own settings come back whatever happened.
        EXPECT_EQ(in.exceptions(), std::ios_base::goodbit);
    }
    EXPECT_GT(passedOn, 0);
}
