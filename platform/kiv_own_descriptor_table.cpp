#include "platform/kiv_own_descriptor_table.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>

namespace kiv {

namespace {

constexpr int kStandardDescriptors = 3;
// Ample for a read and the C library below it (a sanitizer's frames included); the default
// (8 MiB) is far beyond.
constexpr size_t kThreadStackBytes = size_t(1) << 20;

struct Job {
    void (*work)(void*);
    void* context;
    bool ran = false;
};

// Fills 0-2 of the thread's own table, which is empty. Placed by number: inside a plug-in
// library the open itself is moved above 2 (platform/kiv_host_process_guards.c).
bool HoldOwnStandardDescriptors() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    for (int fd = 0; fd < kStandardDescriptors; ++fd)
        if (fd != null && ::dup3(null, fd, O_CLOEXEC) != fd) return false;
    return true;
}

void* RunJob(void* argument) {
    Job& job = *static_cast<Job*>(argument);
    // The table is unshared and emptied in one step: no descriptor of the process's is ever
    // copied into it, so none of the host's outlives its close because this thread kept it.
    if (::close_range(0, UINT_MAX, CLOSE_RANGE_UNSHARE) != 0 || !HoldOwnStandardDescriptors()) return nullptr;
    job.work(job.context);
    job.ran = true;
    return nullptr;   // the table, and whatever is left in it, goes with the thread
}

}  // namespace

bool AnyStandardDescriptorClosed() {
    for (int fd = 0; fd < kStandardDescriptors; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) return true;
    return false;
}

bool RunWithOwnDescriptorTable(void (*work)(void* context), void* context) noexcept {
    Job job{work, context};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    // The host's signals go to its own threads, as they would while the caller did the work.
    sigset_t all;
    sigfillset(&all);
    pthread_attr_setsigmask_np(&attributes, &all);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &RunJob, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return job.ran;
}

}  // namespace kiv
