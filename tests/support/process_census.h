// What a process holds that a library it unloads may leave behind (Linux, /proc/self): the
// mappings of a file, the open descriptors, the threads and the resident memory.
#pragma once

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The lines of /proc/self/maps whose file is `path` (a deleted file's line ends " (deleted)").
inline std::vector<std::string> MappingsOfFile(const std::string& path) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find(" /");
        if (at == std::string::npos) continue;
        std::string file = line.substr(at + 1);
        const size_t start = file.find_first_not_of(' ');
        file = file.substr(start == std::string::npos ? 0 : start);
        const std::string deleted = " (deleted)";
        if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
            file.resize(file.size() - deleted.size());
        if (file == path) found.push_back(line);
    }
    return found;
}

// Entries of a /proc/self folder, "." and ".." left out.
inline int CountEntries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(dir);
    return count;
}

// Open descriptors, not counting the one that reads the folder.
inline int OpenDescriptors() { return CountEntries("/proc/self/fd") - 1; }

inline int Threads() { return CountEntries("/proc/self/task"); }

// VmRSS in KiB.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            long kib = 0;
            std::istringstream(line.substr(6)) >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace testsupport
