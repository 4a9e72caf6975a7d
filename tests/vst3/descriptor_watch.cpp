/*
 * Defines the C library's descriptor-making calls under their own names, so that calls bound to
 * these definitions can be watched. Each wrapper forwards to the next definition of its name and
 * passes the result through Checked, which notes a finding when a thread other than the host's was
 * given one of 0-2. Nothing is noted until WatchOtherThreadsDescriptors has run, nor while a
 * HostCall object exists. The findings wait in a fixed table until the host thread collects them
 * with TakeDescriptorFindings.
 */
#include "descriptor_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace hostwatch {
namespace {

// Standard input, output and error: 0, 1 and 2.
constexpr int kStandardDescriptors = 3;
constexpr int kMostFindings = 32;
constexpr size_t kFindingBytes = 200;

// Written by the calls of any thread: fixed storage, no allocation, no lock.
std::atomic<pid_t> gWatchedProcess{0};
std::atomic<pid_t> gHostThread{0};
// A count and not a flag, as host calls may nest or overlap on several threads.
std::atomic<int> gHostCalls{0};
char gFindings[kMostFindings][kFindingBytes];
std::atomic<int> gFindingsMade{0};
// Set once a slot's text is complete, so the reader never takes a half-written one.
std::atomic<int> gFindingsReady[kMostFindings];
int gFindingsTaken = 0;   // host thread

// Whether a call of the calling thread counts: the plug-in's thread, outside any host call,
// on the process's own descriptor table.
bool Counts() {
    // Zero means that watching has not begun. The process id differs in a forked child, which
    // inherits these variables but has descriptors of its own. A host call open on one thread
    // stops the counting for all of them.
    const pid_t process = gWatchedProcess.load();
    if (process == 0 || gHostCalls.load() != 0 || getpid() != process) return false;
    const pid_t thread = pid_t(syscall(SYS_gettid));
    if (thread == gHostThread.load()) return false;
    // 0 when both use the same table; a kernel without the call counts every thread.
    const long same = syscall(SYS_kcmp, process, thread, KCMP_FILES, 0, 0);
    // A positive answer means that the thread has a table of its own, where a low number takes
    // nothing from the process.
    return same <= 0;
}

// The counter hands each caller a slot of its own, so two threads never write the same text. Once
// the table is full, findings are dropped; longer texts are cut to fit the slot.
void Note(const char* what, const char* detail) {
    const int at = gFindingsMade.fetch_add(1);
    if (at >= kMostFindings) return;
    snprintf(gFindings[at], kFindingBytes, "%s%s%s", what, detail ? " " : "", detail ? detail : "");
    gFindingsReady[at].store(1);
}

// Returns fd unchanged, so a wrapper can return the result directly. The range test comes first: a
// failed call's -1 goes straight through, with no further system call that could change its errno.
int Checked(int fd, const char* call, const char* path) {
    if (fd >= 0 && fd < kStandardDescriptors && Counts()) {
        char what[64];
        // The longest name passed here, timerfd_create, makes 60 characters; one of more than 17
        // would be cut.
        snprintf(what, sizeof what, "a thread of the plug-in got descriptor %d from %s", fd, call);
        Note(what, path);
    }
    return fd;
}

// F_GETFD fails on a number that is not open, and changes nothing on one that is.
bool AnyStandardFree() {
    for (int fd = 0; fd < kStandardDescriptors; ++fd)
        if (fcntl(fd, F_GETFD) < 0) return true;
    return false;
}

template <class Function>
Function Next(const char* name) {
    // RTLD_NEXT searches behind the object this code is in; a plain lookup could find the wrapper
    // itself and call it without end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// To be called on the host's thread. The process id is stored last because it switches the
// watching on, and by then the host's thread must be known, or its own calls would count.
void WatchOtherThreadsDescriptors() {
    gHostThread.store(pid_t(syscall(SYS_gettid)));
    gWatchedProcess.store(getpid());
}

HostCall::HostCall() { gHostCalls.fetch_add(1); }
HostCall::~HostCall() { gHostCalls.fetch_sub(1); }

// Hands out each finding once. It stops at the first slot still being written, so that one and
// those behind it wait for the next call. gFindingsTaken is a plain int, which ties this function
// to one thread.
std::string TakeDescriptorFindings() {
    std::string text;
    const int made = std::min(gFindingsMade.load(), kMostFindings);
    for (; gFindingsTaken < made && gFindingsReady[gFindingsTaken].load() != 0; ++gFindingsTaken)
        text += std::string(" ") + gFindings[gFindingsTaken] + ";";
    return text;
}

}  // namespace hostwatch

using hostwatch::Checked;

namespace {

// Callers pass a mode only when a file may be created, so it is read only then. O_TMPFILE shares a
// bit with O_DIRECTORY, so all of its bits are compared; otherwise opening a directory would look
// like creating a file.
mode_t ModeOf(int flags, va_list arguments) {
    return ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? va_arg(arguments, mode_t) : 0;
}

int OpenAt(const char* call, int dir, const char* path, int flags, mode_t mode) {
    // Looked up on the first call and kept. open and its variants come through here too: with
    // AT_FDCWD, openat resolves a relative path as open does.
    static const auto next = hostwatch::Next<int (*)(int, const char*, int, ...)>("openat");
    return Checked(next(dir, path, flags, mode), call, path);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAt("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAt("open", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAt("openat", dir, path, flags, mode);
}

// The C library's fortified headers call these variants for an open without a mode argument, so 0
// is passed on. Without them such opens would go unwatched.
int __open_2(const char* path, int flags) { return OpenAt("open", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return OpenAt("open", AT_FDCWD, path, flags, 0); }
int __openat_2(int dir, const char* path, int flags) { return OpenAt("openat", dir, path, flags, 0); }
int __openat64_2(int dir, const char* path, int flags) { return OpenAt("openat", dir, path, flags, 0); }

FILE* fopen(const char* path, const char* mode) {
    static const auto next = hostwatch::Next<FILE* (*)(const char*, const char*)>("fopen");
    FILE* stream = next(path, mode);
    // A failed fopen gives no stream to ask for a descriptor.
    if (stream) Checked(fileno(stream), "fopen", path);
    return stream;
}

FILE* fopen64(const char* path, const char* mode) {
    static const auto next = hostwatch::Next<FILE* (*)(const char*, const char*)>("fopen64");
    FILE* stream = next(path, mode);
    if (stream) Checked(fileno(stream), "fopen", path);
    return stream;
}

int socket(int domain, int type, int protocol) {
    static const auto next = hostwatch::Next<int (*)(int, int, int)>("socket");
    return Checked(next(domain, type, protocol), "socket", nullptr);
}

int socketpair(int domain, int type, int protocol, int fds[2]) {
    static const auto next = hostwatch::Next<int (*)(int, int, int, int*)>("socketpair");
    const int result = next(domain, type, protocol, fds);
    // The array is filled in on success alone. Both ends are checked, since either can land on a
    // free low number.
    if (result == 0) {
        Checked(fds[0], "socketpair", nullptr);
        Checked(fds[1], "socketpair", nullptr);
    }
    return result;
}

int accept(int fd, sockaddr* address, socklen_t* length) {
    static const auto next = hostwatch::Next<int (*)(int, sockaddr*, socklen_t*)>("accept");
    return Checked(next(fd, address, length), "accept", nullptr);
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    static const auto next = hostwatch::Next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    return Checked(next(fd, address, length, flags), "accept4", nullptr);
}

int pipe(int fds[2]) {
    static const auto next = hostwatch::Next<int (*)(int*)>("pipe");
    const int result = next(fds);
    // As with socketpair, the two numbers mean something only after success.
    if (result == 0) {
        Checked(fds[0], "pipe", nullptr);
        Checked(fds[1], "pipe", nullptr);
    }
    return result;
}

int pipe2(int fds[2], int flags) {
    static const auto next = hostwatch::Next<int (*)(int*, int)>("pipe2");
    const int result = next(fds, flags);
    if (result == 0) {
        Checked(fds[0], "pipe2", nullptr);
        Checked(fds[1], "pipe2", nullptr);
    }
    return result;
}

int eventfd(unsigned int initial, int flags) {
    static const auto next = hostwatch::Next<int (*)(unsigned int, int)>("eventfd");
    return Checked(next(initial, flags), "eventfd", nullptr);
}

int timerfd_create(int clock, int flags) {
    static const auto next = hostwatch::Next<int (*)(int, int)>("timerfd_create");
    return Checked(next(clock, flags), "timerfd_create", nullptr);
}

int memfd_create(const char* name, unsigned int flags) {
    static const auto next = hostwatch::Next<int (*)(const char*, unsigned int)>("memfd_create");
    return Checked(next(name, flags), "memfd_create", name);
}

int epoll_create(int size) {
    static const auto next = hostwatch::Next<int (*)(int)>("epoll_create");
    return Checked(next(size), "epoll_create", nullptr);
}

int epoll_create1(int flags) {
    static const auto next = hostwatch::Next<int (*)(int)>("epoll_create1");
    return Checked(next(flags), "epoll_create1", nullptr);
}

int inotify_init() {
    static const auto next = hostwatch::Next<int (*)()>("inotify_init");
    return Checked(next(), "inotify_init", nullptr);
}

int inotify_init1(int flags) {
    static const auto next = hostwatch::Next<int (*)(int)>("inotify_init1");
    return Checked(next(flags), "inotify_init1", nullptr);
}

int signalfd(int fd, const sigset_t* mask, int flags) {
    static const auto next = hostwatch::Next<int (*)(int, const sigset_t*, int)>("signalfd");
    return Checked(next(fd, mask, flags), "signalfd", nullptr);
}

// dup gives the lowest free number, so it lands on 0-2 whenever one of them is closed.
int dup(int fd) {
    static const auto next = hostwatch::Next<int (*)(int)>("dup");
    return Checked(next(fd), "dup", nullptr);
}

// The loader opens a library's files (and those of the libraries it needs) on the lowest free
// numbers by calls of its own, which no export reaches: a library not loaded yet, loaded by the
// plug-in's thread while one of 0-2 is free, takes it.
void* dlopen(const char* name, int flags) {
    static const auto next = hostwatch::Next<void* (*)(const char*, int)>("dlopen");
    static const auto close = hostwatch::Next<int (*)(void*)>("dlclose");
    if (name != nullptr && hostwatch::Counts() && hostwatch::AnyStandardFree()) {
        if (void* loaded = next(name, RTLD_LAZY | RTLD_NOLOAD)) {
            // RTLD_NOLOAD gives a handle only for a library already loaded, and adds a reference
            // to it. That reference is dropped here, and nothing is noted, as loading it again
            // opens no file.
            close(loaded);
        } else {
            // Noted before the load itself, so a load that then fails is reported as well.
            hostwatch::Note("a thread of the plug-in loaded a library while 0-2 were free:", name);
        }
    }
    return next(name, flags);
}

}  // extern "C"
