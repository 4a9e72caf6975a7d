// The Lua module `utf8`: file, process and case functions that take and return UTF-8 text,
// plus directory listing, file information, natural-order comparison and shell actions.
// File names are UTF-8 bytes on this platform, so the functions pass them to the system as they
// are. The runtime set-up opens the module and calls utf8.replaceBuiltIns().
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

namespace kiv::lua {

// Registers the global table `utf8` (also package.loaded.utf8); leaves the table pushed.
int OpenUtf8(lua_State* L);

// Natural order: runs of digits compare as numbers, ASCII letters without regard to case.
bool NaturalLess(const char* a, const char* b);

// Splits a command line as the usual command-line rules do (blanks separate, double quotes
// group, backslashes escape quotes).
std::vector<std::string> SplitCommandLine(const char* commandLine);

// Known folders. "Program Files" is $PROGRAMFILES when set, else the install root.
std::string ProgramFilesFolder();
std::string UserAppDataFolder();   // XDG configuration folder; empty when unknown

// Shell folder named by an upper-case environment name ("APPDATA", "PROGRAMFILES",
// "PROGRAMFILES(X86)", "COMMONPROGRAMFILES", "COMMONPROGRAMFILES(X86)"): 1 with the folder,
// 0 when the folder is unknown, -1 when the name is not one of them.
int GetShellFolder(const std::string& upperName, std::string& folder);

}  // namespace kiv::lua
