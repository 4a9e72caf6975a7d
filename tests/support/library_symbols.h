// What a built shared library shows the dynamic loader: the names it exports, the libraries it
// needs, and the names it leaves for others to define. Read with nm and readelf.
#pragma once

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

/** Everything `command` writes on its standard output. */
inline std::string CommandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

/** Names the library defines in its dynamic symbol table. */
inline std::set<std::string> ExportedNames(const std::string& library) {
    std::istringstream exported(CommandOutput("nm -D --defined-only '" + library + "'"));
    std::set<std::string> names;
    std::string address, type, name;
    while (exported >> address >> type >> name) names.insert(name);
    return names;
}

/** Its NEEDED libraries. */
inline std::vector<std::string> NeededLibraries(const std::string& library) {
    std::istringstream needed(CommandOutput("readelf -dW '" + library + "' | grep NEEDED"));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(needed, line)) {
        const size_t open = line.find('['), close = line.find(']');
        if (open != std::string::npos && close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

/** Its undefined names that are neither weak nor bound to a version (a host's copy could serve them). */
inline std::vector<std::string> UnversionedUndefinedNames(const std::string& library) {
    std::istringstream undefined(CommandOutput("nm -D --undefined-only '" + library + "'"));
    std::vector<std::string> names;
    std::string type, name;
    while (undefined >> type >> name)
        if (type != "w" && name.find('@') == std::string::npos) names.push_back(name);
    return names;
}

}  // namespace testsupport
