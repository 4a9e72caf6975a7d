/*
 * Drives the C++ to Lua binding layer with small Lua chunks and compares their results, or the
 * errors they raise, with exact text. The fixture opens a fresh state for each test; a test
 * registers callables through a Binding chain, then Eval runs a chunk under a protected call and
 * renders its one result as a string. The class tests hand Lua the addresses of fixture members,
 * so the state has to be closed before the fixture is destroyed. Tests of lifetime watch a
 * live-instance counter, weak pointers and a weak Lua table to see when something is released.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lua/kiv_lua_bind.h"

namespace {

using kiv::lua::Binding;
using kiv::lua::LuaRef;

// Counts live instances, to see that no C++ object is skipped when a call fails.
struct Tracked {
    // Static, so it can still be read after the instances made inside a call are gone; the test
    // that measures it sets it to zero first.
    static int live;
    int value = 0;
    explicit Tracked(int v) : value(v) { ++live; }
    // With a copy constructor declared there is no implicit move constructor, so moves land here
    // too. Without the increment, each copy's destructor would pull the count below zero.
    Tracked(const Tracked& o) : value(o.value) { ++live; }
    ~Tracked() { --live; }
};
int Tracked::live = 0;

}  // namespace

namespace kiv::lua {
// The specialization must sit in a namespace enclosing the primary template, so the unnamed
// namespace is closed and reopened around it. It must also come before the first binding that
// takes a Tracked.
template <>
struct Stack<Tracked> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const Tracked& t) { lua_pushinteger(L, t.value); }
    // The conversion goes through Stack<int>, so a wrong type gives the usual number message, and
    // no Tracked exists yet when that check fails.
    static Tracked Get(lua_State* L, int i) { return Tracked(Stack<int>::Get(L, i)); }
};
}  // namespace kiv::lua

namespace {

class Counter {
public:
    int Add(int n) { return value_ += n; }
    int Value() const { return value_; }
    void SetValue(int v) { value_ = v; }
    std::string Name() const { return "counter"; }

private:
    int value_ = 0;
};

class Other {};
// Never passed to beginClass, so handing Lua a pointer to one must fail.
class Unregistered {};

// "[string \"...\"]:1: message" -> "message"
std::string StripPosition(const std::string& error) {
    // Text without the chunk prefix, such as "boom 8" thrown from C++, passes through unchanged.
    if (error.rfind("[string \"", 0) != 0) return error;
    // For [string "x"]:1: oops, end is at the closing quote and end + 3 at the line number; the
    // next colon and space close the position, so the result is oops.
    const size_t end = error.find("\"]:");
    const size_t colon = end == std::string::npos ? end : error.find(": ", end + 3);
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

class LuaBind : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        kiv::lua::MainThread(L);   // as NewLuaState does
    }
    void TearDown() override { lua_close(L); }

    // Runs the chunk; gives tostring of its first result, or "error: " and the message.
    std::string Eval(const std::string& code) {
        // Some paths below leave values on the stack. Restoring this height at the end lets a test
        // keep its own values there across an Eval.
        const int top = lua_gettop(L);
        std::string error;
        std::string out;
        if (luaL_loadstring(L, code.c_str()) != 0) {
            out = "compile: " + kiv::lua::ErrorText(L, -1);
        } else if (!kiv::lua::PCallWithTraceback(L, 0, 1, &error)) {
            // The traceback is cut off first, then the position. Without a traceback, find gives
            // npos and substr keeps the whole text.
            out = "error: " + StripPosition(error.substr(0, error.find("\nstack traceback")));
        } else {
            // The global tostring handles nil, booleans and objects, for which lua_tostring
            // returns null. It is inserted below the result because lua_call expects the function
            // under its argument.
            lua_getglobal(L, "tostring");
            lua_insert(L, -2);
            lua_call(L, 1, 1);
            // The characters belong to Lua, so they are copied before settop drops the string.
            out = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return out;
    }

    lua_State* L = nullptr;
};

TEST_F(LuaBind, ModuleFunctionsConvertArgumentsAndResults) {
    Binding(L)
        .beginModule("m")
        .addFunction("add", [](int a, int b) { return a + b; })
        .addFunction("join", [](const std::string& a, const char* b) { return a + "|" + b; })
        .addFunction("orDefault", [](std::optional<int> v) { return v.value_or(-1); })
        .addFunction("list", [] { return std::vector<std::string>{"x", "y", "z"}; })
        .addFunction("sum", [](const std::vector<double>& v) {
            double s = 0;
            for (double d : v) s += d;
            return s;
        })
        .addFunction("three", [] { return std::make_tuple(true, std::string("two"), 3); })
        .addFunction("state", [](lua_State* s, int n) { return s != nullptr && n == 5; })
        .addFunction("nothing", [] {})
        .endModule();

    // Chunks using select('#', ...) count results, which tells a function that returns nothing
    // from one that returns nil.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return m.add(2, 40)", "42"},
        {"return m.add('2', 3)", "5"},   // numeric strings count as numbers, as in the stock libraries
        {"return m.join('a', 7)", "a|7"},
        {"return m.orDefault()", "-1"},
        {"return m.orDefault(nil)", "-1"},
        {"return m.orDefault(9)", "9"},
        {"return table.concat(m.list(), ',')", "x,y,z"},
        {"return #m.list()", "3"},
        {"return m.sum({1, 2, 3.5})", "6.5"},
        {"local a, b, c = m.three() return tostring(a) .. b .. c", "truetwo3"},
        {"return select('#', m.three())", "3"},
        {"return m.state(5)", "true"},
        {"return select('#', m.nothing())", "0"},
        {"return m.add(1, 'x')", "error: bad argument #2 to 'add' (number expected, got string)"},
        {"return m.add(1)", "error: bad argument #2 to 'add' (number expected, got no value)"},
        {"return m.join({}, 'b')", "error: bad argument #1 to 'join' (string expected, got table)"},
        {"return m.sum({1, 'x'})", "error: bad argument #1 to 'sum' (bad element in table (number expected, got string))"},
        {"return m.sum(4)", "error: bad argument #1 to 'sum' (table expected, got number)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaBind, ConstantsAndPropertiesAreReadOnlyUnlessTheyHaveASetter) {
    // The accessors capture this local by reference and stay bound until TearDown, so no chunk may
    // use m.stored after the test body ends.
    int stored = 10;
    Binding(L)
        .beginModule("m")
        .addConstant("kAlpha", 0.5)
        .addConstant("kName", "quill")
        .addProperty("readOnly", [] { return 7; })
        .addProperty("stored", [&stored] { return stored; }, [&stored](int v) { stored = v; })
        .endModule();

    EXPECT_EQ(Eval("return m.kAlpha"), "0.5");
    EXPECT_EQ(Eval("return m.kName"), "quill");
    EXPECT_EQ(Eval("return m.readOnly"), "7");
    EXPECT_EQ(Eval("m.kAlpha = 1"), "error: attempt to assign to read-only member 'kAlpha'");
    EXPECT_EQ(Eval("m.readOnly = 1 return 0"), "error: attempt to assign to read-only member 'readOnly'");
    EXPECT_EQ(Eval("return m.kAlpha"), "0.5");
    EXPECT_EQ(Eval("m.stored = 33 return m.stored"), "33");
    EXPECT_EQ(stored, 33);
    // Scripts may still add fields of their own.
    EXPECT_EQ(Eval("m.extra = 'e' return m.extra"), "e");
    // Lua consults __newindex only for keys absent from the table itself, so a constant stored raw
    // in m could be overwritten without an error.
    EXPECT_EQ(Eval("return rawget(m, 'kAlpha')"), "nil");
}

TEST_F(LuaBind, ReopeningAModuleExtendsIt) {
    Binding(L).beginModule("m").addConstant("kOne", 1).addFunction("f", [] { return 1; }).endModule();
    Binding(L).beginModule("m").addConstant("kTwo", 2).beginModule("sub").addFunction("g", [] { return 3; }).endModule().endModule();
    // 1 + 2 + 1 + 3: members from both sessions and from the nested module.
    EXPECT_EQ(Eval("return m.kOne + m.kTwo + m.f() + m.sub.g()"), "7");
    EXPECT_EQ(Eval("m.kOne = 5"), "error: attempt to assign to read-only member 'kOne'");
}

TEST_F(LuaBind, BuilderLeavesTheStackAsItFoundItEvenWhenMisused) {
    // A value below the builder's own entries shows whether it returns to the starting height
    // rather than emptying the stack.
    lua_pushinteger(L, 99);
    const int top = lua_gettop(L);
    {
        // The scope ends with two modules and a class still open, so the height check after it
        // measures what Binding's destructor cleans up.
        Binding b(L);
        b.beginModule("m").beginModule("n").beginClass<Other>("C");
        EXPECT_THROW(b.endModule(), std::logic_error);
    }
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_THROW(Binding(L).endModule(), std::logic_error);
    // Functions may be added at global level, as other tests do, but a property may not.
    EXPECT_THROW(Binding(L).addProperty("p", [] { return 1; }), std::logic_error);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Eval("return type(m.n)"), "table");
}

class LuaBindClasses : public LuaBind {
protected:
    void SetUp() override {
        LuaBind::SetUp();
        // Functions that return Counter pointers may be added before the class, as long as it is
        // registered by the time a script calls them.
        Binding(L)
            .beginModule("app")
            .addFunction("counter", [this] { return &counter; })
            .addFunction("constCounter", [this]() -> const Counter* { return &counter; })
            .addFunction("none", []() -> Counter* { return nullptr; })
            .addFunction("other", [this] { return &other; })
            .addFunction("unregistered", [this] { return &unregistered; })
            .addFunction("same", [](Counter* a, Counter* b) { return a == b; })
            .beginClass<Counter>("Counter")
            .addMethod("Add", &Counter::Add)
            .addMethod("Name", &Counter::Name)
            .addMethod("Twice", [](Counter* c, int n) { return c->Add(n) + c->Add(n); })
            .addProperty("value", &Counter::Value, &Counter::SetValue)
            .addProperty("name", &Counter::Name)
            .addConstant("kLimit", 100)
            .addFunction("describe", [] { return std::string("a counter"); })
            .endClass()
            .beginClass<Other>("Other")
            .endClass()
            .endModule();
    }

    // Lua receives the addresses of these members. They outlive the state, because gtest calls
    // TearDown before it destroys the fixture.
    Counter counter;
    Other other;
    Unregistered unregistered;
};

TEST_F(LuaBindClasses, MethodsAndPropertiesReachTheNativeObject) {
    EXPECT_EQ(Eval("local c = app.counter() c:Add(5) return c:Add(2)"), "7");
    EXPECT_EQ(counter.Value(), 7);
    // The value stands at 7, so the two Add calls give 8 and 9, which sum to 17 in either order.
    EXPECT_EQ(Eval("return app.counter():Twice(1)"), "17");
    EXPECT_EQ(Eval("local c = app.counter() c.value = 3 return c.value"), "3");
    EXPECT_EQ(counter.Value(), 3);
    EXPECT_EQ(Eval("return app.counter().name .. app.counter():Name()"), "countercounter");
    EXPECT_EQ(Eval("return app.Counter.kLimit .. ' ' .. app.Counter.describe()"), "100 a counter");
    EXPECT_EQ(Eval("return app.none()"), "nil");
    EXPECT_EQ(Eval("return app.counter() == app.counter()"), "true");
    // A const pointer is accepted where Counter* is wanted, and both arrive as the same address.
    EXPECT_EQ(Eval("return app.same(app.counter(), app.constCounter())"), "true");
    EXPECT_EQ(Eval("return tostring(app.counter()):match('^Counter: ') ~= nil"), "true");
}

TEST_F(LuaBindClasses, WrongObjectsAndMembersRaiseLuaErrors) {
    // luaL_argerror leaves self out of the count for calls written with a colon. So c:Add('x')
    // blames argument #1, a dot call counts the object itself as #1, and a wrong object before the
    // colon becomes a bad self.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return app.same(app.counter(), 3)", "error: bad argument #2 to 'same' (expect userdata, got number)"},
        {"return app.same(app.other(), app.counter())", "error: bad argument #1 to 'same' (expect Counter, got Other)"},
        {"return app.same(io.stdout, app.counter())", "error: bad argument #1 to 'same' (expect Counter, got userdata)"},
        {"return app.same(nil, app.counter())", "error: bad argument #1 to 'same' (expect userdata, got nil)"},
        {"local c = app.counter() return c.Add(5)", "error: bad argument #1 to 'Add' (expect userdata, got number)"},
        {"local c = app.counter() return c:Add('x')", "error: bad argument #1 to 'Add' (number expected, got string)"},
        {"local c = app.counter() return c.Add(app.other(), 1)", "error: bad argument #1 to 'Add' (expect Counter, got Other)"},
        {"local t = {Add = app.counter().Add} return t:Add(1)", "error: calling 'Add' on bad self (expect userdata, got table)"},
        {"app.counter().name = 'x'", "error: attempt to assign to read-only property 'name'"},
        {"app.counter().foo = 1", "error: attempt to assign to unknown member 'foo' of an object"},
        {"return app.counter().foo", "nil"},
        {"return app.unregistered()", "error: no Lua class is registered for this native object"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaBind, SharedObjectsLiveWhileLuaHoldsThem) {
    auto shared = std::make_shared<Counter>();
    std::weak_ptr<Counter> watch = shared;
    // take moves the pointer out of the local, so after one call Lua is the sole owner; a second
    // call would yield an empty pointer.
    Binding(L)
        .beginClass<Counter>("Counter")
        .addMethod("Add", &Counter::Add)
        .endClass()
        .addFunction("take", [&shared] { return std::move(shared); })
        .addFunction("count", [](const std::shared_ptr<Counter>& c) { return c.use_count(); });
    EXPECT_EQ(Eval("held = take() held:Add(4) return held:Add(1)"), "5");
    EXPECT_FALSE(watch.expired());
    // One owner is the object in Lua, the other the shared_ptr converted for the duration of the
    // call.
    EXPECT_EQ(Eval("return count(held)"), "2");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(Eval("held = nil collectgarbage() return 0"), "0");
    EXPECT_TRUE(watch.expired());
}

TEST_F(LuaBind, ExceptionsBecomeLuaErrorsAndNothingIsLeftBehind) {
    Binding(L)
        .addFunction("boom",
                     [](Tracked t) -> int {
                         Tracked local(t.value * 2);
                         // Both t and local are alive here. They are destroyed only if the
                         // exception unwinds this frame as C++ before it is turned into a Lua
                         // error.
                         throw std::runtime_error("boom " + std::to_string(local.value));
                     })
        .addFunction("pair", [](Tracked a, Tracked b) { return a.value + b.value; })
        .addFunction("strange", []() -> int { throw 42; });

    Tracked::live = 0;
    EXPECT_EQ(Eval("return boom(4)"), "error: boom 8");
    EXPECT_EQ(Tracked::live, 0);
    // The first argument is already converted when the second fails.
    EXPECT_EQ(Eval("return pair(1, 'x')"), "error: bad argument #2 to 'pair' (number expected, got string)");
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(Eval("return pair(1, 2)"), "3");
    // This comes back as a normal value, which Eval does not strip, so the match also shows that
    // no source position precedes the message.
    EXPECT_EQ(Eval("return select(2, pcall(boom, 1))"), "boom 2");
    EXPECT_EQ(Eval("return strange()"), "error: unknown C++ exception");
    EXPECT_EQ(Tracked::live, 0);
}

// luaL_checkstring may leave by a Lua error, but it does so before the std::string exists, so no
// destructor is skipped.
int RawThrows(lua_State* L) {
    const char* what = luaL_checkstring(L, 1);
    throw std::runtime_error(std::string("raw ") + what);
}

TEST_F(LuaBind, RawFunctionsRunBehindTheSameBoundary) {
    lua_register(L, "guarded", kiv::lua::Guarded<RawThrows>);
    Binding(L).addCFunction("bound", RawThrows);
    EXPECT_EQ(Eval("return guarded('a')"), "error: raw a");
    EXPECT_EQ(Eval("return bound('b')"), "error: raw b");
    EXPECT_EQ(Eval("return guarded()"), "error: bad argument #1 to 'guarded' (string expected, got no value)");
}

TEST_F(LuaBind, ReferencesKeepValuesUntilTheLastCopyGoes) {
    ASSERT_EQ(Eval("weak = setmetatable({}, {__mode = 'v'}) weak[1] = {} return 0"), "0");
    lua_getglobal(L, "weak");
    lua_rawgeti(L, -1, 1);
    // Held by pointer so that the moved-from reference can be destroyed at a chosen moment, which
    // must not release the value that moved now holds.
    auto first = std::make_unique<LuaRef>(L, -1);
    // The stack keeps values alive too; once both are popped, the LuaRef objects alone hold the
    // table.
    lua_pop(L, 2);
    LuaRef copy = *first;
    LuaRef moved = std::move(*first);
    first.reset();
    EXPECT_EQ(moved.Type(), LUA_TTABLE);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Eval("return type(weak[1])"), "table");
    moved.Reset();
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Eval("return type(weak[1])"), "table");
    copy = LuaRef();
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Eval("return type(weak[1])"), "nil");

    LuaRef none(L, lua_gettop(L) + 1);   // beyond the top: nil
    EXPECT_TRUE(none.IsNil());
    const int top = lua_gettop(L);
    none.Push();
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, top);
}

TEST_F(LuaBind, ReferenceMadeInACoroutineOutlivesIt) {
    ASSERT_EQ(Eval("co = coroutine.create(function() local t = {v = 7} coroutine.yield(t) end) return 0"), "0");
    lua_getglobal(L, "co");
    lua_State* thread = lua_tothread(L, -1);
    // The global co still anchors the thread, so the pointer stays valid until the chunk below
    // clears it, and must not be used after that.
    lua_pop(L, 1);
    ASSERT_EQ(lua_resume(thread, 0), LUA_YIELD);
    LuaRef ref(thread, -1);
    // A reference tied to the thread would dangle once the coroutine is collected, so it has to
    // report the main state.
    EXPECT_EQ(ref.State(), L);
    ASSERT_EQ(Eval("co = nil collectgarbage() return 0"), "0");
    ref.Push();
    lua_getfield(L, -1, "v");
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_pop(L, 2);
}

TEST_F(LuaBind, CallsThroughReferencesAreProtectedAndCarryATraceback) {
    // Call is judged here by its success flag, so add leaves its sum in a global for Eval to read.
    ASSERT_EQ(Eval("function add(a, b) result = a + b end "
                   "function fail(why) error('failed: ' .. why) end return 0"),
              "0");
    const int top = lua_gettop(L);
    std::string error;
    EXPECT_TRUE(LuaRef::Global(L, "add").Call(&error, 2, 3.5));
    EXPECT_EQ(Eval("return result"), "5.5");
    EXPECT_FALSE(LuaRef::Global(L, "fail").Call(&error, std::string("why not")));
    EXPECT_NE(error.find("failed: why not"), std::string::npos) << error;
    EXPECT_NE(error.find("stack traceback"), std::string::npos) << error;
    EXPECT_FALSE(LuaRef::Global(L, "missing").Call(&error));
    EXPECT_NE(error.find("attempt to call a nil value"), std::string::npos) << error;
    EXPECT_FALSE(LuaRef().Call(&error));
    // Arguments that cannot be pushed throw before the call, with the stack restored.
    Unregistered u;
    EXPECT_THROW(LuaRef::Global(L, "add").Call(&error, &u), std::runtime_error);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaBind, BoundCallablesAreReleasedWithTheState) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    Binding(L).beginModule("m").addFunction("f", [token] { return *token; }).endModule();
    // From here the copy captured by the bound lambda is the only owner.
    token.reset();
    EXPECT_EQ(Eval("return m.f()"), "1");
    EXPECT_FALSE(watch.expired());
    lua_close(L);
    // TearDown closes L again, so a fresh state has to replace the closed one.
    L = luaL_newstate();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
