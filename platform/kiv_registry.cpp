/*
 * Keeps registry values in one text file of [section] headers and name=value lines. Reading and
 * writing both load the whole file as lines and scan them with a flag that says whether the
 * current section is the wanted key. The writer changes or adds one line and writes all of them
 * back, so comments and other keys are carried over. Nothing is cached: each call finds the path
 * and reads the file anew.
 */
#include "platform/kiv_registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/kiv_user_folders.h"
#include "platform/kiv_whole_file.h"

namespace kiv {

namespace {

const char* RootName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Folds A to Z only, so the result does not depend on the locale and UTF-8 bytes pass unchanged.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

/** The section header text of a key, compared in lower case. */
std::string SectionOf(RegistryRoot root, const std::string& key) {
    return Lower(std::string(RootName(root)) + "\\" + key);
}


// A registry of a few keys is a few kilobytes: a larger file is not one.
constexpr size_t kLargestRegistryFileBytes = size_t(1) << 20;

/** The lines of the registry file; none when there is no file yet, nothing when something else
 *  stands at the path (said on stderr: a value read from it is then missing, and no write may
 *  replace it with a file that lost everything else it held). */
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    const WholeFileRead read = ReadRegularFile(path, kLargestRegistryFileBytes);
    // A failed open alone is not enough to mean an empty registry: the path must also be missing,
    // or a write would start from nothing over a file that exists.
    if (read.problem == WholeFileProblem::kCannotOpen && KindOfPath(path) == PathKind::kMissing)
        return std::vector<std::string>();
    if (!read.Ok()) {
        std::fprintf(stderr, "Could not read the registry file %s\n", read.error.c_str());
        return std::nullopt;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < read.bytes.size()) {
        size_t end = read.bytes.find('\n', start);
        // A last line without a newline runs to the end of the text, so "a\nb" and "a\nb\n" both
        // give two lines.
        if (end == std::string::npos) end = read.bytes.size();
        std::string line = read.bytes.substr(start, end - start);
        // A carriage return left here would hide the closing bracket from IsSection and end up in
        // values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The length test keeps front() and back() off an empty line and the callers' size() - 2 from
// wrapping.
bool IsSection(const std::string& line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

bool IsComment(const std::string& line) { return line.empty() || line[0] == ';' || line[0] == '#'; }

}  // namespace

std::string RegistryFilePath() {
    // An empty variable counts as unset.
    if (const char* file = std::getenv("KIV_REGISTRY_FILE"); file && *file) return file;
    const std::string folder = UserConfigFolder();
    return folder.empty() ? std::string() : folder + "/kiv/registry";
}

std::optional<std::string> ReadRegistryValue(RegistryRoot root, const std::string& key, const std::string& name) {
    const std::string path = RegistryFilePath();
    if (path.empty()) return std::nullopt;
    const std::string section = SectionOf(root, key);
    const std::string wanted = Lower(name);
    const std::optional<std::vector<std::string>> lines = ReadLines(path);
    if (!lines) return std::nullopt;
    bool inKey = false;
    for (const std::string& line : *lines) {
        if (IsSection(line)) {
            inKey = Lower(line.substr(1, line.size() - 2)) == section;
        } else if (inKey && !IsComment(line)) {
            const size_t equals = line.find('=');
            // The first match wins, and the split is at the first equals sign: "a=b=c" gives "b=c"
            // for a. Spaces around the sign are not trimmed, so they belong to the name or value.
            if (equals != std::string::npos && Lower(line.substr(0, equals)) == wanted) return line.substr(equals + 1);
        }
    }
    return std::nullopt;
}

bool WriteRegistryValue(RegistryRoot root, const std::string& key, const std::string& name, const std::string& text) {
    // A line break would split the entry into two lines, and an equals sign in the name would move
    // the split: name "a=b" with text "c" would read back as a holding "b=c".
    if (text.find_first_of("\r\n") != std::string::npos || name.find_first_of("=\r\n") != std::string::npos)
        return false;
    const std::string path = RegistryFilePath();
    if (path.empty()) return false;

    std::optional<std::vector<std::string>> read = ReadLines(path);
    if (!read) return false;
    std::vector<std::string>& lines = *read;
    const std::string section = SectionOf(root, key);
    const std::string wanted = Lower(name);
    const std::string entry = name + "=" + text;
    bool inKey = false;
    size_t keyEnd = std::string::npos;   // where a new value of the key goes
    bool written = false;
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        if (IsSection(lines[i])) {
            inKey = Lower(lines[i].substr(1, lines[i].size() - 2)) == section;
            if (inKey) keyEnd = i + 1;
        } else if (inKey) {
            const size_t equals = lines[i].find('=');
            if (!IsComment(lines[i]) && equals != std::string::npos && Lower(lines[i].substr(0, equals)) == wanted) {
                // The whole line is replaced, so the name takes the caller's spelling. The loop
                // then stops, at the same first match that ReadRegistryValue returns.
                lines[i] = entry;
                written = true;
            } else if (!lines[i].empty()) {
                // Blank lines do not move the insertion point, so a new value lands before the gap
                // that precedes the next section. With the lines [K], a=1, blank, [L], keyEnd goes
                // from 1 to 2 and the entry follows a=1.
                keyEnd = i + 1;
            }
        }
    }
    if (!written && keyEnd != std::string::npos) {
        lines.insert(lines.begin() + std::ptrdiff_t(keyEnd), entry);
    } else if (!written) {
        // One blank line sets the new section apart, unless the file is empty or already ends with
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back("[" + std::string(RootName(root)) + "\\" + key + "]");
        lines.push_back(entry);
    }

    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // The configuration folder and ours in it; an existing one is kept as it is.
        const std::string folder = path.substr(0, slash);
        const size_t parent = folder.find_last_of('/');
        // At most two levels are made: for /home/u/.config/kiv/registry, first /home/u/.config,
        // then the kiv folder in it. mkdir leaves an existing folder alone, and the results are
        // not looked at.
        if (parent != std::string::npos && parent > 0) mkdir(folder.substr(0, parent).c_str(), 0700);
        mkdir(folder.c_str(), 0700);
    }
    std::string fileText;
    // Each line gets a plain newline, so a file that had CR LF endings is written back with LF.
    for (const std::string& line : lines) fileText += line + '\n';
    const WholeFileWrite result = WriteFileAtomically(path, fileText);
    if (!result.Ok()) {
        std::fprintf(stderr, "Could not write the registry file %s\n", result.error.c_str());
        return false;
    }
    return true;
}

}  // namespace kiv
