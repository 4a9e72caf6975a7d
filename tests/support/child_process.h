// A test's body run in a forked child, for what could end the process that runs it (a crash, an
// exit): the parent sees how the child ended, and the child's assertion messages on the output
// they share.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace testsupport {

/** How a child ended. */
struct ChildEnd {
    bool exited = false;   ///< it ended with an exit status (else a signal ended it, or it never ran)
    int status = -1;       ///< the exit status, when it exited
    int signal = 0;        ///< the signal that ended it, when one did
};

/** Whether an assertion failed in the running test since it had `parts` results. */
inline bool FailedSince(int parts) {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = parts; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed()) return true;
    return false;
}

/** Runs `body` in a forked child, which then ends with status 0, or 1 when the body failed an
 *  assertion (failures the test had before do not count), without running the parent's exit
 *  handlers (a body may end the child otherwise). */
inline ChildEnd RunInChild(const std::function<void()>& body) {
    const int parts = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        body();
        std::fflush(nullptr);
        ::_exit(FailedSince(parts) ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return {};
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

}  // namespace testsupport
