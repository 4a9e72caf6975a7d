// Copying a file so that its target name never shows a half-written file: the bytes go to a new
// file of a temporary name beside the target, which is then renamed over it.
#pragma once

#include <string>

namespace kiv {

/** Copies the regular file `source` (links followed) to `target` through a temporary file in
 *  the target's folder and a rename, with mode 0700. True only when the whole file arrived;
 *  on failure the temporary file is removed and whatever was at `target` is left alone. */
bool CopyFileReplacing(const std::string& source, const std::string& target);

}  // namespace kiv
