// Folders that only this user may enter: the per-user temporary folder and the folders made in
// it. A folder of an expected name that someone else made (or replaced with a link) is refused,
// never used: whatever is in it could have been planted there.
#pragma once

#include <sys/types.h>

#include <string>

namespace kiv {

/** How a private folder turned out; only Ready may be used. */
enum class PrivateFolderStatus {
    Ready,            ///< a real directory owned by the expected user, mode 0700
    CannotCreate,     ///< missing and could not be made
    NotADirectory,    ///< something else (a file, a device) has the name
    SymbolicLink,     ///< a link has the name, whatever it points to
    WrongOwner,       ///< a directory of another user
    WrongMode,        ///< a directory others may enter or write (or without the owner's rights)
};

/** Makes `path` a directory of mode 0700, or checks the one already there (lstat: a real
 *  directory owned by `owner`, mode exactly 0700). Refused folders are left as they are. */
PrivateFolderStatus MakePrivateFolder(const std::string& path, uid_t owner);
/** MakePrivateFolder for the effective user of this process. */
PrivateFolderStatus MakePrivateFolder(const std::string& path);

/** The user's private temporary folder, "<$TMPDIR or /tmp>/kiv-<uid>", made or checked by
 *  MakePrivateFolder; empty when it is refused or cannot be made. */
std::string PrivateTempFolder();

}  // namespace kiv
