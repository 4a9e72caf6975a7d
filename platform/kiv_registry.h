// The registry stand-in: string values under keys of the Win32 shape (a root, a key path of
// backslash-separated names, a value name), kept in one text file under the XDG configuration
// folder. Key paths and value names compare without regard to ASCII case, as the registry's do.
//
// The file:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Maker\Product]
//   ValueName=text up to the end of the line
// Lines starting with ';' or '#' and blank lines are ignored.
#pragma once

#include <optional>
#include <string>

namespace kiv {

/** The two registry roots the system uses. */
enum class RegistryRoot {
    LocalMachine,   ///< "HKEY_LOCAL_MACHINE": what an installer writes
    CurrentUser,    ///< "HKEY_CURRENT_USER": the user's own settings
};

/** The file: $KIV_REGISTRY_FILE when set and not empty (tests), else
 *  "<$XDG_CONFIG_HOME or ~/.config>/kiv/registry". */
std::string RegistryFilePath();

/** The text of a value; none when the file, the key or the value is missing, or when something
 *  other than a regular file of a sane size stands at the file's path (said on stderr). */
std::optional<std::string> ReadRegistryValue(RegistryRoot root, const std::string& key, const std::string& name);

/** Sets a value, making its key when missing; the file is replaced through a temporary file of
 *  a unique name and a rename. False when the file cannot be read or written (said on stderr), or
 *  the text holds a line break. */
bool WriteRegistryValue(RegistryRoot root, const std::string& key, const std::string& name, const std::string& text);

}  // namespace kiv
