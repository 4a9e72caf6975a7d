// Shared objects cut short, as an update that stopped half way or a full disk leaves them: the
// first bytes of a built library, written to a file of the test's own.
#pragma once

#include <elf.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

/** The first `size` bytes of the file (fewer when it is shorter); empty when it cannot be read. */
inline std::string FirstBytes(const std::string& path, size_t size) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(size, '\0');
    file.read(bytes.data(), std::streamsize(size));
    bytes.resize(size_t(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

/** The whole file's bytes; empty when it cannot be read. */
inline std::string FileBytes(const std::string& path) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? std::string() : FirstBytes(path, size_t(size));
}

/** Writes the first `size` bytes of `source` (all of it when shorter) to `target`. */
inline void WriteFirstBytes(const std::string& source, const std::string& target, size_t size) {
    const std::string bytes = FirstBytes(source, size);
    std::ofstream(target, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

/** Where the 64-bit ELF file's headers end: its ELF header and its program header table. */
inline size_t ElfHeadersEnd(const std::string& path) {
    Elf64_Ehdr header{};
    const std::string bytes = FirstBytes(path, sizeof header);
    if (bytes.size() < sizeof header) return 0;
    std::copy_n(bytes.data(), sizeof header, reinterpret_cast<char*>(&header));
    return std::max<size_t>(sizeof header, size_t(header.e_phoff) + size_t(header.e_phnum) * header.e_phentsize);
}

}  // namespace testsupport
