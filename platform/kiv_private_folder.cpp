/*
 * Makes a directory or accepts an existing one, and in both cases lets the same lstat check
 * decide. The temporary folder's path is built from the environment and the user id, and handed
 * out only when that check says Ready.
 */
#include "platform/kiv_private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kiv {

namespace {

constexpr mode_t kPrivateMode = 0700;

PrivateFolderStatus CheckExisting(const std::string& path, uid_t owner) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return PrivateFolderStatus::CannotCreate;
    if (S_ISLNK(info.st_mode)) return PrivateFolderStatus::SymbolicLink;
    if (!S_ISDIR(info.st_mode)) return PrivateFolderStatus::NotADirectory;
    if (info.st_uid != owner) return PrivateFolderStatus::WrongOwner;
    // The mask takes in the set-id and sticky bits too, so 01700 is refused like 0755.
    if ((info.st_mode & 07777) != kPrivateMode) return PrivateFolderStatus::WrongMode;
    return PrivateFolderStatus::Ready;
}

}  // namespace

PrivateFolderStatus MakePrivateFolder(const std::string& path, uid_t owner) {
    if (path.empty()) return PrivateFolderStatus::CannotCreate;
    // Making it first, rather than looking first, leaves no gap in which the name could appear
    // unnoticed; EEXIST leads to the check.
    if (mkdir(path.c_str(), kPrivateMode) == 0) {
        // The umask may have taken rights away; the folder is new and ours, so set them exactly.
        if (chmod(path.c_str(), kPrivateMode) != 0) return PrivateFolderStatus::WrongMode;
    } else if (errno != EEXIST) {
        return PrivateFolderStatus::CannotCreate;
    }
    return CheckExisting(path, owner);
}

PrivateFolderStatus MakePrivateFolder(const std::string& path) { return MakePrivateFolder(path, geteuid()); }

std::string PrivateTempFolder() {
    std::string base = "/tmp";
    // A relative TMPDIR is ignored, as it would depend on the working directory.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const uid_t user = geteuid();
    // For user 1000, "/var/tmp//" gives "/var/tmp/kiv-1000", and "/" gives "/kiv-1000" without a
    // doubled slash.
    std::string folder = (base == "/" ? "" : base) + "/kiv-" + std::to_string(user);
    return MakePrivateFolder(folder, user) == PrivateFolderStatus::Ready ? folder : std::string();
}

}  // namespace kiv
