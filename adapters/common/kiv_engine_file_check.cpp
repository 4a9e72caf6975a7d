#include "adapters/common/kiv_engine_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kiv {

namespace {

/** The file's descriptor for one look, closed with it. */
class ReadOnlyFile {
public:
    // Non-blocking: a FIFO at the path is refused by RegularSize, not waited on for a writer.
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    /** The whole of `size` bytes at `offset`, or false. */
    bool ReadAt(void* into, size_t size, uint64_t offset) const {
        auto* bytes = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t got = ::pread(fd_, bytes, size, off_t(offset));
            if (got <= 0) return false;
            bytes += got;
            size -= size_t(got);
            offset += uint64_t(got);
        }
        return true;
    }
    /** Its size, for a regular file. */
    std::optional<uint64_t> RegularSize() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return uint64_t(info.st_size);
    }

private:
    int fd_;
};

/** `offset` + `count` * `each`, or UINT64_MAX when it does not fit (no file is that long). */
uint64_t EndOf(uint64_t offset, uint64_t count, uint64_t each) {
    if (each != 0 && count > (UINT64_MAX - offset) / each) return UINT64_MAX;
    return offset + count * each;
}

std::string Refusal(uint64_t size, uint64_t needed, const char* what) {
    return "the file is cut short: it has " + std::to_string(size) + " bytes, while its " + what + " at byte " +
           std::to_string(needed) + " (an incomplete copy or update?)";
}

}  // namespace

std::optional<std::string> TruncatedLibraryReason(const std::string& path) {
    const ReadOnlyFile file(path);
    if (!file.IsOpen()) return std::nullopt;   // the loader says why it cannot open it
    const std::optional<uint64_t> size = file.RegularSize();
    if (!size) return std::nullopt;

    unsigned char ident[EI_NIDENT] = {};
    if (*size < SELFMAG || !file.ReadAt(ident, SELFMAG, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;   // not ELF: the loader reads only its header and refuses it
    Elf64_Ehdr header{};
    if (*size < sizeof header) return Refusal(*size, sizeof header, "ELF header ends");
    if (!file.ReadAt(&header, sizeof header, 0)) return std::nullopt;
    // The loader checks these itself before it maps anything, and the layouts below hold only here.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return std::nullopt;

    const uint64_t headersEnd = EndOf(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr));
    if (headersEnd > *size) return Refusal(*size, headersEnd, "program headers end");
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!segments.empty() && !file.ReadAt(segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
        return std::nullopt;
    uint64_t segmentsEnd = 0;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD) segmentsEnd = std::max(segmentsEnd, EndOf(segment.p_offset, 1, segment.p_filesz));
    }
    if (segmentsEnd > *size) return Refusal(*size, segmentsEnd, "loadable segments end");

    // Nothing loads the section headers, but they come last in a linked file: a file that lost
    // them lost its end, and whatever replaced its bytes cannot be trusted either.
    if (header.e_shoff != 0) {
        // With more sections than the header's count holds, the count is in the first entry.
        const uint64_t count = header.e_shnum != 0 ? header.e_shnum : 1;
        const uint64_t sectionsEnd = EndOf(header.e_shoff, count, header.e_shentsize);
        if (sectionsEnd > *size) return Refusal(*size, sectionsEnd, "section headers end");
    }
    return std::nullopt;
}

}  // namespace kiv
