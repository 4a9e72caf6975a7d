#include "support/syscall_watch.h"

#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if !defined(__x86_64__)
#error "the system call watch is written for x86-64"
#endif

namespace testsupport {

namespace {

// What the supervisor counts for one watched thread. Atomics only: the watched thread sets the
// flag and reads the count, the supervisor reads the flag and counts.
struct WatchState {
    std::atomic<bool> counting{false};
    std::atomic<uint64_t> calls{0};
    std::atomic<int> numbers[SyscallCount::kKept] = {};
    std::atomic<int> listener{-1};   // the filter's notification descriptor; -2 when none came
};
thread_local std::shared_ptr<WatchState> tWatch;

// Calls passed uncounted: clock reads and thread exit.
constexpr long kLetThrough[] = {SYS_exit, SYS_exit_group, SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday,
                                SYS_time};

struct CodeRange {
    uint64_t begin, end;
};

// The executable segments of the sanitizers' runtimes: their own bookkeeping is not ours to
// count, and holding one of its calls while it holds its own locks could stall the supervisor.
std::vector<CodeRange> SanitizerCode() {
    std::vector<CodeRange> ranges;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            if (!std::strstr(name, "libtsan") && !std::strstr(name, "libasan") && !std::strstr(name, "libubsan") &&
                !std::strstr(name, "liblsan"))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                if (p.p_type == PT_LOAD && (p.p_flags & PF_X))
                    static_cast<std::vector<CodeRange>*>(out)->push_back(
                        {info->dlpi_addr + p.p_vaddr, info->dlpi_addr + p.p_vaddr + p.p_memsz});
            }
            return 0;
        },
        &ranges);
    return ranges;
}

constexpr uint32_t kNumber = offsetof(seccomp_data, nr);
constexpr uint32_t kArch = offsetof(seccomp_data, arch);
constexpr uint32_t kPointerLow = offsetof(seccomp_data, instruction_pointer);
constexpr uint32_t kPointerHigh = offsetof(seccomp_data, instruction_pointer) + 4;

void Allow(std::vector<sock_filter>& p) { p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)); }

// Each check falls through to an allow when it matches and jumps over it otherwise.
bool BuildFilter(std::vector<sock_filter>& p, std::string* why) {
    p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    Allow(p);
    p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber));
    for (long number : kLetThrough) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(number), 0, 1));
        Allow(p);
    }
    for (const CodeRange& range : SanitizerCode()) {
        if (range.begin >> 32 != (range.end - 1) >> 32) {
            if (why) *why = "a sanitizer's code crosses a 4 GiB boundary";
            return false;
        }
        p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kPointerHigh));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(range.begin >> 32), 0, 4));
        p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kPointerLow));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, uint32_t(range.begin), 0, 2));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, uint32_t(range.end), 1, 0));
        Allow(p);
    }
    p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    return true;
}

const char* NameOf(int number) {
    switch (number) {
        case SYS_futex: return "futex";
        case SYS_write: return "write";
        case SYS_read: return "read";
        case SYS_nanosleep: return "nanosleep";
        case SYS_clock_nanosleep: return "clock_nanosleep";
        case SYS_sched_yield: return "sched_yield";
        case SYS_madvise: return "madvise";
        case SYS_mmap: return "mmap";
        case SYS_munmap: return "munmap";
        case SYS_mprotect: return "mprotect";
        case SYS_brk: return "brk";
        case SYS_eventfd2: return "eventfd2";
        case SYS_timerfd_settime: return "timerfd_settime";
        case SYS_poll: return "poll";
        case SYS_ppoll: return "ppoll";
        case SYS_getpid: return "getpid";
        case SYS_gettid: return "gettid";
        default: return nullptr;
    }
}

// The supervisor: lets every call the filter holds go on, counting those made while counting is
// on; it ends when the watched thread has ended. It may not allocate or print: the watched
// thread may be held in a call while it holds the allocator's or a stream's lock.
void Supervise(std::shared_ptr<WatchState> state) {
    int fd;
    while ((fd = state->listener.load()) == -1) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (fd < 0) return;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!(ready.revents & POLLIN)) break;   // no thread left under the filter
        seccomp_notif request;
        std::memset(&request, 0, sizeof request);
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            break;
        }
        if (state->counting.load()) {
            const uint64_t n = state->calls.load();
            if (n < SyscallCount::kKept) state->numbers[n].store(int(request.data.nr));
            state->calls.store(n + 1);
        }
        seccomp_notif_resp response;
        std::memset(&response, 0, sizeof response);
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);   // ENOENT: the call was interrupted meanwhile
    }
    close(fd);
}

}  // namespace

std::string SyscallCount::Text() const {
    if (calls == 0) return "none";
    std::string text = std::to_string(calls) + (calls == 1 ? " call:" : " calls:");
    for (uint64_t i = 0; i < calls && i < kKept; ++i) {
        text += (i ? ", " : " ") + std::to_string(numbers[i]);
        if (const char* name = NameOf(numbers[i])) text += std::string(" (") + name + ")";
    }
    return text;
}

bool WatchSyscallsOfThisThread(std::string* why) {
    std::vector<sock_filter> filter;
    if (!BuildFilter(filter, why)) return false;
    auto state = std::make_shared<WatchState>();
    // Started first: a thread this one started under the filter would be under it too.
    std::thread(Supervise, state).detach();
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    int fd = -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        fd = int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (fd < 0) {
        if (why) *why = std::string("the kernel refuses the filter: ") + std::strerror(errno);
        state->listener.store(-2);
        return false;
    }
    state->listener.store(fd);
    tWatch = std::move(state);
    return true;
}

void StartCountingSyscalls() {
    WatchState& state = *tWatch;
    state.calls.store(0);
    state.counting.store(true);
}

SyscallCount StopCountingSyscalls() {
    WatchState& state = *tWatch;
    state.counting.store(false);
    SyscallCount count;
    count.calls = state.calls.load();
    for (size_t i = 0; i < SyscallCount::kKept; ++i) count.numbers[i] = state.numbers[i].load();
    return count;
}

}  // namespace testsupport
