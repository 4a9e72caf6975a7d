// A folder that holds files but maps no code, as a temporary folder mounted noexec does: a child
// process gets a mount namespace of its own (and a user namespace, when it is not root) in which
// an empty file system mounted noexec covers the folder, and runs the test's body there. The
// mount goes with the child.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

/** How a body run over a noexec folder went. */
enum class NoexecRun {
    Passed,        ///< the body ran in the child without a test failure
    Failed,        ///< the body failed (its messages are on the child's output) or the child died
    Unavailable,   ///< this machine lets no process make a mount namespace: nothing ran
};

namespace noexecdetail {

/** Child exit codes. */
enum ExitCode { kPassed = 0, kFailed = 1, kUnavailable = 77 };

inline bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

/** Unshares the mount namespace (with a user namespace that maps the caller's own ids when it is
 *  not root) and mounts an empty noexec file system on `folder`; false when the system refuses. */
inline bool MountNoexec(const std::string& folder) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!WriteText("/proc/self/setgroups", "deny")) return false;
        if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")) return false;
        if (!WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) return false;
    }
    // Nothing mounted here may reach the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "mode=0755,uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
    return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

}  // namespace noexecdetail

/** Runs `body` in a forked child in which `folder` (an existing, empty directory) is a noexec
 *  file system. The body reports with the usual assertions; the child ends without running the
 *  parent's exit handlers. */
inline NoexecRun RunOverNoexecFolder(const std::string& folder, const std::function<void()>& body) {
    const ChildEnd end = RunInChild([&] {
        if (!noexecdetail::MountNoexec(folder)) ::_exit(noexecdetail::kUnavailable);
        body();
    });
    if (!end.exited) return NoexecRun::Failed;
    switch (end.status) {
        case noexecdetail::kPassed: return NoexecRun::Passed;
        case noexecdetail::kUnavailable: return NoexecRun::Unavailable;
        default: return NoexecRun::Failed;
    }
}

}  // namespace testsupport
