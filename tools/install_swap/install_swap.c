/* qv-install-swap STAGED TARGET: puts STAGED at TARGET in one step, and what stood at TARGET
 * (file or folder) at STAGED, for the caller to remove. A host that opens or scans TARGET
 * meanwhile finds the old one or the new one, whole, never nothing: a folder cannot be renamed
 * over another that is not empty, so the two are exchanged (renameat2 RENAME_EXCHANGE). On a
 * file system that cannot exchange, the old one is renamed aside first, and TARGET is missing
 * between two renames. Exit status: 0 done, 1 failed (with a message), 2 usage. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int Fail(const char* what, const char* path) {
    fprintf(stderr, "qv-install-swap: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qv-install-swap STAGED TARGET\n");
        return 2;
    }
    const char* staged = argv[1];
    const char* target = argv[2];
    if (renameat2(AT_FDCWD, staged, AT_FDCWD, target, RENAME_EXCHANGE) == 0) return 0;
    if (errno == ENOENT && access(staged, F_OK) == 0) {
        /* Nothing installed yet. */
        if (renameat2(AT_FDCWD, staged, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
        return Fail("cannot move into place", target);
    }
    if (errno != EINVAL && errno != ENOSYS) return Fail("cannot exchange", target);
    char aside[4096];
    if (snprintf(aside, sizeof aside, "%s.aside", staged) >= (int)sizeof aside) {
        errno = ENAMETOOLONG;
        return Fail("cannot name a place beside", staged);
    }
    if (rename(target, aside) != 0) return Fail("cannot move aside", target);
    if (rename(staged, target) != 0) {
        const int error = errno;
        rename(aside, target);
        errno = error;
        return Fail("cannot move into place", target);
    }
    if (rename(aside, staged) != 0) return Fail("cannot move the old one to", staged);
    return 0;
}
