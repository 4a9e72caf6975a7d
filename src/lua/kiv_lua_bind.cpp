/*
 * Publishes C++ functions, properties and objects to Lua 5.1 and carries calls and errors across
 * the boundary. Binding keeps a stack of open levels whose tables sit at fixed Lua stack slots;
 * its FromStack methods move a value just pushed into one of those tables, and the closures
 * installed by OpenLevel read them at run time. A call from Lua enters Trampoline, which runs the
 * callable through RunGuarded and raises a caught exception through RaisePending. The registry is
 * the shared state: it holds the main thread, the metatables and the values behind LuaRef. Levels
 * close in reverse order of opening.
 */
#include "lua/kiv_lua_bind.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kiv::lua {

namespace {

// Addresses used as private registry keys.
const char kMainThreadKey = 0;
const char kCallableMetaKey = 0;

// Only a real string goes through lua_tostring, because that call would turn a number key into a
// string in place. Other keys are reported by their type name.
const char* KeyText(lua_State* L, int index) {
    const char* s = lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
    return s ? s : luaL_typename(L, index);
}

// Module and class tables: upvalues (constants, getters[, setters]).
int ModuleIndex(lua_State* L) {
    // Runs only when the table has no raw field for the key. Constants are tried before getters,
    // and the test is for nil, so a constant holding false is still returned. An unknown key gives
    // nil.
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (lua_isnil(L, -1)) return 1;
    lua_call(L, 0, 1);
    return 1;
}

// The setter is looked up first because a writable property has a getter too; testing the getters
// first would report it as read-only. A key found in none of the three tables becomes a raw field,
// so later reads and writes of it bypass these closures.
int ModuleNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(3));
    if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_pop(L, 1);
    for (int up = 1; up <= 2; ++up) {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(up));
        if (!lua_isnil(L, -1)) return luaL_error(L, "attempt to assign to read-only member '%s'", KeyText(L, 2));
        lua_pop(L, 1);
    }
    // Leaves exactly table, key and value, as lua_rawset expects. The raw write also keeps this
    // function from being entered again for the same assignment.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// Objects: upvalues (methods, getters[, setters]).
int ObjectIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (lua_isnil(L, -1)) return 1;
    // The getter receives the object itself as its one argument, unlike a module getter, which
    // gets none.
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Objects accept no new fields: without a setter every assignment ends in an error, and the
// getters are consulted just to choose between the two messages.
int ObjectNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(3));
    if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (!lua_isnil(L, -1)) return luaL_error(L, "attempt to assign to read-only property '%s'", KeyText(L, 2));
    return luaL_error(L, "attempt to assign to unknown member '%s' of an object", KeyText(L, 2));
}

int ObjectGc(lua_State* L) {
    // Only boxes carry this metatable, and each is collected once.
    auto* box = static_cast<impl::ObjectBox*>(lua_touserdata(L, 1));
    // Only the destructor runs here, since Lua frees the userdata memory itself. It drops the
    // box's share of the owner; an object pushed as a plain pointer has an empty owner and is left
    // alone.
    if (box) box->~ObjectBox();
    return 0;
}

int ObjectToString(lua_State* L) {
    auto* box = static_cast<impl::ObjectBox*>(lua_touserdata(L, 1));
    lua_getmetatable(L, 1);
    lua_pushliteral(L, "__name");
    lua_rawget(L, -2);
    const char* name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "object";
    lua_pushfstring(L, "%s: %p", name, box ? box->object : nullptr);
    return 1;
}

// Pushing the same object twice makes two boxes, so equality compares the native pointers. As
// table keys the two boxes still differ, because table lookup does not use __eq.
int ObjectEq(lua_State* L) {
    auto* a = static_cast<impl::ObjectBox*>(lua_touserdata(L, 1));
    auto* b = static_cast<impl::ObjectBox*>(lua_touserdata(L, 2));
    lua_pushboolean(L, a && b && a->object == b->object);
    return 1;
}

int CallableGc(lua_State* L) {
    auto** slot = static_cast<impl::CallableBase**>(lua_touserdata(L, 1));
    if (slot && *slot) {
        // The slot is cleared after the delete so that a call arriving later, for example from
        // another finalizer while the state closes, gets an error from InvokeUpvalue instead of
        // reaching freed memory.
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

// RunGuarded calls this directly and not through Lua, so the current Lua frame is still that of
// Trampoline and upvalue 1 is the userdata made by PushCallable. The exception thrown here is
// caught by RunGuarded.
int InvokeUpvalue(lua_State* L) {
    auto** slot = static_cast<impl::CallableBase**>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!slot || !*slot) throw std::runtime_error("bound function is gone");
    return (*slot)->Invoke(L);
}

int Trampoline(lua_State* L) {
    int argIndex = 0;
    const int n = impl::RunGuarded(L, InvokeUpvalue, &argIndex);
    // Zero or more is the number of results on the stack. A negative value is read as a pending
    // error, so a callable must not return one.
    if (n >= 0) return n;
    return impl::RaisePending(L, argIndex);
}

// Pushes f as a closure over the count stack values from firstUpvalue.
void PushClosure(lua_State* L, lua_CFunction f, int firstUpvalue, int count) {
    // firstUpvalue has to be an absolute index: each push moves the top, so a relative one would
    // drift.
    for (int i = 0; i < count; ++i) lua_pushvalue(L, firstUpvalue + i);
    lua_pushcclosure(L, f, count);
}

// Throws instead of using luaL_checkstack, whose longjmp would skip the destructors of the C++
// callers.
void EnsureStack(lua_State* L, int n) {
    if (!lua_checkstack(L, n)) throw std::runtime_error("Lua stack overflow");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

lua_State* MainThread(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    if (main) return main;
    // lua_pushthread returns 1 only on the main thread. From a coroutine nothing is recorded and L
    // itself is returned, so a later call on the main thread can still store the right one.
    if (lua_pushthread(L) == 1) {
        lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
        lua_insert(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    } else {
        lua_pop(L, 1);
    }
    return L;
}

// Values that are neither strings nor numbers pass through unchanged. The lookups are raw so that
// a metatable on the global table cannot raise a second error inside the handler, and if
// debug.traceback is not there the plain message is returned.
int TracebackHandler(lua_State* L) {
    if (!lua_isstring(L, 1)) return 1;
    lua_pushliteral(L, "debug");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_pushliteral(L, "traceback");
    lua_rawget(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    // Level 1 would be this handler, so the trace starts at level 2, the function that raised the
    // error.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

std::string ErrorText(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
        size_t n = 0;
        // A number is converted to a string in its stack slot. Using the length keeps embedded
        // zero bytes.
        const char* s = lua_tolstring(L, index, &n);
        return std::string(s, n);
    }
    if (lua_isnil(L, index)) return "(error object is nil)";
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

bool PCallWithTraceback(lua_State* L, int nargs, int nresults, std::string* error) {
    // This is the slot of the function itself. With 5 values on the stack and nargs 2, the
    // function is at 3; the handler is inserted there and the function moves to 4. Afterwards
    // removing slot 3 shifts the results, or the error value, back down.
    const int handler = lua_gettop(L) - nargs;
    lua_pushcfunction(L, TracebackHandler);
    lua_insert(L, handler);
    const int status = lua_pcall(L, nargs, nresults, handler);
    lua_remove(L, handler);
    if (status == 0) return true;
    if (error) {
        try {
            *error = ErrorText(L, -1);
        } catch (...) {
            // Copying the text can run out of memory; the error value is popped first so that the
            // stack is balanced on this path too.
            lua_pop(L, 1);
            throw;
        }
    }
    lua_pop(L, 1);
    return false;
}

// ---------------------------------------------------------------------------------------------

LuaRef::LuaRef(lua_State* L, int index) : L_(MainThread(L)) {
    // The value is read from L's own stack, while the stored state is the main thread. That works
    // because all threads of a state share one registry.
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaRef::LuaRef(const LuaRef& other) : L_(other.L_) {
    // A copy gets its own registry slot, because two objects sharing one number would both release
    // it. Empty and nil references have no slot, so their marker is simply copied.
    if (L_ && !other.IsNil()) {
        lua_rawgeti(L_, LUA_REGISTRYINDEX, other.ref_);
        ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    } else {
        ref_ = other.ref_;
    }
}

LuaRef::LuaRef(LuaRef&& other) noexcept : L_(other.L_), ref_(other.ref_) {
    other.L_ = nullptr;
    other.ref_ = LUA_NOREF;
}

LuaRef& LuaRef::operator=(const LuaRef& other) {
    if (this != &other) {
        LuaRef copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept {
    if (this != &other) {
        // The old slot must be released before L_ and ref_ are overwritten, or it would stay in
        // the registry.
        Reset();
        L_ = other.L_;
        ref_ = other.ref_;
        other.L_ = nullptr;
        other.ref_ = LUA_NOREF;
    }
    return *this;
}

LuaRef::~LuaRef() { Reset(); }

void LuaRef::Reset() {
    // LUA_NOREF and LUA_REFNIL are negative and own no slot. L_ is kept, so Push() on a reset
    // reference pushes nil, whereas a moved-from one has no state and pushes nothing.
    if (L_ && ref_ >= 0) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    ref_ = LUA_NOREF;
}

LuaRef LuaRef::Global(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
    LuaRef ref(L, -1);
    lua_pop(L, 1);
    return ref;
}

int LuaRef::Type() const {
    if (!L_ || IsNil()) return LUA_TNIL;
    lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
    const int t = lua_type(L_, -1);
    lua_pop(L_, 1);
    return t;
}

void LuaRef::Push() const {
    if (L_) Push(L_);
}

// L may be any thread of the state the reference came from. The number means nothing in another
// state's registry.
void LuaRef::Push(lua_State* L) const {
    if (IsNil() || !L_) lua_pushnil(L);
    else lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
}

// ---------------------------------------------------------------------------------------------

namespace impl {

void ThrowTypeError(lua_State* L, int index, const char* expected) {
    throw ArgumentError(index, std::string(expected) + " expected, got " + luaL_typename(L, index));
}

// An empty owner means Lua merely points at the object, and C++ has to keep it alive while scripts
// can use it. The class must have been opened in this state, since its metatable is found by
// classKey.
void PushObject(lua_State* L, void* object, std::shared_ptr<void> owner, const void* classKey) {
    EnsureStack(L, 3);
    lua_pushlightuserdata(L, const_cast<void*>(classKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        throw std::runtime_error("no Lua class is registered for this native object");
    }
    void* memory = lua_newuserdata(L, sizeof(ObjectBox));
    new (memory) ObjectBox{object, std::move(owner)};   // before the metatable: __gc sees a box
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
}

// Accepts only an exact match: the userdata's metatable must be the very table registered under
// classKey. Base classes are handled by CheckObjectAs.
ObjectBox* CheckObject(lua_State* L, int index, const void* classKey) {
    if (lua_type(L, index) != LUA_TUSERDATA)
        throw ArgumentError(index, std::string("expect userdata, got ") + luaL_typename(L, index));
    if (!lua_checkstack(L, 4)) throw std::runtime_error("Lua stack overflow");
    const int hasMeta = lua_getmetatable(L, index);
    // The nil stands in for a missing metatable so that both cases have the same stack layout.
    // hasMeta must still be tested below, because an unregistered class also yields nil and the
    // two nils would compare equal.
    if (!hasMeta) lua_pushnil(L);
    lua_pushlightuserdata(L, const_cast<void*>(classKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (hasMeta && lua_rawequal(L, -1, -2)) {
        lua_pop(L, 2);
        return static_cast<ObjectBox*>(lua_touserdata(L, index));
    }
    std::string expected = "object of a registered class";
    std::string got = "userdata";
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "__name");
        if (lua_isstring(L, -1)) expected = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    if (lua_istable(L, -2)) {
        lua_pushliteral(L, "__name");
        lua_rawget(L, -3);
        if (lua_isstring(L, -1)) got = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    throw ArgumentError(index, "expect " + expected + ", got " + got);
}

// Looks first for a link to classKey in the __bases table of the object's own metatable, then
// falls back to the exact check, which also produces the error. Links are not inherited: if C has
// base B and B has base A, a C passes as an A only when A was added to C as well.
void* CheckObjectAs(lua_State* L, int index, const void* classKey, ObjectBox** box) {
    if (lua_type(L, index) == LUA_TUSERDATA && lua_checkstack(L, 3) && lua_getmetatable(L, index)) {
        lua_pushliteral(L, "__bases");
        lua_rawget(L, -2);
        const BaseLink* link = nullptr;
        if (lua_istable(L, -1)) {
            lua_pushlightuserdata(L, const_cast<void*>(classKey));
            lua_rawget(L, -2);
            link = static_cast<const BaseLink*>(lua_touserdata(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        if (link != nullptr) {
            auto* found = static_cast<ObjectBox*>(lua_touserdata(L, index));
            if (box) *box = found;
            // The cast goes through the static types because a base may lie at a different address
            // within the object. A null object skips it and stays null.
            return found->object ? link->cast(found->object) : nullptr;
        }
    }
    ObjectBox* found = CheckObject(L, index, classKey);
    if (box) *box = found;
    return found->object;
}

// Ownership passes to the userdata, which becomes upvalue 1 of the returned closure. When the
// closure is collected the userdata goes with it, and CallableGc deletes the callable. The
// metatable is made on first use and shared by later callables.
void PushCallable(lua_State* L, std::unique_ptr<CallableBase> callable) {
    EnsureStack(L, 3);
    void* memory = lua_newuserdata(L, sizeof(CallableBase*));
    *static_cast<CallableBase**>(memory) = callable.release();
    lua_pushlightuserdata(L, const_cast<char*>(&kCallableMetaKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, CallableGc);
        lua_setfield(L, -2, "__gc");
        lua_pushlightuserdata(L, const_cast<char*>(&kCallableMetaKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_setmetatable(L, -2);
    lua_pushcclosure(L, Trampoline, 1);
}

int RunGuarded(lua_State* L, int (*f)(lua_State*), int* argIndex) {
    // The message is kept in plain malloc'd memory: nothing here has a destructor when the
    // caller raises the Lua error.
    char* message = nullptr;
    // ArgumentError is caught before std::exception, from which it derives; otherwise the argument
    // index would be lost. The message is pushed after the handlers have ended, so a Lua memory
    // error there cannot jump over a live exception object.
    try {
        return f(L);
    } catch (const ArgumentError& e) {
        *argIndex = e.index;
        message = strdup(e.what());
    } catch (const std::exception& e) {
        message = strdup(e.what());
    } catch (...) {
        message = strdup("unknown C++ exception");
    }
    // A null message means strdup itself failed, so a fixed text is used. lua_pushstring makes its
    // own copy, which allows the free right after it.
    if (message) {
        lua_pushstring(L, message);
        std::free(message);
    } else {
        lua_pushliteral(L, "not enough memory");
    }
    return -1;
}

// Neither call returns. An index of 0 marks an ordinary error, raised with the message as it
// stands. For a call written obj:M(x), luaL_argerror leaves the object out of the count, so index
// 2 is reported as argument 1.
int RaisePending(lua_State* L, int argIndex) {
    if (argIndex > 0) return luaL_argerror(L, argIndex, lua_tostring(L, -1));
    return lua_error(L);
}

}  // namespace impl

// ---------------------------------------------------------------------------------------------

Binding::Binding(lua_State* L) : L_(L), baseTop_(lua_gettop(L)) {}

Binding::~Binding() { lua_settop(L_, baseTop_); }

Binding::Level& Binding::Current() {
    if (levels_.empty()) throw std::logic_error("Binding: no module or class is open");
    return levels_.back();
}

// Leaves the level's tables in consecutive slots, which the Level fields record as absolute
// indices. Starting from an empty stack, a module takes slots 1 to 4 (table, constants, getters,
// setters) and a class inside it takes 5 to 11, with methods at 9 and the object getters and
// setters at 10 and 11. Code that runs while a level is open must leave these slots in place.
void Binding::OpenLevel(const char* name, const void* classKey) {
    EnsureStack(L_, 12);
    const int parent = levels_.empty() ? LUA_GLOBALSINDEX : levels_.back().table;
    Level level{};
    level.isClass = classKey != nullptr;

    lua_pushstring(L_, name);
    lua_rawget(L_, parent);
    // Anything under this name that is not a table is replaced by a new one.
    if (!lua_istable(L_, -1)) {
        lua_pop(L_, 1);
        lua_newtable(L_);
        lua_pushstring(L_, name);
        lua_pushvalue(L_, -2);
        lua_rawset(L_, parent);
    }
    level.table = lua_gettop(L_);

    // Constants, getters and setters of the table live in its metatable, so reopening finds them.
    bool reused = false;
    if (lua_getmetatable(L_, level.table)) {
        lua_getfield(L_, -1, "__constants");
        lua_getfield(L_, -2, "__getters");
        lua_getfield(L_, -3, "__setters");
        // All three tables must be present. A metatable lacking any of them is not one of ours and
        // gets replaced below.
        reused = lua_istable(L_, -1) && lua_istable(L_, -2) && lua_istable(L_, -3);
        if (reused) lua_remove(L_, -4);
        else lua_pop(L_, 4);
    }
    if (!reused) {
        lua_newtable(L_);
        lua_newtable(L_);
        lua_newtable(L_);
        const int first = lua_gettop(L_) - 2;
        lua_createtable(L_, 0, 5);
        // The closures hold the same tables that stay on the stack, so entries added later are
        // visible to scripts without rebuilding the metatable.
        PushClosure(L_, ModuleIndex, first, 2);
        lua_setfield(L_, -2, "__index");
        PushClosure(L_, ModuleNewIndex, first, 3);
        lua_setfield(L_, -2, "__newindex");
        lua_pushvalue(L_, first);
        lua_setfield(L_, -2, "__constants");
        lua_pushvalue(L_, first + 1);
        lua_setfield(L_, -2, "__getters");
        lua_pushvalue(L_, first + 2);
        lua_setfield(L_, -2, "__setters");
        lua_setmetatable(L_, level.table);
    }
    level.constants = level.table + 1;
    level.getters = level.table + 2;
    level.setters = level.table + 3;

    if (level.isClass) {
        // The object metatable is found by type and not by name, so opening the same T under a
        // second name extends the same methods and properties, and __name takes the latest name.
        lua_pushlightuserdata(L_, const_cast<void*>(classKey));
        lua_rawget(L_, LUA_REGISTRYINDEX);
        if (lua_istable(L_, -1)) {
            lua_getfield(L_, -1, "__methods");
            lua_getfield(L_, -2, "__getters");
            lua_getfield(L_, -3, "__setters");
        } else {
            lua_pop(L_, 1);
            lua_createtable(L_, 0, 10);
            lua_newtable(L_);
            lua_newtable(L_);
            lua_newtable(L_);
            const int meta = lua_gettop(L_) - 3;
            PushClosure(L_, ObjectIndex, meta + 1, 2);
            lua_setfield(L_, meta, "__index");
            PushClosure(L_, ObjectNewIndex, meta + 1, 3);
            lua_setfield(L_, meta, "__newindex");
            lua_pushcfunction(L_, ObjectGc);
            lua_setfield(L_, meta, "__gc");
            lua_pushcfunction(L_, ObjectToString);
            lua_setfield(L_, meta, "__tostring");
            lua_pushcfunction(L_, ObjectEq);
            lua_setfield(L_, meta, "__eq");
            lua_pushvalue(L_, meta + 1);
            lua_setfield(L_, meta, "__methods");
            lua_pushvalue(L_, meta + 2);
            lua_setfield(L_, meta, "__getters");
            lua_pushvalue(L_, meta + 3);
            lua_setfield(L_, meta, "__setters");
            lua_pushlightuserdata(L_, const_cast<void*>(classKey));
            lua_pushvalue(L_, meta);
            lua_rawset(L_, LUA_REGISTRYINDEX);
        }
        const int meta = lua_gettop(L_) - 3;
        lua_pushstring(L_, name);
        lua_setfield(L_, meta, "__name");
        // The metatable sits at table + 4 with its three tables above it. Removing it moves them
        // down by one, to the slots recorded next.
        lua_remove(L_, meta);
        level.methods = level.table + 4;
        level.objectGetters = level.table + 5;
        level.objectSetters = level.table + 6;
    }
    levels_.push_back(level);
}

void Binding::CloseLevel(bool isClass) {
    Level& level = Current();
    if (level.isClass != isClass)
        throw std::logic_error(isClass ? "Binding: endClass without beginClass" : "Binding: endModule without beginModule");
    // Drops the level's tables and whatever lies above them. For a class whose table is at slot 5
    // this leaves slots 1 to 4, those of the enclosing module.
    lua_settop(L_, level.table - 1);
    levels_.pop_back();
}

Binding& Binding::beginModule(const char* name) {
    OpenLevel(name, nullptr);
    return *this;
}

Binding& Binding::endModule() {
    CloseLevel(false);
    return *this;
}

Binding& Binding::addCFunction(const char* name, lua_CFunction f) {
    impl::PushCallable(L_, std::make_unique<impl::RawCallable>(f));
    AddFunctionFromStack(name);
    return *this;
}

void Binding::AddConstantFromStack(const char* name) {
    // With no level open there is no metatable to guard the value, so it becomes an ordinary
    // global that scripts can overwrite.
    if (levels_.empty()) {
        lua_pushstring(L_, name);
        lua_insert(L_, -2);
        lua_rawset(L_, LUA_GLOBALSINDEX);
        return;
    }
    const Level& level = Current();
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    lua_rawset(L_, level.constants);
    lua_pushstring(L_, name);
    lua_pushnil(L_);
    lua_rawset(L_, level.table);   // a raw field would hide the read-only value
}

// Functions are stored as raw fields, so a lookup finds them without __index and scripts can
// replace them.
void Binding::AddFunctionFromStack(const char* name) {
    const int table = levels_.empty() ? LUA_GLOBALSINDEX : Current().table;
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    lua_rawset(L_, table);
}

// Expects the getter with the setter, or nil, on top of it. Storing a nil setter also removes one
// left by an earlier registration of the same name.
void Binding::AddPropertyFromStack(const char* name) {
    if (levels_.empty()) {
        lua_pop(L_, 2);
        throw std::logic_error("Binding: properties belong to a module or class");
    }
    const Level& level = Current();
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    lua_rawset(L_, level.setters);
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    lua_rawset(L_, level.getters);
    lua_pushstring(L_, name);
    lua_pushnil(L_);
    // Clears any raw field of that name, which would otherwise be found before the getter.
    lua_rawset(L_, level.table);
}

void Binding::AddMethodFromStack(const char* name) {
    const Level& level = Current();
    if (!level.isClass) {
        lua_pop(L_, 1);
        throw std::logic_error("Binding: methods belong to a class");
    }
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    lua_rawset(L_, level.methods);
}

// Copies the entries the base has at this moment, so members added to it later do not appear here.
// Anything already present is kept, which means that of two bases with the same method name the
// one added first wins.
void Binding::AddBase(const void* classKey, const void* baseKey, const impl::BaseLink* link) {
    const Level& level = Current();
    if (!level.isClass) throw std::logic_error("Binding: a base belongs to a class");
    EnsureStack(L_, 6);
    lua_pushlightuserdata(L_, const_cast<void*>(baseKey));
    lua_rawget(L_, LUA_REGISTRYINDEX);
    if (!lua_istable(L_, -1)) {
        lua_pop(L_, 1);
        throw std::logic_error("Binding: the base class is not registered");
    }
    const int base = lua_gettop(L_);
    const struct {
        const char* field;
        int into;
    } inherited[] = {{"__methods", level.methods}, {"__getters", level.objectGetters}, {"__setters", level.objectSetters}};
    for (const auto& part : inherited) {
        lua_getfield(L_, base, part.field);
        if (lua_istable(L_, -1)) {
            lua_pushnil(L_);
            while (lua_next(L_, -2) != 0) {
                lua_pushvalue(L_, -2);
                lua_rawget(L_, part.into);
                const bool own = !lua_isnil(L_, -1);
                lua_pop(L_, 1);
                if (!own) {
                    // Stores the entry under a copy of the key, because lua_next needs the
                    // original key left on the stack to find the next entry. The table being
                    // walked is not modified.
                    lua_pushvalue(L_, -2);
                    lua_insert(L_, -2);
                    lua_rawset(L_, part.into);
                } else {
                    lua_pop(L_, 1);
                }
            }
        }
        lua_pop(L_, 1);
    }
    lua_pop(L_, 1);
    lua_pushlightuserdata(L_, const_cast<void*>(classKey));
    lua_rawget(L_, LUA_REGISTRYINDEX);
    lua_pushliteral(L_, "__bases");
    lua_rawget(L_, -2);
    if (!lua_istable(L_, -1)) {
        lua_pop(L_, 1);
        lua_newtable(L_);
        lua_pushliteral(L_, "__bases");
        lua_pushvalue(L_, -2);
        lua_rawset(L_, -4);
    }
    lua_pushlightuserdata(L_, const_cast<void*>(baseKey));
    // Stored as a bare pointer, so the link must outlive the state; BaseLinkOf provides it as a
    // function-local static.
    lua_pushlightuserdata(L_, const_cast<impl::BaseLink*>(link));
    lua_rawset(L_, -3);
    lua_pop(L_, 2);
}

void Binding::AddObjectPropertyFromStack(const char* name) {
    const Level& level = Current();
    if (!level.isClass) {
        lua_pop(L_, 2);
        throw std::logic_error("Binding: object properties belong to a class");
    }
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    // A nil setter leaves no entry, and ObjectNewIndex then finds the getter and reports the
    // property as read-only.
    lua_rawset(L_, level.objectSetters);
    lua_pushstring(L_, name);
    lua_insert(L_, -2);
    lua_rawset(L_, level.objectGetters);
}

// Sets __call in the metatable made by OpenLevel, so the class has to be bound first. Lua passes
// the class table as argument 1, and the script's arguments start at 2. The function is installed
// without a trampoline, so it must not let a C++ exception escape; Guarded provides such a
// wrapper.
void SetClassCall(lua_State* L, const char* module, const char* className, lua_CFunction call) {
    // Counts the values to pop at the end: 2 when the module table was found and the class looked
    // up in it, otherwise 1.
    int pushed = 1;
    if (module) {
        lua_getglobal(L, module);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, className);
            ++pushed;
        }
    } else {
        lua_getglobal(L, className);
    }
    if (lua_istable(L, -1) && lua_getmetatable(L, -1)) {
        lua_pushcfunction(L, call);
        lua_setfield(L, -2, "__call");
        lua_pop(L, 1);
    }
    lua_pop(L, pushed);
}

}  // namespace kiv::lua
