/*
 * Looks up each folder from the environment first, then falls back towards the password entry,
 * handing an empty string up when nothing usable turns up.
 */
#include "platform/kiv_user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kiv {

namespace {

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

std::string PasswordDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1, which cast unchecked would request an enormous buffer.
    std::vector<char> buffer(size > 0 ? size_t(size) : size_t(16384));
    passwd entry{};
    passwd* found = nullptr;
    // A missing user also returns 0, but with found null; pw_dir points into buffer, so the return
    // copies it.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

}  // namespace

std::string UserHomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return home;
    return PasswordDatabaseHome();
}

std::string UserConfigFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(config)) return config;
    const std::string home = UserHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

}  // namespace kiv
