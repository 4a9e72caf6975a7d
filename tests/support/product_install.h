// Installs of the product's data folder made in a test's own folder, whole or with one fault a
// user's machine may show: the scripts then cannot run, and the plug-in must keep the host's
// patch, play silence and say why.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

/** What is wrong with an install. */
enum class InstallFault {
    Whole,                   ///< nothing wrong
    SupportScriptEmpty,      ///< support.lua is there and empty
    SupportScriptGarbled,    ///< support.lua holds bytes that are no Lua
    ControllerMissing,       ///< scripts/synth_controller.lua is not there
    ControllerSyntaxError,   ///< scripts/synth_controller.lua is cut short with an error
    NoDataFolder,            ///< the data folder is not there at all
};

/** A fault and the file the message about it must name. */
struct InstallFaultCase {
    InstallFault fault;
    const char* name;        ///< for test output
    const char* namedFile;   ///< the file name the reason names
};

/** Every fault that stops the scripts. */
inline const std::vector<InstallFaultCase>& BrokenInstalls() {
    static const std::vector<InstallFaultCase> cases = {
        {InstallFault::SupportScriptEmpty, "support.lua empty", "support.lua"},
        {InstallFault::SupportScriptGarbled, "support.lua garbled", "support.lua"},
        {InstallFault::ControllerMissing, "synth_controller.lua missing", "synth_controller.lua"},
        {InstallFault::ControllerSyntaxError, "synth_controller.lua with a syntax error", "synth_controller.lua"},
        {InstallFault::NoDataFolder, "no data folder", "support.lua"},
    };
    return cases;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/** Makes `folder` a data folder like the built one, `built` (whose entries may be links), with
 *  the fault. The support script and the controller script are files of their own, the other
 *  entries links into the built folder. */
inline void WriteProductData(const std::filesystem::path& built, const std::filesystem::path& folder,
                             InstallFault fault) {
    namespace fs = std::filesystem;
    if (fault == InstallFault::NoDataFolder) return;
    fs::create_directories(folder / "scripts");
    for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name != "support.lua" && name != "scripts") fs::create_symlink(fs::canonical(entry.path()), folder / name);
    }
    const fs::path scripts = fs::canonical(built / "scripts");
    for (const fs::directory_entry& entry : fs::directory_iterator(scripts)) {
        if (entry.path().filename() != "synth_controller.lua")
            fs::create_symlink(entry.path(), folder / "scripts" / entry.path().filename());
    }
    const std::string support = ReadWholeFile(built / "support.lua");
    const std::string controller = ReadWholeFile(scripts / "synth_controller.lua");
    switch (fault) {
        case InstallFault::SupportScriptEmpty: WriteWholeFile(folder / "support.lua", ""); break;
        case InstallFault::SupportScriptGarbled: {
            // Zero bytes inside: the length comes from the array, not from the first zero.
            static const char kGarbled[] = "\x7f" "ELF\x02\x01\x01\0\0garbage ))) ((";
            WriteWholeFile(folder / "support.lua", std::string(kGarbled, sizeof kGarbled - 1));
            break;
        }
        default: WriteWholeFile(folder / "support.lua", support); break;
    }
    switch (fault) {
        case InstallFault::ControllerMissing: break;
        case InstallFault::ControllerSyntaxError:
            WriteWholeFile(folder / "scripts" / "synth_controller.lua",
                           controller.substr(0, controller.size() / 3) + "\nlocal function (\n");
            break;
        default: WriteWholeFile(folder / "scripts" / "synth_controller.lua", controller); break;
    }
}

/** How many times `line` occurs in `text`. */
inline size_t CountOccurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

}  // namespace testsupport
