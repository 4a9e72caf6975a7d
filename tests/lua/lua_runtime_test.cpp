/*
 * Tests the Lua runtime from the outside: states and their locks, the calls that run Lua code, the
 * search for the support script, and the utf8 module with the io and os functions it replaces.
 * Most tests run a piece of Lua through Eval or LuaRunChunkLocked and compare the results as text
 * or plain values. The fixtures build a state with an owner and a lock, and close the state before
 * they delete the lock. Environment variables, the debug handler, the openers, the working
 * directory and the descriptor limit belong to the whole process, so a test that changes one puts
 * it back for the tests after it.
 */
#include <gtest/gtest.h>
#include "platform/kiv_gui_system.h"
#include "support/lua_eval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "lua/kiv_lua_utf8.h"
#include "platform/kiv_threads.h"
#include "support/test_support.h"
#include "tests/support/scoped_env.h"

#ifndef QV_RESOURCES_DIR
#error "QV_RESOURCES_DIR must name the resources folder"
#endif

namespace {

// Sets an environment variable for the scope of a test and restores it afterwards.
using ScopedEnv = testsupport::ScopedEnvVar;

// A private folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real name after the call. If it
    // fails the path stays empty, which the destructor takes as nothing to remove.
    TempFolder() {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/qv_lua_XXXXXX");
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        // Only the root of the folder goes into the shell command. Names created below it may hold
        // quotes or semicolons, since rm finds them by walking the tree.
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& Path() const { return path_; }
    // Creates the parent folders of relative one slash at a time and returns the full path without
    // creating the last part. For "app/lua/x.lua" it makes "app", then "app/lua". A relative path
    // that ends in a slash therefore gets its last folder created too. The results of mkdir are
    // ignored, so folders that exist already do no harm.
    std::string Make(const std::string& relative) const {
        std::string full = path_;
        size_t start = 0;
        while (true) {
            const size_t slash = relative.find('/', start);
            if (slash == std::string::npos) break;
            mkdir((path_ + "/" + relative.substr(0, slash)).c_str(), 0700);
            start = slash + 1;
        }
        return path_ + "/" + relative;
    }
    // Writes the bytes unchanged and replaces an earlier file of that name. The temporary stream
    // is destroyed at the end of its statement, so the file is complete when the path is returned.
    std::string Write(const std::string& relative, const std::string& content) const {
        const std::string full = Make(relative);
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string path_;
};

// Shared by the fixtures of this file. The handler appends, so text that arrives in several calls
// joins up, and a test clears it before the output it wants to compare.
std::string gDebugText;
void CaptureDebugOutput(const char* text) { gDebugText += text; }

// A state as the synth controller makes it: lock, owner, libraries.
class LuaRuntime : public ::testing::Test {
protected:
    // The fixture is the owner of the state, so a test can compare the owner with this. The text
    // is cleared and the handler installed last, which keeps output from the setup out of what the
    // tests read.
    void SetUp() override {
        // Other suites of this binary install the product's openers; these tests start without.
        SetLuaRuntimeOpeners({});
        lock = kiv::CriticalSectionNew();
        L = NewLuaState(this);
        ASSERT_NE(L, nullptr);
        LuaSetLock(L, lock);
        OpenLuaLibraries(L);
        gDebugText.clear();
        SetDebugOutputHandler(CaptureDebugOutput);
    }
    // The handler goes first, so closing the state adds nothing to gDebugText. The state refers to
    // the lock and is closed before the lock is deleted.
    void TearDown() override {
        SetDebugOutputHandler(nullptr);
        CloseLuaState(L);
        kiv::CriticalSectionDelete(lock);
    }

    // tostring of every result joined by ",", or "error: " and the message.
    std::string Eval(const std::string& code) { return testsupport::EvalLua(L, code); }

    // Hands a value to scripts as a global instead of pasting it into program text, so quotes,
    // spaces and non-ASCII bytes need no escaping. The explicit length also keeps embedded zero
    // bytes.
    void SetString(const char* name, const std::string& value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }

    kiv::Lock lock = nullptr;
    lua_State* L = nullptr;
};

// ---------------------------------------------------------------------------------------------
// States and locks

TEST_F(LuaRuntime, StateKnowsItsOwnerItselfAndItsLock) {
    EXPECT_EQ(GetLuaStateOwner(L), this);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_getglobal(L, "luaStatePointer");
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(L));
    lua_pop(L, 1);
    EXPECT_EQ(LuaGetLock(L), lock);

    // A state without owner or lock answers null to both questions, so callers can ask before
    // anything is attached.
    lua_State* bare = NewLuaState(nullptr);
    EXPECT_EQ(GetLuaStateOwner(bare), nullptr);
    EXPECT_EQ(LuaGetLock(bare), nullptr);
    CloseLuaState(bare);
}

// A state keeps the first lock it was given. Passing the same handle again is reported as well,
// with different words from those for another handle. Each capture has its own scope, so each
// comparison sees the line of one call.
TEST_F(LuaRuntime, SecondLockIsRefusedWithOneLine) {
    kiv::Lock other = kiv::CriticalSectionNew();
    {
        testsupport::StderrCapture capture;
        LuaSetLock(L, lock);
        EXPECT_EQ(capture.Text(), "LuaSetLock error: called twice with the same mutex handle\n");
    }
    {
        testsupport::StderrCapture capture;
        LuaSetLock(L, other);
        EXPECT_EQ(capture.Text(), "LuaSetLock error: called twice with different mutex handles\n");
    }
    EXPECT_EQ(LuaGetLock(L), lock);
    kiv::CriticalSectionDelete(other);
}

// Whether another thread can take the lock right now.
bool OtherThreadGetsLock(kiv::Lock lock) {
    struct Probe {
        kiv::Lock lock;
        bool got;
    } probe{lock, false};
    kiv::ThreadHandle t = kiv::StartThread(
        [](void* p) {
            auto* probe = static_cast<Probe*>(p);
            probe->got = kiv::CriticalSectionTryEnter(probe->lock);
            // Left at once, so that asking does not change who holds the lock.
            if (probe->got) kiv::CriticalSectionLeave(probe->lock);
        },
        &probe);
    // The probe lives in this stack frame, so the thread must have finished before got is read and
    // before the function returns.
    kiv::JoinOrKillThread(t);
    return probe.got;
}

TEST_F(LuaRuntime, RunChunkLockedHoldsTheLockAndCollectsPlainValues) {
    // Runs in the middle of the chunk below, the only moment at which the lock can be seen held.
    // It has no captures, as a Lua C function must be a plain function pointer, and so gets the
    // lock from the state.
    lua_pushcfunction(L, [](lua_State* s) -> int {
        lua_pushboolean(s, OtherThreadGetsLock(LuaGetLock(s)));
        return 1;
    });
    lua_setglobal(L, "otherThreadGetsLock");
    lua_pushinteger(L, 1234);   // something below, to see the stack kept
    const int top = lua_gettop(L);

    // The kinds checked below match Lua's type numbers: 0 nil, 1 boolean, 3 number, 4 string. The
    // table comes back as -1 because its content is not carried over. The last value shows that
    // arg exists with length 0, since taking the length of nil would raise an error and fail the
    // chunk.
    LuaChunkResult r = LuaRunChunkLocked({L, lock}, "return 1, 'two', nil, {}, otherThreadGetsLock(), #arg");
    EXPECT_FALSE(r.failed);
    ASSERT_EQ(r.values.size(), 6u);
    EXPECT_EQ(r.values[0].kind, 3);
    EXPECT_EQ(r.values[0].number, 1.0);
    EXPECT_EQ(r.values[1].kind, 4);
    EXPECT_EQ(r.values[1].text, "two");
    EXPECT_EQ(r.values[2].kind, 0);
    EXPECT_EQ(r.values[3].kind, -1);
    EXPECT_EQ(r.values[4].kind, 1);
    EXPECT_FALSE(r.values[4].flag);   // the chunk ran under the lock
    EXPECT_EQ(r.values[5].number, 0.0);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(OtherThreadGetsLock(lock));   // and left it

    // C++ turns the doubled backslash into one, so Lua reads the escape \0 and returns three
    // bytes. The expected string needs its length spelled out, or it would end after "a".
    r = LuaRunChunkLocked({L, lock}, "return 'a\\0b'");
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0].text, std::string("a\0b", 3));
}

TEST_F(LuaRuntime, RunChunkLockedReportsErrorsOnStandardError) {
    const int top = lua_gettop(L);
    // The first chunk compiles and fails while running, the second fails to compile. Both must
    // give the same outcome: one reported error, no values, and the stack at its old height.
    for (const char* chunk : {"error('bad thing', 0)", "return +"}) {
        testsupport::StderrCapture capture;
        const LuaChunkResult r = LuaRunChunkLocked({L, lock}, chunk);
        const std::string out = capture.Text();
        EXPECT_TRUE(r.failed) << chunk;
        EXPECT_TRUE(r.values.empty()) << chunk;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(lua_gettop(L), top);
    }
    EXPECT_TRUE(OtherThreadGetsLock(lock));
    // A null state counts as a failed run and must not be touched, even when a lock comes with it.
    EXPECT_TRUE(LuaRunChunkLocked({nullptr, lock}, "return 1").failed);
    // The kernel's MPE question has no Lua state to ask.
}

// LuaDoString leaves exactly n values above the old top, whatever happens. Results are cut or
// padded with nil: "return 1, 2, 3" with n = 2 leaves 1 and 2, and "return 1" with n = 3 leaves 1,
// nil, nil. After an error the message takes the lowest slot and nil fills the rest, so n = 3
// leaves "e", nil, nil with nil on top. With n = 0 the message is dropped.
TEST_F(LuaRuntime, DoStringLeavesExactlyTheAskedSlots) {
    const struct {
        const char* chunk;
        int n;
        bool ok;
        const char* top;   // tostring of the value on top afterwards, when n > 0
    } cases[] = {
        {"x = 1", 0, true, nullptr},
        {"return 1, 2, 3", 2, true, "2"},
        {"return 1", 3, true, "nil"},
        {"error('e', 0)", 0, false, nullptr},
        {"error('e', 0)", 1, false, "e"},
        {"error('e', 0)", 3, false, "nil"},
        {"this does not compile", 2, false, "nil"},
    };
    for (const auto& c : cases) {
        const int top = lua_gettop(L);
        EXPECT_EQ(LuaDoString(L, c.chunk, c.n), c.ok) << c.chunk;
        ASSERT_EQ(lua_gettop(L), top + c.n) << c.chunk;
        if (c.top) {
            // Lua's own tostring is used because lua_tostring returns a null pointer for nil,
            // which several cases expect on top.
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, -2);
            lua_call(L, 1, 1);
            EXPECT_STREQ(lua_tostring(L, -1), c.top) << c.chunk;
        }
        lua_settop(L, top);
    }
    // With two slots the message lies at -2, below the nil that pads the other one.
    LuaDoString(L, "error('e', 0)", 2);
    EXPECT_STREQ(lua_tostring(L, -2), "e");
    lua_settop(L, 0);
}

TEST_F(LuaRuntime, FunctionLookupAndCallsNeverEscapeAndLeaveOneValue) {
    // Prepares the look-up cases: a callback that works, one that raises, a value that is not a
    // function, a function where a table is expected, and a table that reaches its entry only
    // through __index. The empty result means the chunk ran without error and returned nothing.
    ASSERT_EQ(Eval("function f() called = (called or 0) + 1 return 'r' end "
                   "callbacks = { idle = f, broken = function() error('x') end, number = 4 } "
                   "notATable = f "
                   "inherited = setmetatable({}, {__index = {idle = f}})"),
              "");
    const struct {
        const char* name;
        const char* table;
        bool function;
        int pushedType;
    } lookups[] = {
        {"f", nullptr, true, LUA_TFUNCTION},
        {"idle", "callbacks", true, LUA_TFUNCTION},
        {"number", "callbacks", false, LUA_TNUMBER},
        {"missing", "callbacks", false, LUA_TNIL},
        {"idle", "notATable", false, LUA_TFUNCTION},   // the non-table itself
        {"idle", "noSuchTable", false, LUA_TNIL},
        {"idle", "inherited", true, LUA_TFUNCTION},   // a table's metatable is still asked
    };
    for (const auto& c : lookups) {
        const int top = lua_gettop(L);
        // Exactly one value is pushed whether or not a function was found, so the caller has to
        // remove it in both cases. The return value decides, not the type of what was pushed: for
        // "notATable" a function lies on the stack and the answer is still false.
        EXPECT_EQ(LuaGetFunction(L, c.name, c.table), c.function) << c.name;
        ASSERT_EQ(lua_gettop(L), top + 1);
        EXPECT_EQ(lua_type(L, -1), c.pushedType) << c.name;
        lua_settop(L, top);
    }

    EXPECT_TRUE(LuaCallFunction(L, "idle", "callbacks", 1));
    EXPECT_STREQ(lua_tostring(L, -1), "r");
    lua_settop(L, 0);
    // A function that raises leaves as many values as were asked for, here none. This differs from
    // a name that leads to a non-function, which stays on the stack even when no results were
    // asked for.
    EXPECT_FALSE(LuaCallFunction(L, "broken", "callbacks", 0));
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_FALSE(LuaCallFunction(L, "number", "callbacks", 0));
    EXPECT_EQ(lua_gettop(L), 1);   // the value that is not a function stays
    lua_settop(L, 0);

    lua_getglobal(L, "callbacks");
    lua_getfield(L, -1, "broken");
    // Takes the table out from under the function, so that only the function and its argument
    // remain for the call. LuaProtectedCall consumes both, and with no results asked for a failure
    // leaves the stack empty.
    lua_remove(L, -2);
    lua_pushinteger(L, 1);
    EXPECT_FALSE(LuaProtectedCall(L, 1, 0));
    EXPECT_EQ(lua_gettop(L), 0);

    // A guard on the global table that raises for unknown names must not crash a look-up.
    ASSERT_EQ(Eval("setmetatable(_G, {__index = function(t, k) error('undefined global ' .. k) end})"), "");
    // The guard raises from inside the look-up. Outside a protected call that error would reach
    // Lua's panic function and end the process, so the look-up has to catch it and push nil
    // instead.
    EXPECT_FALSE(LuaGetFunction(L, "undefinedName", nullptr));
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
    EXPECT_FALSE(LuaCallFunction(L, "whatever", "undefinedTable", 0));
    lua_settop(L, 0);
}

// Each part of the path indexes the value found so far, and the walk gives up with nil. "a.x.c"
// stops at x, which does not exist. "a.n.m" tries to index the number 5, which would raise in
// plain Lua and must yield nil here. "proxy.hey" shows that __index is honoured on the way. One
// value is pushed in every case.
TEST_F(LuaRuntime, GlobalByPathWalksUntilTheFirstNil) {
    ASSERT_EQ(Eval("a = { b = { c = 'deep' }, n = 5 } "
                   "proxy = setmetatable({}, {__index = function(t, k) return k .. '!' end})"),
              "");
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a.b.c", "deep"}, {"proxy.hey", "hey!"}, {"a.x.c", "nil"}, {"a.n.m", "nil"},   // indexing a number
        {"nothing", "nil"}, {"a.b", "table"},
    };
    for (const auto& c : cases) {
        LuaPushGlobalByPath(L, c.path);
        ASSERT_EQ(lua_gettop(L), 1) << c.path;
        // lua_tostring returns a null pointer for tables and nil, and a std::string cannot be made
        // from one, so both are named before it is called.
        const std::string got = lua_istable(L, -1) ? "table" : lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        EXPECT_EQ(got, c.expected) << c.path;
        lua_settop(L, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Module paths

TEST(LuaModulePaths, SplitPathTakesEitherSeparator) {
    // A separator at the end is dropped before the split, so "/opt/" gives folder "/" and file
    // "opt", and "dir\" gives an empty folder and "dir". A folder that is only the root is written
    // "/" even if the path used a backslash, as in "\x", while separators further inside a folder
    // stay as they were. "/" alone leaves both parts empty.
    const struct {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"C:\\a\\b.dll", "C:\\a", "b.dll"}, {"dir\\", "", "dir"}, {"\\x", "/", "x"}, {"/", "", ""},
        {"", "", ""}, {"/usr/lib/x.so", "/usr/lib", "x.so"}, {"/opt/", "/", "opt"}, {"name", "", "name"},
    };
    for (const auto& c : cases) {
        // The junk shows that both outputs are overwritten, also when a part is missing or the
        // path is empty.
        std::string folder = "junk";
        std::string file = "junk";
        SplitPath(c.path, folder, file);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
}

// Only the last extension goes: a name ending in ".bin.so" keeps its ".bin", and a name without a
// dot stays whole. This matters to the bootstrap, which builds the name of the resource folder
// from the base name.
TEST(LuaModulePaths, BaseNameEndsAtTheLastDot) {
    const ModulePaths p = ModulePathsOf("/opt/Quorvelander DT-5 Synth Shared.bin.so");
    EXPECT_EQ(p.folder, "/opt");
    EXPECT_EQ(p.fileName, "Quorvelander DT-5 Synth Shared.bin.so");
    EXPECT_EQ(p.baseName, "Quorvelander DT-5 Synth Shared.bin");
    EXPECT_EQ(ModulePathsOf("/opt/tool").baseName, "tool");
}

TEST(LuaModulePaths, ModuleIsTheRunningProgram) {
    char exe[4096];
    // readlink does not end its result with a zero byte, so the returned length n is what delimits
    // the text in the comparison below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const ModulePaths p = GetModulePaths();
    EXPECT_EQ(p.fullPath, std::string(exe, n));
    EXPECT_EQ(p.folder + "/" + p.fileName, p.fullPath);
}

// ---------------------------------------------------------------------------------------------
// Runtime globals

TEST_F(LuaRuntime, DebugPrintWritesOneTabSeparatedLine) {
    // The tab follows each value, the last one included, instead of standing between them. A call
    // without values still ends its line.
    const struct {
        const char* call;
        const char* text;
    } cases[] = {
        {"debugPrint()", "\n"},
        {"debugPrint(nil, true)", "nil\ttrue\t\n"},
        {"debugPrint('a', 1)", "a\t1\t\n"},
    };
    for (const auto& c : cases) {
        gDebugText.clear();
        ASSERT_EQ(Eval(c.call), "") << c.call;
        EXPECT_EQ(gDebugText, c.text) << c.call;
    }
    gDebugText.clear();
    // A __tostring that raises does not make debugPrint fail. The error message is written in
    // place of the value, without the tab and newline that normally follow. Level 0 in error keeps
    // a source position out of the message.
    ASSERT_EQ(Eval("debugPrint(setmetatable({}, {__tostring = function() error('no text', 0) end}))"), "");
    EXPECT_EQ(gDebugText, "no text");
}

// Takes the state pointer, then the function, then its arguments, and returns what pcall would.
// Wrong types in the first two places raise an error instead of returning false, which is why
// those cases wrap the call in a pcall and pick the message with select(2, ...). The name shows as
// '?' because Lua knows no name for a function called through pcall.
TEST_F(LuaRuntime, PcallLockedIsAPcallThatChecksItsFirstTwoArguments) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return pcallLocked(luaStatePointer, error, 'oops')", "false,oops"},
        {"return pcallLocked(luaStatePointer, function(a, b) return b, a end, 1, 2)", "true,2,1"},
        {"return pcallLocked(luaStatePointer, function() end)", "true"},
        {"return select(2, pcall(pcallLocked, 1, print))", "bad argument #1 to '?' (userdata expected, got number)"},
        {"return select(2, pcall(pcallLocked, luaStatePointer, 3))", "bad argument #2 to '?' (function expected, got number)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaRuntime, SmallGlobalsAnswerAsDocumented) {
    // Cases that match part of a message and compare it with nil turn it into a boolean, so the
    // rest of the wording is left open. Text that is no pointer still yields a userdata, not nil
    // or an error. The case with socket and mime holds because SetUp cleared the openers.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return ptrToString(stringToPtr(ptrToString(luaStatePointer))) == ptrToString(luaStatePointer)", "true"},
        {"return stringToPtr(ptrToString(luaStatePointer)) == luaStatePointer", "true"},
        {"return stringToPtr('no pointer here') == stringToPtr('')", "true"},
        {"return type(stringToPtr('no pointer here'))", "userdata"},
        {"return select(2, pcall(ptrToString, 'x')):match('bad argument #1') ~= nil", "true"},
        {"return c_traceback()", "traceback not supported on Windows"},
        {"return isDebugBuild(), getBitness(), getProcessorFamily()", "false,64,Intel"},
        {"return type(timestamp())", "number"},
        {"return select(2, pcall(msleep, 'x')):match('bad argument #1') ~= nil", "true"},
        {"return libkiv.utf8 == utf8, package.loaded['libkiv.utf8'] == utf8, package.loaded.utf8 == utf8", "true,true,true"},
        {"return package.loaded.socket, package.loaded.mime", "nil,nil"},
        {"return os.setlocale()", "C"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaRuntime, MsleepBlocksForAboutTheGivenTime) {
    // timestamp counts in seconds and msleep takes milliseconds. The lower bound lies a little
    // below 30 ms to allow for clock granularity, and the upper one is wide enough for a busy
    // machine.
    EXPECT_EQ(Eval("local t = timestamp() msleep(30) local d = timestamp() - t return d >= 0.025 and d < 1"), "true");
}

TEST_F(LuaRuntime, NativeModulesAreNotLoaded) {
    // The third result of package.loadlib names the step that failed. "absent" is Lua's word for a
    // build that cannot load native libraries at all, as opposed to "open" or "init" for one
    // library.
    EXPECT_EQ(Eval("return select(3, package.loadlib('libc.so.6', 'puts'))"), "absent");
    const std::string error = Eval("require 'no_such_module_anywhere'");
    EXPECT_NE(error.find("module 'no_such_module_anywhere' not found"), std::string::npos) << error;
    // The error of require lists the places that were tried, so a ".so" in it would mean that
    // native modules are still searched for.
    EXPECT_EQ(error.find(".so"), std::string::npos) << error;
}

// Global because the openers are plain function pointers and cannot capture a counter.
int gOpenerCalls = 0;

// An opener that raises must not stop the ones after it: crypto fails, yet all three calls are
// counted and libkiv.crypto merely stays nil. The zlib opener returns nothing and only sets a
// global, so publishing it under libkiv has to start from that global.
TEST_F(LuaRuntime, PlatformOpenersAreCalledAndPublishedUnderLibkiv) {
    LuaRuntimeOpeners openers;
    openers.crypto = [](lua_State* s) -> int {
        ++gOpenerCalls;
        return luaL_error(s, "crypto fails to open");
    };
    openers.zlib = [](lua_State* s) -> int {
        ++gOpenerCalls;
        lua_newtable(s);
        lua_setglobal(s, "zlib");
        return 0;
    };
    openers.socketCore = [](lua_State* s) -> int {
        ++gOpenerCalls;
        lua_newtable(s);
        lua_pushvalue(s, -1);
        lua_setglobal(s, "socket");
        lua_getglobal(s, "package");
        lua_getfield(s, -1, "loaded");
        // The stack holds the new table, package and package.loaded, so -3 is the table. What is
        // left on the stack is dropped when the function returns 0 results.
        lua_pushvalue(s, -3);
        lua_setfield(s, -2, "socket");   // as the socket core does
        return 0;
    };
    SetLuaRuntimeOpeners(openers);
    gOpenerCalls = 0;
    OpenLuaLibraries(L);   // a second time on the same state is harmless
    // The openers are kept outside the state, so they are cleared before the checks, which then
    // cannot leave them behind for a later test.
    SetLuaRuntimeOpeners({});
    EXPECT_EQ(gOpenerCalls, 3);
    EXPECT_EQ(Eval("return libkiv.zlib == zlib, package.loaded['libkiv.zlib'] == zlib, libkiv.crypto"), "true,true,nil");
    // The opener entered itself in package.loaded as "socket", and that entry has to be gone
    // again. Otherwise require 'socket' would be answered with the bare core instead of searching
    // for a module of that name.
    EXPECT_EQ(Eval("return package.loaded['libkiv.socket.core'] == socket, package.loaded.socket"), "true,nil");
    // The string functions are replaced by those of utf8, and method calls on strings go through
    // the same table.
    EXPECT_EQ(Eval("return string.upper == utf8.upper, ('abc'):upper()"), "true,ABC");
}

// kiv.createTable sets room aside: filling that many entries does not grow the table, while an
// ordinary table grows (the garbage collector is stopped so the counts compare).
TEST_F(LuaRuntime, KivCreateTableSetsRoomAsideForTheEntries) {
    // The count is in kilobytes, and storing numbers creates no objects of its own, so growth can
    // come only from the table. Keys 1 to 1000 fill the array part, while keys such as 1.5 are not
    // integers and go to the hash part, which is why each hint is tested with its own kind of key.
    // The plain table comes first, as proof that the measurement notices growth.
    const char* grows = R"(
        collectgarbage('stop')
        local function growth(t, fill)
            local before = collectgarbage('count')
            fill(t)
            return collectgarbage('count') - before
        end
        local function array(t) for i = 1, 1000 do t[i] = i end end
        local function keyed(t) for i = 1, 1000 do t[i + 0.5] = i end end
        local r = {growth({}, array) > 0, growth(kiv.createTable(1000), array),
                   growth(kiv.createTable(0, 1000), keyed), growth(kiv.createTable(1000, 1000), function(t)
                       array(t) keyed(t) end)}
        collectgarbage('restart')
        return unpack(r))";
    EXPECT_EQ(Eval(grows), "true,0,0,0");

    // Hints are advice, not sizes. Missing, negative and not-a-number hints give an ordinary empty
    // table, and only a value that is no number at all raises an error. The limit of 65536
    // kilobytes is 64 MB, far below what a hint of 1e300 would need if it were followed.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return kiv == package.loaded.kiv, type(kiv.createTable)", "true,function"},
        {"local t = kiv.createTable() return type(t), next(t), #t", "table,nil,0"},
        {"local t = kiv.createTable(10, 10) return next(t), #t", "nil,0"},
        {"local t = kiv.createTable(-5, 0/0) return next(t), #t", "nil,0"},
        // A hint far beyond any real need neither fails nor reserves gigabytes.
        {"collectgarbage('collect') local m = collectgarbage('count') local t = kiv.createTable(1e300, 1e300) "
         "return next(t), collectgarbage('count') - m < 65536", "nil,true"},
        {"return select(2, pcall(kiv.createTable, 'many')):match('bad argument #1') ~= nil", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

// ---------------------------------------------------------------------------------------------
// Bootstrap

class LuaBootstrap : public ::testing::Test {
protected:
    // Unlike LuaRuntime, this fixture does not call OpenLuaLibraries, so the bootstrap starts from
    // a state as NewLuaState and LuaSetLock leave it.
    void SetUp() override {
        lock = kiv::CriticalSectionNew();
        L = NewLuaState(this);
        LuaSetLock(L, lock);
        SetDebugOutputHandler(CaptureDebugOutput);
        gDebugText.clear();
    }
    void TearDown() override {
        SetDebugOutputHandler(nullptr);
        CloseLuaState(L);
        kiv::CriticalSectionDelete(lock);
    }

    // Runs the bootstrap with explicit sources, so a test decides where the module and the
    // development tree seem to be. The lock is held for the whole load and released on return,
    // before Global and SupportsMPE take it through LuaRunChunkLocked.
    void Load(const std::string& supportPath, const char* prelude = nullptr, const ModulePaths& module = {},
              const std::string& devRoot = "") {
        SupportScriptSources sources;
        sources.module = module;
        sources.developmentRoot = devRoot;
        kiv::ScopedLock held(lock);
        LoadLuaSupportScriptFrom(L, supportPath.c_str(), prelude, sources);
    }

    // rawget passes by a metatable on _G that might raise for unknown names. tostring turns an
    // unset global into "nil", so "(failed)" can only mean that the chunk itself did not run.
    std::string Global(const char* name) {
        const LuaChunkResult r = LuaRunChunkLocked({L, lock}, std::string("return tostring(rawget(_G, '") + name + "'))");
        return r.values.empty() ? "(failed)" : r.values[0].text;
    }

    // Kind 1 is a boolean. A require that fails returns no values and a missing field has kind 0,
    // so both count as no instead of reading a flag that was not set.
    bool SupportsMPE() {
        // Asked the way the plug-in kernel asks it.
        const LuaChunkResult r = LuaRunChunkLocked({L, lock}, "return (require 'app_info').supportsMPE");
        return !r.values.empty() && r.values[0].kind == 1 && r.values[0].flag;
    }

    kiv::Lock lock = nullptr;
    lua_State* L = nullptr;
    // Must stay declared before registry, whose initializer uses this path. Members are
    // initialized in the order of their declaration and destroyed in reverse.
    TempFolder temp;
    // The registry stand-in of this test, where no install is recorded unless a test writes one.
    ScopedEnv registry{"KIV_REGISTRY_FILE", (temp.Path() + "/registry").c_str()};
};

TEST_F(LuaBootstrap, FindsTheProductSupportScriptAndItsScripts) {
    // Unsets the switch for this test, so a value in the environment of whoever runs it cannot
    // send the search to a development tree.
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    Load(QV_RESOURCES_DIR "/support.lua", "PRODUCT_DIRECTORY = 'Quorvelander'");
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(SupportsMPE());
    // The folder is stored without a slash at its end. CUSTOM_RESOURCE_DIRECTORY stays nil, as it
    // is set only when a resource folder supplied the script.
    EXPECT_EQ(Global("SUPPORT_DIRECTORY"), QV_RESOURCES_DIR);
    EXPECT_EQ(Global("CUSTOM_RESOURCE_DIRECTORY"), "nil");
    EXPECT_EQ(Global("KIV_IS_STANDALONE"), "false");
    EXPECT_EQ(Global("PRODUCT_DIRECTORY"), "Quorvelander");
    // Scripts that call print reach the debug output, because the global was replaced. The at(0)
    // throws if the chunk failed, where an index would read past the end.
    EXPECT_EQ(LuaRunChunkLocked({L, lock}, "return print == debugPrint").values.at(0).flag, true);
}

TEST_F(LuaBootstrap, ExpandsEnvironmentGroupsInTheSupportPath) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    ScopedEnv root("QV_TEST_RESOURCES_ROOT", QV_RESOURCES_DIR);
    Load("$(QV_TEST_RESOURCES_ROOT)/support.lua");
    EXPECT_TRUE(SupportsMPE());
}

TEST_F(LuaBootstrap, UnknownGroupStaysInThePathAndNothingLoads) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    ScopedEnv unset("QV_TEST_NOT_SET_ANYWHERE", nullptr);
    Load("$(QV_TEST_NOT_SET_ANYWHERE)/support.lua", "PRELUDE_RAN = true");
    EXPECT_FALSE(SupportsMPE());
    // The prelude and the standalone flag do not depend on the search, so they are there even when
    // no script is found. SUPPORT_DIRECTORY is set only with a script.
    EXPECT_EQ(Global("PRELUDE_RAN"), "true");
    EXPECT_EQ(Global("KIV_IS_STANDALONE"), "false");
    EXPECT_EQ(Global("SUPPORT_DIRECTORY"), "nil");
}

TEST_F(LuaBootstrap, DefaultPathLivesInProgramFilesAndMayUseBackslashes) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // Moves the root of the default path into the temporary folder, so the test neither needs nor
    // touches a real installation.
    ScopedEnv programFiles("PROGRAMFILES", temp.Path().c_str());
    temp.Write("Velkor Audio Works/Quorvelander DT-5/support.lua", "LOADED_FROM = 'install'");
    Load(kDefaultSupportScriptPath);
    EXPECT_EQ(Global("LOADED_FROM"), "install");

    // A fresh state is needed because LOADED_FROM would survive from the first load and hide a
    // failure of the second. TearDown then closes the new state, since L is replaced.
    CloseLuaState(L);
    L = NewLuaState(this);
    Load("$(PROGRAMFILES)\\Velkor Audio Works\\Quorvelander DT-5\\support.lua");
    EXPECT_EQ(Global("LOADED_FROM"), "install");
}

// Fixes the order of the search: the compiled name in the resource folder, then the source beside
// it, then the install path. All three files exist, and each leaves its own mark, so the globals
// tell which one ran and that no other did.
TEST_F(LuaBootstrap, ResourceFolderBesideTheModuleComesFirst) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // A file named .lbin may hold plain source, which the tests use for readable candidates. The
    // three dots store the first argument of the chunk, which is the path it was loaded from.
    temp.Write("Synth Data/support.lbin", "LOADED_FROM = 'resource lbin' SEEN_PATH = ...");
    temp.Write("Synth Data/support.lua", "LOADED_FROM = 'resource lua'");
    const std::string install = temp.Write("install/support.lua", "INSTALL_RAN = true");
    Load(install, nullptr, ModulePathsOf(temp.Path() + "/Synth.so"));
    EXPECT_EQ(Global("LOADED_FROM"), "resource lbin");
    EXPECT_EQ(Global("SEEN_PATH"), temp.Path() + "/Synth Data/support.lbin");
    EXPECT_EQ(Global("CUSTOM_RESOURCE_DIRECTORY"), temp.Path() + "/Synth Data");
    EXPECT_EQ(Global("INSTALL_RAN"), "nil");
    EXPECT_EQ(gDebugText, "Loading Lua code and assets from " + temp.Path() + "/Synth Data.\t\n");
}

TEST_F(LuaBootstrap, CompiledTwinWinsAtTheInstallPathToo) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    temp.Write("app.lua.d/support.lbin", "LOADED_FROM = 'lbin'");   // ".lua" in a folder changes too
    temp.Write("app.lbin.d/support.lbin", "LOADED_FROM = 'twin folder'");
    // Every ".lua" in the path is replaced, not just the extension: "app.lua.d/support.lua" turns
    // into "app.lbin.d/support.lbin". The compiled file right beside the source is therefore
    // passed over, and the three files carry different marks to show it.
    const std::string lua = temp.Write("app.lua.d/support.lua", "LOADED_FROM = 'lua'");
    Load(lua, nullptr, ModulePathsOf(temp.Path() + "/nowhere/Synth.so"));
    EXPECT_EQ(Global("LOADED_FROM"), "twin folder");
    EXPECT_EQ(Global("CUSTOM_RESOURCE_DIRECTORY"), "nil");
}

// A candidate that exists but does not compile ends the search, so the intact script at the
// install path must not run in its place. A fallback here would hide a damaged resource folder.
// The prelude has run by then, and the stack is left empty.
TEST_F(LuaBootstrap, BrokenCandidateEndsTheSearchQuietly) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    temp.Write("Synth Data/support.lua", "this is not lua");
    const std::string install = temp.Write("install/support.lua", "INSTALL_RAN = true");
    testsupport::StderrCapture capture;
    testing::internal::CaptureStdout();
    Load(install, "PRELUDE_RAN = true", ModulePathsOf(temp.Path() + "/Synth.so"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(Global("INSTALL_RAN"), "nil");
    EXPECT_EQ(Global("CUSTOM_RESOURCE_DIRECTORY"), "nil");
    EXPECT_EQ(Global("PRELUDE_RAN"), "true");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaBootstrap, FolderNamesAreDataNotProgramText) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // If the path were pasted into program text between long brackets, "]]" would close the
    // string, the assignment would run and "--[[" would swallow the rest. INJECTED staying nil
    // shows that the path travels as a value.
    const std::string odd = "]] INJECTED = true --[[ é";
    temp.Write(odd + "/Synth Data/support.lua", "LOADED_FROM = 'odd folder'");
    Load("/nonexistent/support.lua", nullptr, ModulePathsOf(temp.Path() + "/" + odd + "/Synth.so"));
    EXPECT_EQ(Global("LOADED_FROM"), "odd folder");
    EXPECT_EQ(Global("INJECTED"), "nil");
}

TEST_F(LuaBootstrap, StandaloneFlagReachesTheScripts) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    kiv::SetRunningStandalone(true);
    Load("/nonexistent/support.lua");
    // The flag belongs to the process and is put back at once. The global still reads "true"
    // afterwards, because its value is fixed while loading.
    kiv::SetRunningStandalone(false);
    EXPECT_EQ(Global("KIV_IS_STANDALONE"), "true");
}

TEST_F(LuaBootstrap, DevelopmentTreeReplacesTheSupportScriptWhenSwitchedOn) {
    // The bootstrap reads both globals after the prelude: the first selects the folder below
    // products, the second lists search patterns relative to the development root.
    // "src/more/?.lua" turns up in package.path with that root in front.
    const char* prelude = "PRODUCT_DIRECTORY = 'Zo5' LUA_SRC_SOURCE_PATHS = 'src/lua_common/?.lua;src/more/?.lua'";
    temp.Write("dev/products/Zo5/lua/shared/app_info.lua", "return { supportsMPE = true, fromDev = true }");
    temp.Write("dev/src/lua_common/platform.lua", "");
    const std::string install = temp.Write("install/support.lua", "INSTALL_RAN = true");
    const std::string devRoot = temp.Path() + "/dev";
    {
        // The switch is on only while loading. The require further down still finds the
        // development module, because package.path keeps what the load put there.
        ScopedEnv dev("KIV_LOAD_FROM_BUILD_DIRECTORY", "1");
        Load(install, prelude, {}, devRoot);
    }
    EXPECT_EQ(Global("INSTALL_RAN"), "nil");
    EXPECT_EQ(Global("DEV_ROOT"), devRoot);
    EXPECT_EQ(Global("PRODUCT_ROOT"), devRoot + "/products/Zo5");
    const LuaChunkResult r = LuaRunChunkLocked({L, lock}, "return (require 'app_info').fromDev, package.path");
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_TRUE(r.values[0].flag);
    // The product's own folder has to come first, so that its modules win over shared ones of the
    // same name.
    EXPECT_EQ(r.values[1].text.rfind(devRoot + "/products/Zo5/lua/?.lua;", 0), 0u) << r.values[1].text;
    EXPECT_NE(r.values[1].text.find(devRoot + "/src/more/?.lua;"), std::string::npos) << r.values[1].text;
}

// The switch alone is not enough. When the development root does not exist, the normal search runs
// and DEV_ROOT stays unset, so scripts cannot take the folder for a real tree.
TEST_F(LuaBootstrap, DevelopmentSwitchWithoutATreeSearchesAsUsual) {
    ScopedEnv dev("KIV_LOAD_FROM_BUILD_DIRECTORY", "1");
    Load(QV_RESOURCES_DIR "/support.lua", "PRODUCT_DIRECTORY = 'Zo5'", {}, temp.Path() + "/no tree here");
    EXPECT_TRUE(SupportsMPE());
    EXPECT_EQ(Global("DEV_ROOT"), "nil");
}

// ---------------------------------------------------------------------------------------------
// utf8 module

class LuaUtf8 : public LuaRuntime {
protected:
    void SetUp() override {
        LuaRuntime::SetUp();
        // The slash at the end makes Make create the folder itself. It is dropped on the next
        // line, so that tests can append "/name".
        folder = temp.Make("Dossier é ü/");
        folder.pop_back();
        mkdir(folder.c_str(), 0700);
        SetString("dir", folder);
    }
    TempFolder temp;
    std::string folder;
};

TEST_F(LuaUtf8, FilesWithNonAsciiNamesOpenReadAndClose) {
    EXPECT_EQ(Eval("local f = assert(utf8.open(dir .. '/Grüße ☃.txt', 'wb')) f:write('hallo\\n', 42) return f:close()"), "true");
    // Read back with C++ streams, so a mistake that the Lua reader and writer share could not
    // cancel itself out. The number 42 is written as its digits.
    std::ifstream written(folder + "/Grüße ☃.txt");
    std::stringstream content;
    content << written.rdbuf();
    EXPECT_EQ(content.str(), "hallo\n42");

    // Failures come back as nil, the path with the system's text, and the errno value: 2 for a
    // missing file, 21 for a folder. On Linux a plain fopen for reading succeeds on a folder, so
    // the refusal has to be made on purpose.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"local f = io.open(dir .. '/Grüße ☃.txt') local t = f:read('*a') f:close() return t", "hallo\n42"},
        {"local n = 0 for l in io.lines(dir .. '/Grüße ☃.txt') do n = n + 1 end return n", "2"},
        {"local f = utf8.open(dir .. '/Grüße ☃.txt') return io.type(f), f:read('*l')", "file,hallo"},
        {"local f = utf8.open(dir .. '/Grüße ☃.txt') f:close() return io.type(f), select(2, pcall(f.read, f))", "closed file,attempt to use a closed file"},
        {"local f, msg, code = utf8.open(dir .. '/missing é') return f, msg == dir .. '/missing é: No such file or directory', code", "nil,true,2"},
        {"local f, msg, code = utf8.open(dir) return f, code", "nil,21"},   // a folder is not a file
        {"return io.open == utf8.open, loadfile == utf8.loadfile", "true,true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    // Handles that scripts forget are closed by the collector, more of them than the process may hold.
    EXPECT_EQ(Eval("local p, n = dir .. '/Grüße ☃.txt', 0 "
                   "for i = 1, 3000 do if not utf8.open(p) then collectgarbage() assert(utf8.open(p)) end n = n + 1 end "
                   "return n"),
              "3000");
}

TEST_F(LuaUtf8, LoadfileCompilesAFileWithANonAsciiName) {
    std::ofstream(folder + "/skript ö.lua") << "return 6 * 7";
    std::ofstream(folder + "/kaputt ö.lua") << "return +";
    EXPECT_EQ(Eval("return utf8.loadfile(dir .. '/skript ö.lua')()"), "42");
    EXPECT_EQ(Eval("return loadfile(dir .. '/skript ö.lua')()"), "42");
    EXPECT_EQ(Eval("local f, e = utf8.loadfile(dir .. '/kaputt ö.lua') return f, e ~= nil"), "nil,true");
    // The message is the path followed by the system's text, the same form that utf8.open uses.
    // Lua's own loadfile would put "cannot open" in front.
    EXPECT_EQ(Eval("local f, e = utf8.loadfile(dir .. '/fehlt.lua') return f, e == dir .. '/fehlt.lua: No such file or directory'"), "nil,true");
}

TEST_F(LuaUtf8, DirListsFilesAndFoldersApart) {
    std::ofstream(folder + "/b.txt") << "x";
    std::ofstream(folder + "/.hidden") << "x";
    mkdir((folder + "/sub.d").c_str(), 0700);
    mkdir((folder + "/Ordner ä").c_str(), 0700);
    // The link points to a folder and is expected among the folders, so entries are sorted by what
    // a link leads to.
    symlink((folder + "/Ordner ä").c_str(), (folder + "/link").c_str());
    const char* listing =
        "local files, folders = utf8.dir(%s) utf8.sort(files) utf8.sort(folders) "
        "return table.concat(files, '|'), table.concat(folders, '|'), files.root == folders.root, files.root";
    // With or without a slash at its end, the argument gives the same listing, and root ends in
    // exactly one slash, so scripts can join root and name directly. The comma in the expected
    // text separates files from folders, and "." and ".." are in neither list.
    for (const char* arg : {"dir", "dir .. '/'"}) {
        char code[512];
        std::snprintf(code, sizeof code, listing, arg);
        EXPECT_EQ(Eval(code), ".hidden|b.txt,link|Ordner ä|sub.d,true," + folder + "/") << arg;
    }
    EXPECT_EQ(Eval("local a, b, code = utf8.dir(dir .. '/missing') return #a, #b, a.root, code"),
              "0,0," + folder + "/missing/,2");
    // The working directory belongs to the whole process, so it is remembered here and restored
    // before the temporary folder is removed.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    EXPECT_EQ(Eval("local files = utf8.dir() return files.root, #files"), "./,2");
    EXPECT_EQ(Eval("local files = utf8.dir('') return files.root"), "./");
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(LuaUtf8, NaturalOrderAndCase) {
    // Runs of digits compare as numbers, so 'x9y' comes before 'x10a' because 9 < 10 decides
    // before the letters are reached. Case is ignored: 'a' and 'A' are equal, and neither is less.
    // Changing case affects ASCII letters only, so 'ÀBC' becomes 'Àbc', and the text ends at the
    // first zero byte.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return utf8.less('file2', 'file10'), utf8.less('file10', 'file2')", "true,false"},
        {"return utf8.less('a', 'A'), utf8.less('A', 'a'), utf8.less('a', 'a')", "false,false,false"},
        {"return utf8.less('Apple', 'banana'), utf8.less('x9y', 'x10a'), utf8.less('ab', 'abc')", "true,true,true"},
        {"local t = {'z10', 'Z2', 'a', 'é', 'z1'} utf8.sort(t) return table.concat(t, ' ')", "a z1 Z2 z10 é"},
        {"return utf8.upper('abc é ß'), utf8.lower('ÀBC')", "ABC é ß,Àbc"},
        {"return ('abc'):upper(), string.lower('XY')", "ABC,xy"},
        {"return utf8.upper('ab\\0cd')", "AB"},
        {"return select(2, pcall(utf8.upper)):match('bad argument #1') ~= nil", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaUtf8, GetenvKnowsModuleAndShellFolders) {
    ScopedEnv programFiles("PROGRAMFILES", "/opt/programs");
    ScopedEnv config("XDG_CONFIG_HOME", "/home/someone/.conf");
    ScopedEnv plain("QV_TEST_PLAIN", "wert é");
    ScopedEnv unset("QV_TEST_UNSET", nullptr);
    const ModulePaths module = GetModulePaths();
    // The names that stand for folders and module parts are found in any case and may be derived:
    // COMMONPROGRAMFILES is the program folder plus "/Common Files", and the x86 name leads to the
    // same folder as the plain one. An unset variable returns no value at all, hence the count of
    // 0 instead of a nil.
    const struct {
        const char* code;
        std::string expected;
    } cases[] = {
        {"return os.getenv('programfiles'), os.getenv('PROGRAMFILES')", "/opt/programs,/opt/programs"},
        {"return os.getenv('ProgramFiles(x86)'), os.getenv('COMMONPROGRAMFILES')", "/opt/programs,/opt/programs/Common Files"},
        {"return os.getenv('APPDATA'), utf8.getuserdatapath()", "/home/someone/.conf,/home/someone/.conf"},
        {"return os.getenv('modulepath'), os.getenv('MODULENAME'), os.getenv('ModuleBaseName')",
         module.folder + "," + module.fileName + "," + module.baseName},
        {"return os.getenv('QV_TEST_PLAIN')", "wert é"},
        {"return select('#', os.getenv('QV_TEST_UNSET'))", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;

    // Hides the value set at the top of the test. Objects are destroyed in reverse order, so this
    // one restores that value before the first restores the original. Without the variable a
    // fallback folder is used, which must not be empty.
    ScopedEnv noProgramFiles("PROGRAMFILES", nullptr);
    EXPECT_EQ(Eval("return os.getenv('PROGRAMFILES')"), kiv::lua::ProgramFilesFolder());
    EXPECT_FALSE(kiv::lua::ProgramFilesFolder().empty());
}

TEST_F(LuaUtf8, ExecuteStartsAProgramWithoutAShell) {
    const std::string marker = folder + "/marker é";
    SetString("marker", marker);
    // The quoted case passes through two layers of escapes, C++ and Lua, before the line is split.
    // What arrives is /bin/sh -c "echo x > \"$0\"" "marker", so sh gets the script and the marker
    // path as separate arguments and sees the path as $0. The results are exit codes, and a call
    // without a command returns nothing.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return select('#', utf8.execute())", "0"},
        {"return utf8.execute('/bin/sh -c \"exit 3\"')", "3"},
        {"return os.execute('true')", "0"},
        {"return utf8.execute('/bin/sh -c \"echo x > \\\\\"$0\\\\\"\" \"' .. marker .. '\"')", "0"},
        // Shell syntax in the line is just text: no second command runs.
        {"return utf8.execute('/bin/echo hi; touch ' .. dir .. '/injected')", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    struct stat info;
    // The marker shows that a quoted argument with a space arrived in one piece. The absent file
    // shows that the semicolon and the words after it were only arguments of echo.
    EXPECT_EQ(stat(marker.c_str(), &info), 0);
    EXPECT_NE(stat((folder + "/injected").c_str(), &info), 0);

    gDebugText.clear();
    // A program that cannot be started differs from one that ran and failed: nil and the errno
    // value instead of an exit code, plus two lines of debug text with the full command line.
    EXPECT_EQ(Eval("return utf8.execute('/no/such/program é --flag')"), "nil,2");
    EXPECT_EQ(gDebugText, "CreateProcessW failed.\n/no/such/program é --flag\n");
}

TEST(LuaCommandLine, SplitsLikeTheUsualRules) {
    // Blanks and tabs split, quotes group, and a backslash escapes a quote. Backslashes count
    // specially only in front of a quote: in the fourth line the two in the first word stay, while
    // the four before the quote are halved to two and the quote still opens a group. Empty quotes
    // make one empty argument, and blanks alone make none.
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"\"C:/Program Files/x\" -v", {"C:/Program Files/x", "-v"}},
        {"say \"a \\\"quoted\\\" word\"", {"say", "a \"quoted\" word"}},
        {"back\\\\slash \\\\\\\\\"x y\"", {"back\\\\slash", "\\\\x y"}},
        {"  ", {}},
        {"\"\"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(kiv::lua::SplitCommandLine(c.line), c.args) << c.line;
}

TEST_F(LuaUtf8, PopenReadsAndWritesThroughPipes) {
    SetString("out", folder + "/aus é.txt");
    // Unlike utf8.execute, popen goes through a shell, as the redirection in the third case needs
    // one. The order of the cases counts: the fourth reads the file that the third wrote, so close
    // has to wait until cat has finished. An unknown mode is refused with 22, the errno value for
    // an invalid argument.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"local p = utf8.popen('printf \"%s\" \"ä b\"') local t = p:read('*a') return t, p:close()", "ä b,true"},
        {"local p = io.popen('echo x', 'rb') return io.type(p), p:read('*l'), p:close()", "file,x,true"},
        {"local p = utf8.popen('cat > \"' .. out .. '\"', 'w') p:write('über') return p:close()", "true"},
        {"local f = io.open(out) local t = f:read('*a') f:close() return t", "über"},
        {"local p, msg, code = utf8.popen('true', 'x') return p, code", "nil,22"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

// The pipe descriptors open in this process now.
std::set<int> OpenPipes() {
    std::set<int> pipes;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return pipes;
    while (const dirent* entry = readdir(folder)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // The link of a pipe reads like "pipe:[123]". readlink adds no zero byte, so the zeroed
        // buffer and the spare byte end the text. The entries "." and ".." are not links, fail
        // here and are skipped.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "pipe:", 5) == 0)
            pipes.insert(std::atoi(entry->d_name));
    }
    closedir(folder);
    return pipes;
}

// A host that closed its standard descriptors, then a script's pipe: the pipe must land above
// 0-2 (where the host's next child or its own text would take it for a standard stream), and the
// host's children must not inherit it.
TEST_F(LuaUtf8, APipeTakesNoneOfTheHostsClosedStandardDescriptorsAndIsNotInherited) {
    // In this style the child process starts the test binary afresh instead of continuing from a
    // fork, so threads started by earlier tests cannot disturb it. Closing the descriptors there
    // leaves those of the test run alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto hostWithoutStandardDescriptors = [this] {
        // The test framework may hold pipes of its own in the child, so the ones already open are
        // noted and left out of the count.
        const std::set<int> before = OpenPipes();
        // The system hands out the lowest free numbers, so after this a careless pipe would land
        // on 0 to 2.
        for (int fd = 0; fd < 3; ++fd) close(fd);
        const bool opened = Eval("pipe = io.popen('echo x') return io.type(pipe)") == "file";
        bool standardStillClosed = true;
        // F_GETFD fails on a closed descriptor. All three failing means that nothing has moved
        // into their places.
        for (int fd = 0; fd < 3; ++fd) standardStillClosed = standardStillClosed && fcntl(fd, F_GETFD) < 0;
        int made = 0, inherited = 0;
        for (int fd : OpenPipes()) {
            if (before.count(fd)) continue;
            // Exactly one new descriptor is expected, the end that the script reads. The other end
            // belongs to the child process, and a copy kept here would be counted as well.
            ++made;
            if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++inherited;
        }
        const bool read = Eval("return pipe:read('*l'), pipe:close()") == "x,true";
        // Each check has its own bit, so the exit code tells which ones failed: 10 is 2 + 8, a
        // standard descriptor taken and a pipe inherited. _exit leaves without running destructors
        // or exit handlers.
        _exit((opened ? 0 : 1) | (standardStillClosed ? 0 : 2) | (made == 1 ? 0 : 4) | (inherited == 0 ? 0 : 8) |
              (read ? 0 : 16));
    };
    EXPECT_EXIT(hostWithoutStandardDescriptors(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LuaUtf8, RemoveAndRenameNeverDestroyOtherData) {
    std::ofstream(folder + "/alt ö") << "old";
    std::ofstream(folder + "/ziel ö") << "keep me";
    mkdir((folder + "/leer").c_str(), 0700);
    // The cases build on each other and must keep their order. Renaming onto an existing file is
    // refused with 17, where the POSIX call would replace the target, and removing a folder is
    // refused with 21, where the C function would delete an empty one. The size 3 is the content
    // "old" under its new name.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"local ok, msg, code = os.rename(dir .. '/alt ö', dir .. '/ziel ö') return ok, code", "nil,17"},
        {"local f = io.open(dir .. '/ziel ö') local t = f:read('*a') f:close() return t", "keep me"},
        {"return os.rename(dir .. '/alt ö', dir .. '/neu ö')", "true"},
        {"return utf8.stat(dir .. '/neu ö').size", "3"},
        {"local ok, msg, code = os.remove(dir .. '/leer') return ok, code", "nil,21"},
        {"return utf8.stat(dir .. '/leer').type", "directory"},
        {"return os.remove(dir .. '/neu ö')", "true"},
        {"local ok, msg, code = os.remove(dir .. '/neu ö') return ok, msg == dir .. '/neu ö: No such file or directory', code", "nil,true,2"},
        {"local ok, msg, code = os.rename(dir .. '/weg', dir .. '/x') return ok, msg == dir .. '/weg: No such file or directory', code", "nil,true,2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaUtf8, StatMkdirChdirAndPwd) {
    std::ofstream(folder + "/datei ü") << "12345";
    const std::string now = std::to_string(time(nullptr));
    // Passed as text, which Lua converts to a number when it is used in a subtraction. The five
    // seconds of tolerance cover the time between writing the file and asking for its times.
    SetString("now", now);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The functions report failure in different ways: stat returns nothing, mkdir returns false
    // for an existing folder or a missing parent, and chdir raises an error. The field is spelled
    // accesTime in the script interface, and scripts depend on that spelling.
    const struct {
        const char* code;
        std::string expected;
    } cases[] = {
        {"local s = utf8.stat(dir .. '/datei ü') return s.type, s.size", "regular,5"},
        {"local s = utf8.stat(dir .. '/datei ü') return math.abs(s.modificationTime - now) < 5, math.abs(s.accesTime - now) < 5, "
         "math.abs(s.creationTime - now) < 5",
         "true,true,true"},
        {"return utf8.stat(dir).type, utf8.stat(dir .. '/').type", "directory,directory"},
        {"return utf8.stat('/dev/null').type", "character special"},
        {"return select('#', utf8.stat(dir .. '/fehlt'))", "0"},
        {"return utf8.mkdir(dir .. '/neu ä'), utf8.mkdir(dir .. '/neu ä'), utf8.mkdir(dir .. '/a/b')", "true,false,false"},
        {"utf8.chdir(dir .. '/neu ä') return utf8.pwd()", folder + "/neu ä"},
        {"return select(2, pcall(utf8.chdir, dir .. '/fehlt'))", "Can't change directory to " + folder + "/fehlt."},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    // The cases moved the whole process into the temporary folder, which is about to be removed.
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(LuaUtf8, ShellActionsReportAsDocumented) {
    // With a PATH that leads nowhere no opener program can be found, so the calls report false and
    // the test opens no window on the desktop of whoever runs it.
    ScopedEnv noOpener("PATH", "/nonexistent");
    EXPECT_EQ(Eval("return utf8.launch(dir), utf8.reveal(dir), utf8.reveal(dir .. '/fehlt')"), "false,false,false");
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, with no other sign of the failure.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The product's support script finds its modules by plain joins: a folder name that a script
// search path would read as separators and placeholders holds them as well as any other.
TEST_F(LuaBootstrap, TheProductsModulesLoadFromAFolderNamedWithSearchPathCharacters) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // In package.path a semicolon separates entries and a question mark is replaced by the module
    // name, and a percent sign is special in Lua patterns and replacements. A loader that built a
    // search path from this folder would look in the wrong places.
    const std::string folder = "semi;colon ?mark? %d 'quoted'";
    // Copies the real support script, so that the folder it takes as its own is this one and its
    // modules come from the scripts folder created below.
    const std::string support = temp.Write(folder + "/support.lua", ReadText(QV_RESOURCES_DIR "/support.lua"));
    temp.Write(folder + "/scripts/plain.lua", "return { name = 'plain' }");
    // Returns its first argument, the name given to require. The dot in "nested.inner" leads to
    // the folder nested and the file inner.lua.
    temp.Write(folder + "/scripts/nested/inner.lua", "return { name = ... }");
    temp.Write(folder + "/scripts/broken.lua", "return {");
    Load(support);
    // The two requires that fail are wrapped in pcall, so that their messages come back as values
    // and the chunk still returns all four.
    const LuaChunkResult r = LuaRunChunkLocked(
        {L, lock}, "local ok, why = pcall(require, 'missing') "
                   "local okBroken, whyBroken = pcall(require, 'broken') "
                   "return require('plain').name, require('nested.inner').name, why, whyBroken");
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.values[0].text, "plain");
    EXPECT_EQ(r.values[1].text, "nested.inner") << "a module gets its name, as from Lua's own loader";
    const std::string scripts = temp.Path() + "/" + folder + "/scripts/";
    EXPECT_NE(r.values[2].text.find("no file '" + scripts + "missing.lua'"), std::string::npos) << r.values[2].text;
    EXPECT_NE(r.values[3].text.find("from file '" + scripts + "broken.lua'"), std::string::npos) << r.values[3].text;
    EXPECT_NE(r.values[3].text.find(scripts + "broken.lua:1:"), std::string::npos)
        << "the chunk is named by its file, as Lua's own loader names it: " << r.values[3].text;
    // Failed requires in a chunk run later do not count as a failure of the support script, which
    // did run.
    EXPECT_EQ(LuaScriptsError(L), "");
    EXPECT_EQ(LuaSupportScriptThatRan(L), support);
}

// Why the support script did not run is kept in the state with the whole file name, for the
// owner to say; nothing is printed here.
TEST_F(LuaBootstrap, WhyTheSupportScriptDidNotRunIsKeptNamingTheWholeFile) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // Lua cuts long chunk names in its messages to about 60 characters, so a path of this length
    // appears whole only if the bootstrap sees to it.
    const std::string deep = "a folder name long enough that Lua shortens it in its messages/and deeper";
    const std::string garbled = temp.Write(deep + "/support.lua", "x = = 1");
    testsupport::StderrCapture capture;
    Load(garbled);
    EXPECT_NE(LuaScriptsError(L).find(garbled + ":1:"), std::string::npos) << LuaScriptsError(L);
    EXPECT_EQ(LuaSupportScriptThatRan(L), "");

    // The reason is kept in the state and the first one stays, so the second failure needs a state
    // that has none yet.
    CloseLuaState(L);
    L = NewLuaState(this);
    LuaSetLock(L, lock);
    const std::string missing = temp.Path() + "/nothing here/support.lua";
    // Nothing exists at either place. The reason has to name both the install path and the
    // resource folder beside the module, so a reader sees everywhere the search went.
    Load(missing, nullptr, ModulePathsOf(temp.Path() + "/lib/Synth.so"));
    EXPECT_NE(LuaScriptsError(L).find(missing), std::string::npos) << LuaScriptsError(L);
    EXPECT_NE(LuaScriptsError(L).find(temp.Path() + "/lib/Synth Data/support.lua"), std::string::npos)
        << LuaScriptsError(L);
    // The first reason stays: it is the cause of what fails after it.
    SetLuaScriptsError(L, "a later failure");
    EXPECT_EQ(LuaScriptsError(L).find("a later failure"), std::string::npos);
    EXPECT_EQ(capture.Text(), "");
}

// With no descriptor free, the script that is there cannot be opened: the reason says so, not
// that no script exists.
TEST_F(LuaBootstrap, NoDescriptorFreeIsTheReasonGivenNotAMissingScript) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, which is what allows the process to
    // raise the soft one again without privileges. A low number also keeps the loop below short.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = dup(2)) >= 0;) taken.push_back(fd);
    // Saved at once, because the calls that follow may change errno. It is checked later, to make
    // sure the loop ended for lack of descriptors and not for another reason.
    const int why = errno;
    Load(QV_RESOURCES_DIR "/support.lua");
    // The descriptors and the limit are given back before any check. An assertion that returned
    // early would otherwise leave the process unable to open files for the tests that follow.
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(why, EMFILE);
    EXPECT_EQ(LuaSupportScriptThatRan(L), "");
    EXPECT_NE(LuaScriptsError(L).find(std::string("could not be opened: ")), std::string::npos) << LuaScriptsError(L);
    // The compiled name is tried first. Its failure to open must be reported as such and not be
    // read as a sign that the file is absent.
    EXPECT_NE(LuaScriptsError(L).find(std::string("support.lbin: ") + std::strerror(EMFILE)), std::string::npos)
        << LuaScriptsError(L);
    EXPECT_EQ(LuaScriptsError(L).find("no support script"), std::string::npos) << LuaScriptsError(L);
}

// An engine run from a private copy has nothing beside it: the data folder beside the installed
// file that the installer recorded comes after the install path, and only when nothing was found.
TEST_F(LuaBootstrap, TheRecordedEngineFolderIsAskedAfterTheInstallPath) {
    ScopedEnv noDev("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // Written to the file that the fixture named in KIV_REGISTRY_FILE: a key in brackets, then one
    // name=value line with the folder of the installed engine.
    std::ofstream(temp.Path() + "/registry") << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5]\n"
                                             << "VST64Folder=" << temp.Path() << "/bin64\n";
    temp.Write("bin64/Synth Shared Data/support.lua", "LOADED_FROM = 'recorded'");
    // The name of the data folder comes from the running copy, "Synth Shared.bin" giving "Synth
    // Shared Data", while the place to look comes from the record. The copy's own folder has no
    // such data folder.
    const ModulePaths copy = ModulePathsOf(temp.Path() + "/copy/Synth Shared.bin");
    const std::string install = temp.Write("install/support.lua", "LOADED_FROM = 'install'");
    Load(install, nullptr, copy);
    EXPECT_EQ(Global("LOADED_FROM"), "install");

    // The same search again with nothing at the install path, in a fresh state so that LOADED_FROM
    // and any kept reason start empty.
    CloseLuaState(L);
    L = NewLuaState(this);
    LuaSetLock(L, lock);
    Load(temp.Path() + "/no install/support.lua", nullptr, copy);
    EXPECT_EQ(Global("LOADED_FROM"), "recorded");
    EXPECT_EQ(Global("CUSTOM_RESOURCE_DIRECTORY"), temp.Path() + "/bin64/Synth Shared Data");
    // The places that failed on the way leave no reason behind once a later one supplies the
    // script.
    EXPECT_EQ(LuaScriptsError(L), "");
}
