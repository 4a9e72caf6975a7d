/* Preloaded into a process, stands in for a file system whose rename takes no flags (NFS, 9p,
 * vboxsf, FUSE without rename2): renameat2 with flags answers as the kernel does there, after
 * looking the names up (ENOENT for an exchange with a missing name, EEXIST for a no-replace onto
 * one that is there), else EINVAL. Plain renames go through.
 * For the tests of the swap, two settings in the environment:
 *   QV_RENAME_WATCH=PATH, QV_RENAME_WATCH_LOG=FILE: after each rename the process makes, a line
 *     "missing after OLD -> NEW" is added to FILE when nothing is at PATH;
 *   QV_RENAME_FAIL_ONCE_INTO=PATH: the first plain rename onto PATH fails with EIO. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int failed_once = 0;

static void Watch(const char* from, const char* to) {
    const char* watched = getenv("QV_RENAME_WATCH");
    const char* log = getenv("QV_RENAME_WATCH_LOG");
    if (watched == NULL || log == NULL) return;
    struct stat st;
    if (lstat(watched, &st) == 0) return;
    const int saved = errno;
    FILE* out = fopen(log, "a");
    if (out != NULL) {
        fprintf(out, "missing after %s -> %s\n", from, to);
        fclose(out);
    }
    errno = saved;
}

static int PlainRename(int from_dir, const char* from, int to_dir, const char* to) {
    const char* fail_into = getenv("QV_RENAME_FAIL_ONCE_INTO");
    int result;
    if (fail_into != NULL && !failed_once && strcmp(fail_into, to) == 0) {
        failed_once = 1;
        errno = EIO;
        result = -1;
    } else {
        result = (int)syscall(SYS_renameat2, from_dir, from, to_dir, to, 0);
    }
    const int saved = errno;
    Watch(from, to);
    errno = saved;
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    if (flags == 0) return PlainRename(from_dir, from, to_dir, to);
    struct stat st;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    const int target_there = fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if ((flags & RENAME_EXCHANGE) && !target_there) return -1; /* errno from the look-up */
    if ((flags & RENAME_NOREPLACE) && target_there) {
        errno = EEXIST;
        return -1;
    }
    errno = EINVAL;
    return -1;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return PlainRename(from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) { return PlainRename(AT_FDCWD, from, AT_FDCWD, to); }
