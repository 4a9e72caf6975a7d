/*
 * Gives Lua scripts a module of file, folder, process and text-order calls on top of POSIX, plus a
 * few helpers that C++ code can call directly. OpenUtf8 fills the module from a table of C
 * functions, publishes it, then runs three Lua chunks that receive the module and add functions
 * built on the first ones. The stock io, os and string functions stay in place until a script
 * calls replaceBuiltIns. Handles made here are ordinary io handles, so the stock methods work on
 * them and find the right closer through the environment of the function that made them.
 */
#include "lua/kiv_lua_utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_stdio_slots.h"
#include "platform/kiv_user_folders.h"

#ifndef QV_INSTALL_ROOT
// Joined with "/Common Files" in GetShellFolder, so a value given by the build should have no
// trailing slash.
#define QV_INSTALL_ROOT "/usr/local"
#endif

extern char** environ;

namespace kiv::lua {

namespace {

// The error arrives as an argument, so errno is read before the Lua calls here can change it.
// Opening a missing x.txt gives nil, "x.txt: No such file or directory", 2.
int PushFailure(lua_State* L, const char* what, int error) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", what, std::strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

// The stock io library closes a handle through the "__close" of the handle's environment,
// which is the environment of the function that made it.
int CloseFile(lua_State* L) {
    FILE** p = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    const bool ok = std::fclose(*p) == 0;
    // Saved before the Lua calls below can change it. The pointer is then cleared because the
    // stock library takes a null FILE* as a closed handle: later reads are refused and the
    // collector does not close it a second time.
    const int error = errno;
    *p = nullptr;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, std::strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

int ClosePipe(lua_State* L) {
    FILE** p = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    // pclose returns the command's wait status, and only -1 means that closing failed. A command
    // that exits with 3 still gives true, and its exit code is not passed on.
    const bool ok = pclose(*p) != -1;
    const int error = errno;
    *p = nullptr;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, std::strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

// Called before the stream is opened: allocation can raise a Lua error, and a stream opened first
// would then have no owner to close it. The null pointer marks the handle as closed, so the
// collector skips it when opening fails. The userdata inherits the environment of the running C
// function, which is where OpenUtf8 puts the closer.
FILE** NewFileHandle(lua_State* L) {
    auto** p = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *p = nullptr;
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    return p;
}

int Open(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE** p = NewFileHandle(L);
    *p = std::fopen(name, mode);
    if (*p) {
        // A folder is not a file here, as on the system the scripts were written for.
        struct stat info;
        // fopen with "r" succeeds on a directory and only reading fails later. The check uses the
        // open descriptor, so it describes the very object that was opened.
        if (fstat(fileno(*p), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(*p);
            *p = nullptr;
            // Set after fclose, which may change errno itself.
            errno = EISDIR;
        }
    }
    if (!*p) return PushFailure(L, name, errno);
    return 1;
}

int Popen(lua_State* L) {
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    // Text and binary flags mean nothing to pipes here and popen refuses them. Our end of the
    // pipe is close-on-exec ("e"): the host's own children must not inherit it, or a command
    // writing to it would never see its reader go.
    char pipeMode[8];
    size_t n = 0;
    // Since n + 2 must stay below 8, at most six characters are kept, leaving room for the "e" and
    // the terminator. "rb" becomes "re".
    for (const char* m = mode; *m && n + 2 < sizeof pipeMode; ++m)
        if (*m != 'b' && *m != 't' && *m != 'e') pipeMode[n++] = *m;
    pipeMode[n++] = 'e';
    pipeMode[n] = '\0';
    FILE** p = NewFileHandle(L);
    int error = 0;
    {
        // The pipe lands on the lowest free numbers: in a host that closed its standard
        // descriptors that would be 0-2, where the host's next child or its own text would find it.
        const kiv::StdioSlotsHeld held;
        // popen can fail without setting errno, for example when memory runs out. Clearing it
        // first keeps an old error from being reported; a remaining 0 becomes EINVAL below. The
        // copy is taken before held is destroyed, so its destructor cannot alter the result.
        errno = 0;
        *p = popen(command, pipeMode);
        error = errno;
    }
    if (!*p) return PushFailure(L, command, error ? error : EINVAL);
    return 1;
}

int Less(lua_State* L) {
    const char* a = luaL_checkstring(L, 1);
    const char* b = luaL_checkstring(L, 2);
    lua_pushboolean(L, NaturalLess(a, b));
    return 1;
}

// Changes ASCII letters only. The bytes of a multibyte UTF-8 character are all 0x80 or above, so
// they pass through unchanged, whatever the locale.
int ChangeCase(lua_State* L, bool upper) {
    const char* text = luaL_checkstring(L, 1);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (const char* c = text; *c; ++c) {
        char ch = *c;
        if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        else if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        luaL_addchar(&buffer, ch);
    }
    luaL_pushresult(&buffer);
    return 1;
}

int Upper(lua_State* L) { return ChangeCase(L, true); }
int Lower(lua_State* L) { return ChangeCase(L, false); }

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns two arrays, file names and folder names, each also carrying the searched path in its
// "root" field. When the folder cannot be opened, both come back empty of names, followed by the
// error number as a third result.
int Dir(lua_State* L) {
    const char* given = luaL_optstring(L, 1, "./");
    std::string root = *given ? given : "./";
    // Entry names are appended straight to root, so it must end in a slash: "src" becomes "src/".
    if (root.back() != '/') root += '/';

    lua_newtable(L);   // files
    lua_pushlstring(L, root.data(), root.size());
    lua_setfield(L, -2, "root");
    lua_newtable(L);   // folders
    lua_pushlstring(L, root.data(), root.size());
    lua_setfield(L, -2, "root");
    const int files = lua_gettop(L) - 1;
    const int folders = files + 1;

    DIR* dir = opendir(root.c_str());
    if (!dir) {
        lua_pushinteger(L, errno);
        return 3;
    }
    int fileCount = 0;
    int folderCount = 0;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        bool folder = entry->d_type == DT_DIR;
        // Some file systems report no type, and a link must be followed to learn what it leads to.
        // A link to a folder is listed as a folder, a dangling one as a file.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) folder = IsFolder(root + name);
        if (folder && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) continue;
        lua_pushstring(L, name);
        if (folder) lua_rawseti(L, folders, ++folderCount);
        else lua_rawseti(L, files, ++fileCount);
    }
    closedir(dir);
    return 2;
}

// Looks in three places in order: module values, shell folders, then the process environment. The
// first two ignore case, while the last uses the name as given, so "appdata" is found but "path"
// is not taken for "PATH".
int Getenv(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (GetModuleEnvironmentValue(L, upper.c_str())) return 1;
    std::string folder;
    const int shell = GetShellFolder(upper, folder);
    if (shell == 1) {
        lua_pushlstring(L, folder.data(), folder.size());
        return 1;
    }
    // A known shell folder without a value ends the search here; the environment is not asked.
    if (shell == 0) return 0;
    const char* value = std::getenv(name);
    if (!value) return 0;
    lua_pushstring(L, value);
    return 1;
}

// Starts argv (argv[0] searched in PATH) with default signal handling and only the standard
// streams inherited. Returns 0 or the error number.
int Spawn(pid_t& pid, const std::vector<std::string>& args) {
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawnp
    // returns. The null entry ends the list.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited across exec. Without the empty mask and the
    // default actions, a command could start deaf to signals that the calling thread blocks or the
    // host ignores.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The error number is the return value itself; errno is not the place to look.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Exit code of the process, or -1 when it cannot be read.
int WaitForExit(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r == -1 && errno == EINTR);
    // A process ended by a signal has no exit code and gives -1 too, so Execute returns nil for
    // it.
    if (r != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs the program directly, without a shell: pipes, redirections and wildcards reach it as plain
// arguments. Blocks until the program ends, then returns its exit code. When it cannot be started,
// the results are nil and the error number.
int Execute(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    const char* commandLine = luaL_checkstring(L, 1);
    // The "hidden" flag (argument 2) has no meaning without console windows.
    const std::vector<std::string> args = SplitCommandLine(commandLine);
    pid_t pid = 0;
    const int rc = args.empty() ? EINVAL : Spawn(pid, args);
    if (rc != 0) {
        DebugOutput("CreateProcessW failed.\n");
        DebugOutput((std::string(commandLine) + "\n").c_str());
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        return 2;
    }
    const int code = WaitForExit(pid);
    if (code < 0) lua_pushnil(L);
    else lua_pushinteger(L, code);
    return 1;
}

int Remove(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // Files only: a folder is not removed by this call.
    if (unlink(name) != 0) return PushFailure(L, name, errno);
    lua_pushboolean(L, 1);
    return 1;
}

int Rename(lua_State* L) {
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    // An existing target is never replaced.
    int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {   // file system without the flag
        struct stat info;
        // lstat does not follow links, so a dangling link at the target counts as existing. In
        // that case rc keeps its -1 and EEXIST is reported.
        if (lstat(to, &info) == 0) errno = EEXIST;
        else rc = std::rename(from, to);
    }
    if (rc != 0) return PushFailure(L, from, errno);
    lua_pushboolean(L, 1);
    return 1;
}

int Stat(lua_State* L) {
    const char* given = luaL_checkstring(L, 1);
    std::string path = given;
    // Lets "folder/" be asked for like "folder", while "/" itself is kept whole.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    struct statx info;
    // With flags 0 a link is followed, so the table describes its target. A failure returns no
    // value at all.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return 0;
    const mode_t mode = info.stx_mode;
    const char* type = S_ISCHR(mode) ? "character special" : S_ISDIR(mode) ? "directory" : S_ISREG(mode) ? "regular" : "unknown";
    // Creation time where the file system keeps one, else the last status change.
    const auto created = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    lua_createtable(L, 0, 5);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "type");
    lua_pushnumber(L, static_cast<lua_Number>(info.stx_size));
    lua_setfield(L, -2, "size");
    lua_pushnumber(L, static_cast<lua_Number>(info.stx_atime.tv_sec));
    lua_setfield(L, -2, "accesTime");  // fixed text: keep the spelling
    lua_pushnumber(L, static_cast<lua_Number>(info.stx_mtime.tv_sec));
    lua_setfield(L, -2, "modificationTime");
    lua_pushnumber(L, static_cast<lua_Number>(created));
    lua_setfield(L, -2, "creationTime");
    return 1;
}

// Raises a Lua error on failure instead of returning one. The working directory belongs to the
// whole process, so relative paths in the host change their meaning too.
int Chdir(lua_State* L) {
    const char* folder = luaL_checkstring(L, 1);
    if (chdir(folder) != 0) return luaL_error(L, "Can't change directory to %s.", folder);
    return 0;
}

int Pwd(lua_State* L) {
    // With a null buffer the C library allocates one of the needed size, which has to be freed
    // here once Lua has copied the text.
    char* folder = getcwd(nullptr, 0);
    if (!folder) return 0;
    lua_pushstring(L, folder);
    std::free(folder);
    return 1;
}

bool InPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    size_t start = 0;
    // The comparison includes list.size() so that an empty last element is seen as well. An empty
    // element means the current folder: "/usr/bin::/bin" gives "/usr/bin", "." and "/bin".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Hands the path to the desktop's opener without waiting for it; the path is an argument of
// a fixed command, never part of it.
bool OpenWithDesktop(const char* target) {
    // Checked beforehand because the shell puts the command in the background and exits with 0
    // even if xdg-open does not exist.
    if (!InPath("xdg-open")) return false;
    std::string path = target;
    // Keeps a name such as "-x" from being read as an option.
    if (!path.empty() && path[0] == '-') path = "./" + path;
    pid_t pid = 0;
    if (Spawn(pid, {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 &", "sh", path}) != 0) return false;
    // The shell ends at once, so this wait is short and leaves no zombie behind. True means that
    // the opener was started, not that it showed anything.
    return WaitForExit(pid) == 0;
}

int Launch(lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    luaL_optstring(L, 2, nullptr);   // parameters: the desktop opener takes none
    OpenWithDesktop(file);
    lua_pushboolean(L, 0);
    return 1;
}

int Reveal(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    lua_pushboolean(L, IsFolder(path) && OpenWithDesktop(path));
    return 1;
}

int Mkdir(lua_State* L) {
    const char* folder = luaL_checkstring(L, 1);
    // Creates one level only, with 0777 reduced by the process's umask. An existing folder gives
    // false.
    lua_pushboolean(L, mkdir(folder, 0777) == 0);
    return 1;
}

int GetUserDataPath(lua_State* L) {
    const std::string folder = UserAppDataFolder();
    lua_pushlstring(L, folder.data(), folder.size());
    return 1;
}

// The module arrives as "..." and stays an upvalue, so the function works even if the global utf8
// is reassigned.
const char kLoadfileChunk[] =
    "local utf8 = ... "
    "function utf8.loadfile(name) "
    "  local f, err = utf8.open(name, 'r') "
    "  if not f then return nil, err end "
    "  local text = f:read('*a') "
    "  f:close() "
    "  return loadstring(text) "
    "end";

// Elements must be strings or numbers, since less checks its arguments. table.sort is not stable:
// names that compare equal, such as "a1" and "A01", may end in either order.
const char kSortChunk[] =
    "local utf8 = ... "
    "function utf8.sort(t) table.sort(t, utf8.less) end";

// Strings find their methods in the string table, so after this call s:upper() uses the ASCII
// version too.
const char kReplaceBuiltInsChunk[] =
    "local utf8 = ... "
    "function utf8.replaceBuiltIns() "
    "  io.open = utf8.open "
    "  io.popen = utf8.popen "
    "  os.getenv = utf8.getenv "
    "  os.execute = utf8.execute "
    "  os.remove = utf8.remove "
    "  os.rename = utf8.rename "
    "  loadfile = utf8.loadfile "
    "  string.upper = utf8.upper "
    "  string.lower = utf8.lower "
    "end";

struct Entry {
    const char* name;
    lua_CFunction function;
    // Null leaves the function with its default environment.
    lua_CFunction closer;   // for functions that make io handles
};

const Entry kEntries[] = {
    {"open", Guarded<Open>, CloseFile},
    {"less", Guarded<Less>, nullptr},
    {"upper", Guarded<Upper>, nullptr},
    {"lower", Guarded<Lower>, nullptr},
    {"dir", Guarded<Dir>, nullptr},
    {"getenv", Guarded<Getenv>, nullptr},
    {"popen", Guarded<Popen>, ClosePipe},
    {"execute", Guarded<Execute>, nullptr},
    {"remove", Guarded<Remove>, nullptr},
    {"rename", Guarded<Rename>, nullptr},
    {"stat", Guarded<Stat>, nullptr},
    {"chdir", Guarded<Chdir>, nullptr},
    {"pwd", Guarded<Pwd>, nullptr},
    {"launch", Guarded<Launch>, nullptr},
    {"reveal", Guarded<Reveal>, nullptr},
    {"mkdir", Guarded<Mkdir>, nullptr},
    {"getuserdatapath", Guarded<GetUserDataPath>, nullptr},
};

}  // namespace

int OpenUtf8(lua_State* L) {
    // Room for the 17 entries of kEntries and the three functions that the chunks add.
    lua_createtable(L, 0, 20);
    const int module = lua_gettop(L);
    for (const Entry& e : kEntries) {
        lua_pushcfunction(L, e.function);
        // A separate environment for each opener is what lets files close with fclose and pipes
        // with pclose, though both share one metatable.
        if (e.closer) {
            lua_createtable(L, 0, 1);
            lua_pushcfunction(L, e.closer);
            lua_setfield(L, -2, "__close");
            lua_setfenv(L, -2);
        }
        lua_setfield(L, module, e.name);
    }
    PublishLuaModule(L, module, "utf8");
    for (const char* chunk : {kLoadfileChunk, kSortChunk, kReplaceBuiltInsChunk}) {
        if (luaL_loadstring(L, chunk) == 0) {
            lua_pushvalue(L, module);
            lua_pcall(L, 1, 0, 0);
        }
        // Drops whatever the chunk left, including an error message. A chunk that fails only
        // leaves its function undefined.
        lua_settop(L, module);
    }
    return 1;
}

// Orders text as people expect numbers to run: "file9" comes before "file10". It is a strict
// order, false for equal texts, as table.sort requires.
bool NaturalLess(const char* a, const char* b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    while (*a && *b) {
        if (isDigit(*a) && isDigit(*b)) {
            while (*a == '0') ++a;
            while (*b == '0') ++b;
            const char* ea = a;
            const char* eb = b;
            while (isDigit(*ea)) ++ea;
            while (isDigit(*eb)) ++eb;
            // With leading zeros skipped, the longer run is the larger number: "10" has 2 digits
            // against 1 for "9". No conversion takes place, so long runs cannot overflow. Equal
            // lengths are decided by the first differing digit, and "007" equals "7".
            if (ea - a != eb - b) return ea - a < eb - b;
            for (; a < ea; ++a, ++b)
                if (*a != *b) return *a < *b;
            continue;
        }
        const int ca = fold(static_cast<unsigned char>(*a));
        const int cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb;
        ++a;
        ++b;
    }
    // Reached when one text has ended with no difference found: the shorter one comes first, so
    // "a" is less than "ab".
    return *a == '\0' && *b != '\0';
}

// Splits by the quoting rules of Windows command lines, so scripts can keep their command texts.
// Null or blank input gives an empty list, which Execute reports as EINVAL.
std::vector<std::string> SplitCommandLine(const char* commandLine) {
    std::vector<std::string> args;
    const std::string s = commandLine ? commandLine : "";
    size_t i = 0;
    const size_t n = s.size();
    for (;;) {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = s[i];
            if (c == '\\') {
                // Backslashes are special only in front of a quote, so C:\dir stays as it is.
                // Three and a quote give one backslash and a literal quote; two and a quote give
                // one backslash, and the quote is left for the next round, where it opens or
                // closes quoting.
                size_t k = 0;
                while (i < n && s[i] == '\\') ++k, ++i;
                if (i < n && s[i] == '"') {
                    arg.append(k / 2, '\\');
                    if (k % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(k, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote stands for one, and quoting goes on.
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            arg += c;
            ++i;
        }
        // Also reached with an empty arg, so "" on the command line yields an empty argument. An
        // unclosed quote runs to the end of the text.
        args.push_back(arg);
    }
    return args;
}

std::string ProgramFilesFolder() {
    if (const char* v = std::getenv("PROGRAMFILES"); v && *v) return v;
    return QV_INSTALL_ROOT;
}

std::string UserAppDataFolder() { return UserConfigFolder(); }

// Expects the name already in upper case. Returns 1 with folder set, 0 for a known name that has
// no folder, and -1 for other names, which sends Getenv on to the environment.
int GetShellFolder(const std::string& upperName, std::string& folder) {
    if (upperName == "APPDATA") {
        folder = UserAppDataFolder();
        return folder.empty() ? 0 : 1;
    }
    if (upperName == "PROGRAMFILES" || upperName == "PROGRAMFILES(X86)") {
        folder = ProgramFilesFolder();
        return 1;
    }
    if (upperName == "COMMONPROGRAMFILES" || upperName == "COMMONPROGRAMFILES(X86)") {
        folder = ProgramFilesFolder() + "/Common Files";
        return 1;
    }
    return -1;
}

}  // namespace kiv::lua
