// An engine file looked at before the dynamic loader maps it. A file cut short (an update that
// stopped half way, a full disk, a partial download) still has whole headers, and the loader maps
// its segments as they promise: the first touch of a page past the file's end then ends the host
// with SIGBUS inside dlopen. Such a file is refused with a reason instead.
#pragma once

#include <optional>
#include <string>

namespace kiv {

/** Why the ELF file at `path` is too short for what its headers promise (the ELF header, the
 *  program header table, any loadable segment's bytes in the file, the section header table);
 *  none for a whole file, and for what the dynamic loader refuses safely on its own (a missing
 *  or unreadable file, a file that is not ELF, another class or byte order). */
std::optional<std::string> TruncatedLibraryReason(const std::string& path);

}  // namespace kiv
