// A locale with a decimal comma for the tests, made without root: localedef compiles Debian's
// de_DE definition into a private temporary folder and LOCPATH points the C library there.
// A test that needs it fails with the reason when it cannot be made (scripts/install-deps.sh
// test installs the `locales` package that holds the definitions); it never skips.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace testsupport {

/** The name of the comma locale. */
inline const char kCommaLocale[] = "de_DE.UTF-8";

/** "%.1f" of 0.5 on the calling thread, in whatever locale the thread uses now. */
inline std::string HalfText() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return text;
}

/** The process's locale name for all categories, as setlocale reports it. */
inline std::string ProcessLocale() {
    const char* name = ::setlocale(LC_ALL, nullptr);
    return name ? name : "(none)";
}

/** Makes kCommaLocale loadable by setlocale and newlocale in this process (and in children it
 *  forks or starts afterwards): the first call compiles it into a temporary folder, removed at
 *  exit, and sets LOCPATH. Empty on success, else why it could not be made. */
inline std::string MakeCommaLocaleAvailable() {
    static const std::string failure = [] () -> std::string {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-locale-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return "mkdtemp failed for " + pattern;
        static const std::string folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        const std::string target = folder + "/" + kCommaLocale;
        const std::string log = folder + "/localedef.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, "localedef", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return "localedef could not be started (libc-bin)";
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return "localedef could not be waited for";
        ::setenv("LOCPATH", folder.c_str(), 1);
        // localedef may end with a warning status and still write a usable locale: what counts is
        // whether the C library can load it and reads a comma from it.
        const locale_t made = ::newlocale(LC_ALL_MASK, kCommaLocale, static_cast<locale_t>(nullptr));
        if (!made) {
            std::string output;
            if (FILE* f = std::fopen(log.c_str(), "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, f) && output.size() < 2000) output += line;
                std::fclose(f);
            }
            return "localedef -i de_DE -f UTF-8 gave no usable locale (status " + std::to_string(status) +
                   "; is Debian's `locales` package installed? scripts/install-deps.sh test): " + output;
        }
        const locale_t previous = ::uselocale(made);
        const std::string half = HalfText();
        ::uselocale(previous);
        ::freelocale(made);
        if (half != "0,5") return std::string(kCommaLocale) + " prints 0.5 as " + half;
        return {};
    }();
    return failure;
}

/** Sets the process's locale to kCommaLocale for as long as the object lives, and the one
 *  before it back when it goes. Check Failure() first: empty when the locale is set. */
class ScopedCommaProcessLocale {
public:
    ScopedCommaProcessLocale() : previous_(ProcessLocale()), failure_(MakeCommaLocaleAvailable()) {
        if (failure_.empty() && !::setlocale(LC_ALL, kCommaLocale)) failure_ = "setlocale refused " + std::string(kCommaLocale);
    }
    ~ScopedCommaProcessLocale() { ::setlocale(LC_ALL, previous_.c_str()); }
    ScopedCommaProcessLocale(const ScopedCommaProcessLocale&) = delete;
    ScopedCommaProcessLocale& operator=(const ScopedCommaProcessLocale&) = delete;
    const std::string& Failure() const { return failure_; }

private:
    std::string previous_;
    std::string failure_;
};

}  // namespace testsupport
