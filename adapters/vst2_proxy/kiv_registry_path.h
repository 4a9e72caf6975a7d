// Registry paths as the VST2 proxy writes them, "HKLM\SOFTWARE\..." or "HKCU\...", over the
// registry stand-in of the platform layer.
#pragma once

#include <optional>
#include <string>

#include "platform/kiv_registry.h"

namespace kiv {

/** A registry key: its root and its path below the root. */
struct RegistryKeyPath {
    RegistryRoot root = RegistryRoot::LocalMachine;   ///< the root the path's prefix chose
    std::string key;                                  ///< the rest of the path after "HKLM\"
};

/** The key of `path`: more than 5 characters, a backslash fifth, the first four "HKLM" or
 *  "hklm" (local machine) or "HKCU" or "hkcu" (current user); anything else gives none. */
std::optional<RegistryKeyPath> OpenRegistryPath(const std::string& path);

/** The text of value `name` of `key`; empty when there is no key or the value is missing. */
std::string ReadRegistryString(const std::optional<RegistryKeyPath>& key, const std::string& name);

}  // namespace kiv
