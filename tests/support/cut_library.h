// Shared objects cut short, as an update that stopped half way or a full disk leaves them: the
// first bytes of a built library, written to a file of the test's own.
#pragma once

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

/** The whole file's bytes; empty when it cannot be read. */
inline std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/** Writes the first `size` bytes of `source` (all of it when shorter) to `target`. */
inline void WriteFirstBytes(const std::string& source, const std::string& target, size_t size) {
    const std::string bytes = FileBytes(source);
    std::ofstream(target, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(std::min(size, bytes.size())));
}

/** Where the 64-bit ELF file's headers end: its ELF header and its program header table. */
inline size_t ElfHeadersEnd(const std::string& path) {
    const std::string bytes = FileBytes(path);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header) return 0;
    std::copy_n(bytes.data(), sizeof header, reinterpret_cast<char*>(&header));
    return std::max<size_t>(sizeof header, size_t(header.e_phoff) + size_t(header.e_phnum) * header.e_phentsize);
}

}  // namespace testsupport
