// What the kernel says about the mapping that holds an address (Linux, /proc/self/smaps): its
// flags ("hg": advised for large pages) and its resident size.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct MappingFacts {
    bool found = false;
    std::string flags;             // the VmFlags line's two-letter flags, space separated
    uint64_t residentKiB = 0;      // Rss
};

inline MappingFacts MappingOf(const void* address) {
    MappingFacts facts;
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        // A mapping's header line: "from-to perms ...", both in hex.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            if (inside) break;
            inside = at >= from && at < to;
            facts.found = facts.found || inside;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("VmFlags:", 0) == 0) facts.flags = line.substr(8);
        if (line.rfind("Rss:", 0) == 0) std::istringstream(line.substr(4)) >> facts.residentKiB;
    }
    return facts;
}

inline bool AdvisedForLargePages(const MappingFacts& facts) {
    return (" " + facts.flags + " ").find(" hg ") != std::string::npos;
}

// Pages of [p, p + bytes) not in RAM; p must start a page. Exact where the mapping's own figures
// are not: the kernel merges neighbouring anonymous mappings into one.
inline size_t PagesOutOfRam(const void* p, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(p), bytes, in.data()) != 0) return in.size();
    size_t out = 0;
    for (unsigned char c : in) out += (c & 1) ? 0 : 1;
    return out;
}

}  // namespace testsupport
