/* qv-install-swap STAGED TARGET: puts STAGED at TARGET in one step, and what stood at TARGET
 * (file or folder) at STAGED, for the caller to remove. A host that opens or scans TARGET
 * meanwhile finds the old one or the new one, whole, never nothing: a folder cannot be renamed
 * over another that is not empty, so the two are exchanged (renameat2 RENAME_EXCHANGE).
 *
 * Some file systems take no flags on a rename (NFS, 9p, vboxsf, FUSE without rename2), and
 * answer such a rename with EINVAL (after ENOENT for an exchange with nothing at TARGET: the
 * names are looked up first). There:
 * - nothing at TARGET (a first install): a checked plain rename, TARGET seen absent just before;
 * - a file, or anything put in the place of a file: a plain rename over it, one step as well
 *   (nothing is left at STAGED);
 * - a folder: the old one is renamed aside, then the new one into place. TARGET is missing
 *   between these two renames, the one window of this path, and only there; should the second
 *   fail, the old folder goes back.
 * Exit status: 0 done, 1 failed (with a message), 2 usage. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Fail(const char* what, const char* path) {
    fprintf(stderr, "qv-install-swap: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

/* The answers of a file system whose rename takes no flags. */
static int FlagsRefused(int error) { return error == EINVAL || error == ENOSYS; }

/* Nothing at TARGET: STAGED goes there without replacing what another process may have put
 * there meanwhile (where the file system cannot refuse that itself, as narrowly as one lstat
 * before the rename allows). */
static int PlaceWhereNothingIs(const char* staged, const char* target) {
    if (renameat2(AT_FDCWD, staged, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
    if (!FlagsRefused(errno)) return Fail("cannot move into place", target);
    struct stat st;
    if (lstat(target, &st) == 0) {
        errno = EEXIST;
        return Fail("cannot move into place", target);
    }
    if (errno != ENOENT) return Fail("cannot look at", target);
    if (rename(staged, target) != 0) return Fail("cannot move into place", target);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qv-install-swap STAGED TARGET\n");
        return 2;
    }
    const char* staged = argv[1];
    const char* target = argv[2];
    if (renameat2(AT_FDCWD, staged, AT_FDCWD, target, RENAME_EXCHANGE) == 0) return 0;
    const int exchange_error = errno;
    struct stat new_one;
    if (lstat(staged, &new_one) != 0) return Fail("cannot look at", staged);
    if (exchange_error == ENOENT) return PlaceWhereNothingIs(staged, target); /* nothing installed yet */
    errno = exchange_error;
    if (!FlagsRefused(errno)) return Fail("cannot exchange", target);

    struct stat old_one;
    if (lstat(target, &old_one) != 0) {
        if (errno == ENOENT) return PlaceWhereNothingIs(staged, target);
        return Fail("cannot look at", target);
    }
    if (!S_ISDIR(old_one.st_mode)) {
        /* A rename over a file replaces it in one step. */
        if (rename(staged, target) != 0) return Fail("cannot move into place", target);
        return 0;
    }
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
