/* What a plug-in library may change in its host's process, kept to nothing.
 *
 * The process belongs to the host: its resource limits, its signal dispositions and its standard
 * descriptors are what the host and every program it starts live with. The archives a plug-in
 * library links (the GUI framework, Lua and its socket core, FreeType, ...) were written for a
 * program of their own and change all three: the framework raises the descriptor limit, soft and
 * hard, from a static initialiser; the socket core ignores SIGPIPE for the whole process; and
 * descriptors are made inheritable, on the lowest free number, which is 0, 1 or 2 in a host that
 * closed its standard streams (text the library prints on stderr then goes into whatever took 2).
 *
 * Each plug-in library is linked with --wrap for these calls (cmake/Plugin.cmake), so every call
 * from its own code and from the archives linked into it comes here first; the host's own calls,
 * and the other libraries in the process, are untouched:
 * - setrlimit is refused: limits are the host's to set;
 * - signal(SIGPIPE, ...) leaves the disposition as it is; sends ask for no SIGPIPE per call
 *   (MSG_NOSIGNAL) instead, so a peer that went away is an EPIPE error; another signal's
 *   handler set for a moment and put back comes back with the host's flags and mask;
 * - every descriptor made is close-on-exec, and one that lands on 0, 1 or 2 is moved above them
 *   (a call that cannot move it fails as if out of descriptors).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

/* The first descriptor number above the standard streams. */
enum { kFirstOwnDescriptor = 3 };

/* The kernel's SA_RESTORER (x86), which the C library's headers do not define. */
enum { kKernelRestorerFlag = 0x04000000 };

/* The longest fopen mode passed through with "e" added; a longer one goes as it is. */
enum { kModeCapacity = 16 };

sighandler_t __real_signal(int number, sighandler_t handler);
int __real_socketpair(int domain, int type, int protocol, int fds[2]);
int __real_socket(int domain, int type, int protocol);
int __real_open(const char* path, int flags, ...);
int __real_eventfd(unsigned int initial, int flags);
int __real_timerfd_create(int clock, int flags);
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_freopen(const char* path, const char* mode, FILE* stream);
FILE* __real_tmpfile(void);
ssize_t __real_send(int fd, const void* data, size_t size, int flags);
ssize_t __real_sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t length);

/* A descriptor on 0-2 moved above them (close-on-exec); others as they are. On failure the
 * descriptor is closed and -1 returned with errno set. */
static int KeepAboveStdio(int fd) {
    if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

static void SetCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

/* A stream whose descriptor landed on 0-2 opened again on a descriptor above them. */
static FILE* KeepStreamAboveStdio(FILE* stream, const char* mode) {
    if (stream == NULL || fileno(stream) >= kFirstOwnDescriptor) return stream;
    const int moved = fcntl(fileno(stream), F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    int error = errno;
    fclose(stream);
    if (moved < 0) {
        errno = error;
        return NULL;
    }
    FILE* again = fdopen(moved, mode);
    if (again == NULL) {
        error = errno;
        close(moved);
        errno = error;
    }
    return again;
}

/* The mode with "e" (close-on-exec) added, in the buffer; the mode itself when it will not fit. */
static const char* WithCloseOnExec(const char* mode, char buffer[kModeCapacity]) {
    const size_t length = strlen(mode);
    if (strchr(mode, 'e') != NULL || length + 2 > kModeCapacity) return mode;
    memcpy(buffer, mode, length);
    buffer[length] = 'e';
    buffer[length + 1] = '\0';
    return buffer;
}

int __wrap_setrlimit(int resource, const struct rlimit* limit) {
    (void)resource;
    (void)limit;
    errno = EPERM;
    return -1;
}

/* What a signal() call of the library replaced, per signal, until it puts that handler back.
 * A probe (the crypto library's test for an instruction set) sets a handler for a moment and
 * restores the old one with signal() again, which alone would leave the host's flags and mask
 * changed: the restore puts back the whole of what the host had. */
static pthread_mutex_t gSignalsLock = PTHREAD_MUTEX_INITIALIZER;
static struct sigaction gReplaced[NSIG];   /* under gSignalsLock */
static unsigned char gHeld[NSIG];          /* under gSignalsLock: gReplaced[n] is the host's */

/* The action as it was, flags included: the C library's sigaction adds its own restorer flag,
 * which a disposition the host never set (a default one) does not carry. */
static int PutBack(int number, const struct sigaction* action) {
    if ((action->sa_flags & kKernelRestorerFlag) != 0 || (action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN))
        return sigaction(number, action, NULL);
    struct {
        sighandler_t handler;
        unsigned long flags;
        void (*restorer)(void);
        unsigned long mask;
    } kernel = {action->sa_handler, (unsigned long)action->sa_flags, NULL, 0};
    memcpy(&kernel.mask, &action->sa_mask, sizeof kernel.mask);
    return (int)syscall(SYS_rt_sigaction, number, &kernel, NULL, sizeof kernel.mask);
}

sighandler_t __wrap_signal(int number, sighandler_t handler) {
    struct sigaction current;
    if (number <= 0 || number >= NSIG || sigaction(number, NULL, &current) != 0) return __real_signal(number, handler);
    if (number == SIGPIPE) return current.sa_handler;
    pthread_mutex_lock(&gSignalsLock);
    sighandler_t previous = current.sa_handler;
    if (gHeld[number] && handler == gReplaced[number].sa_handler) {
        if (PutBack(number, &gReplaced[number]) != 0) previous = SIG_ERR;
        gHeld[number] = 0;
    } else {
        previous = __real_signal(number, handler);
        if (previous != SIG_ERR && !gHeld[number]) {
            gReplaced[number] = current;
            gHeld[number] = 1;
        }
    }
    pthread_mutex_unlock(&gSignalsLock);
    return previous;
}

ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
    return __real_send(fd, data, size, flags | MSG_NOSIGNAL);
}

ssize_t __wrap_sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t length) {
    return __real_sendto(fd, data, size, flags | MSG_NOSIGNAL, to, length);
}

/* Both ends of a new pair moved above 0-2, or neither kept: on failure both are closed and the
 * caller's array is left as it was. */
static int HandOverPairAboveStdio(int made[2], int fds[2]) {
    made[0] = KeepAboveStdio(made[0]);
    made[1] = KeepAboveStdio(made[1]);
    if (made[0] < 0 || made[1] < 0) {
        const int error = errno;
        if (made[0] >= 0) close(made[0]);
        if (made[1] >= 0) close(made[1]);
        errno = error;
        return -1;
    }
    fds[0] = made[0];
    fds[1] = made[1];
    return 0;
}

int __wrap_socketpair(int domain, int type, int protocol, int fds[2]) {
    int made[2];
    if (__real_socketpair(domain, type | SOCK_CLOEXEC, protocol, made) != 0) return -1;
    return HandOverPairAboveStdio(made, fds);
}

int __wrap_pipe(int fds[2]) {
    int made[2];
    if (pipe2(made, O_CLOEXEC) != 0) return -1;
    return HandOverPairAboveStdio(made, fds);
}

int __wrap_socket(int domain, int type, int protocol) {
    return KeepAboveStdio(__real_socket(domain, type | SOCK_CLOEXEC, protocol));
}

int __wrap_accept(int fd, struct sockaddr* address, socklen_t* length) {
    return KeepAboveStdio(accept4(fd, address, length, SOCK_CLOEXEC));
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return KeepAboveStdio(__real_open(path, flags | O_CLOEXEC, mode));
}

int __wrap_eventfd(unsigned int initial, int flags) {
    return KeepAboveStdio(__real_eventfd(initial, flags | EFD_CLOEXEC));
}

int __wrap_timerfd_create(int clock, int flags) {
    return KeepAboveStdio(__real_timerfd_create(clock, flags | TFD_CLOEXEC));
}

int __wrap_mkstemp(char* path) { return KeepAboveStdio(mkostemp(path, O_CLOEXEC)); }

FILE* __wrap_fopen(const char* path, const char* mode) {
    char buffer[kModeCapacity];
    return KeepStreamAboveStdio(__real_fopen(path, WithCloseOnExec(mode, buffer)), mode);
}

/* The stream keeps its descriptor's number (above 0-2 when fopen made it here). */
FILE* __wrap_freopen(const char* path, const char* mode, FILE* stream) {
    char buffer[kModeCapacity];
    return __real_freopen(path, WithCloseOnExec(mode, buffer), stream);
}

FILE* __wrap_tmpfile(void) {
    FILE* stream = __real_tmpfile();
    if (stream != NULL) SetCloseOnExec(fileno(stream));
    return KeepStreamAboveStdio(stream, "w+b");
}

DIR* __wrap_opendir(const char* path) {
    const int fd = __wrap_open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) return NULL;
    DIR* directory = fdopendir(fd);
    if (directory == NULL) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return directory;
}
