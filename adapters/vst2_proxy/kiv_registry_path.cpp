/*
 * Splits a textual registry path into a root and a subkey, then reads string values through that
 * pair, turning each failure into an empty result.
 */
#include "adapters/vst2_proxy/kiv_registry_path.h"

namespace kiv {

std::optional<RegistryKeyPath> OpenRegistryPath(const std::string& path) {
    constexpr size_t kPrefixLength = 4;
    // The size test comes first: it keeps index 4 in range and refuses a bare "HKLM\" (5
    // characters), so a returned key is never empty.
    if (path.size() <= kPrefixLength + 1 || path[kPrefixLength] != '\\') return std::nullopt;
    const std::string prefix = path.substr(0, kPrefixLength);
    RegistryKeyPath key;
    // Only the two spellings the installers write; a mixed-case prefix names no root.
    if (prefix == "HKLM" || prefix == "hklm")
        key.root = RegistryRoot::LocalMachine;
    else if (prefix == "HKCU" || prefix == "hkcu")
        key.root = RegistryRoot::CurrentUser;
    else
        return std::nullopt;
    key.key = path.substr(kPrefixLength + 1);
    return key;
}

std::string ReadRegistryString(const std::optional<RegistryKeyPath>& key, const std::string& name) {
    if (!key) return {};
    // A missing value and one stored empty look alike here; Vst2ProxyEngine::Load reports both the
    // same way.
    return ReadRegistryValue(key->root, key->key, name).value_or(std::string());
}

}  // namespace kiv
