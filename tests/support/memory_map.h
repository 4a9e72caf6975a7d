// What the kernel says about the mapping that holds an address (Linux, /proc/self/smaps): its
// flags ("hg": advised for large pages) and its resident size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace testsupport
