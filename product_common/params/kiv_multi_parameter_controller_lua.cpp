/*
 * Gives product scripts 1-based access to a parameter controller and carries parameter changes
 * back to functions in the global table callbacks. RegisterMultiParameterControllerLibrary
 * registers the classes on the first call for a state, then hands the controller to the scripts'
 * init callback. From there a script can define parameters with SetParameterInfo, attach a
 * listener with SetListener, or get a second controller over the same storages with Duplicate. A
 * change travels from the controller to LuaParameterListener::ParameterChanged, which enters Lua
 * through a protected call.
 */
#include "product_common/params/kiv_multi_parameter_controller_lua.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/formatters/kiv_value_formatters_lua.h"

namespace {

const char kMarker[] = "__kiv_multi_parameter_controller_initialized";

// Carries the arguments through lua_cpcall, which passes its function a single light userdata. It
// lives on the stack of ParameterChanged and points into the listener's name, so it is valid just
// for that call.
struct CallbackCall {
    const char* name;
    lua_Number number;
    lua_Number value;
};

// Runs inside lua_cpcall: no C++ object with a destructor lives here.
int CallCallback(lua_State* L) {
    const auto* call = static_cast<const CallbackCall*>(lua_touserdata(L, 1));
    lua_getglobal(L, "callbacks");
    // Leaving early needs no clean-up, since lua_cpcall drops whatever its function leaves on the
    // stack.
    if (!lua_istable(L, -1)) return 0;
    lua_getfield(L, -1, call->name);
    if (!lua_isfunction(L, -1)) return 0;
    lua_pushnumber(L, call->number);
    lua_pushnumber(L, call->value);
    lua_call(L, 2, 0);
    return 0;
}

// Argument 1: the controller object.
int CallInitCallback(lua_State* L) {
    // Nothing is checked here: a missing table or function raises a Lua error, which the protected
    // call in RegisterMultiParameterControllerLibrary reports.
    lua_getglobal(L, "callbacks");
    lua_getfield(L, -1, "initMultiParameterController");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 0;
}

bool IsMarked(lua_State* L) {
    lua_pushstring(L, kMarker);
    // Raw access keeps a metamethod on the globals table, such as one that rejects undefined
    // names, from running for this probe.
    lua_rawget(L, LUA_GLOBALSINDEX);
    const bool marked = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return marked;
}

// Parameter number (1-based) to index; anything below 1 is out of every range.
size_t IndexOf(double number) {
    // Written as a negation so that NaN is turned away too. 1 gives index 0, 2.7 gives 1, and 0.5
    // gives the largest size_t.
    if (!(number >= 1.0)) return std::numeric_limits<size_t>::max();
    // A double too large for the integer type has no defined conversion, so huge numbers stop
    // before the cast.
    if (number >= 9.0e15) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(number - 1.0);
}

// --- Reading the info table of SetParameterInfo ------------------------------------------------

class InfoTable {
public:
    // The index has to be absolute, like the 3 in SetParameterInfo: Push puts the key on the stack
    // before it reads the table, which would shift a negative index. The readers pop what they
    // pushed before they throw, so the stack stays level.
    InfoTable(lua_State* L, int index) : L_(L), index_(index) {
        if (!lua_istable(L, index))
            throw kiv::lua::ArgumentError(index, std::string("table expected, got ") + luaL_typename(L, index));
    }

    std::optional<double> Number(const char* key) const {
        Push(key);
        std::optional<double> result;
        // The exact type test, unlike lua_isnumber, refuses numeric strings such as "5". Nil is no
        // error: it leaves the default to the caller.
        if (lua_type(L_, -1) == LUA_TNUMBER) result = lua_tonumber(L_, -1);
        const bool bad = !result && !lua_isnil(L_, -1);
        lua_pop(L_, 1);
        if (bad) Fail(key, "a number");
        return result;
    }

    std::optional<std::string> String(const char* key) const {
        Push(key);
        std::optional<std::string> result;
        if (lua_type(L_, -1) == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(L_, -1, &n);
            // Copied before the pop, because Lua guarantees the pointer just while the string is
            // on the stack.
            result = std::string(s, n);
        }
        const bool bad = !result && !lua_isnil(L_, -1);
        lua_pop(L_, 1);
        if (bad) Fail(key, "a string");
        return result;
    }

    bool Flag(const char* key) const {
        Push(key);
        // Lua's own truth rule: an absent entry is false, but the number 0 is true.
        const bool result = lua_toboolean(L_, -1) != 0;
        lua_pop(L_, 1);
        return result;
    }

    // Length of a table entry; nullopt when the entry is nil.
    std::optional<size_t> TableLength(const char* key) const {
        Push(key);
        std::optional<size_t> result;
        if (lua_istable(L_, -1)) result = lua_objlen(L_, -1);
        const bool bad = !result && !lua_isnil(L_, -1);
        lua_pop(L_, 1);
        if (bad) Fail(key, "a table");
        return result;
    }

    std::vector<std::string> Strings(const char* key) const {
        std::vector<std::string> result;
        Push(key);
        if (lua_isnil(L_, -1)) {
            lua_pop(L_, 1);
            return result;
        }
        if (!lua_istable(L_, -1)) {
            lua_pop(L_, 1);
            Fail(key, "a table of strings");
        }
        const size_t n = lua_objlen(L_, -1);
        for (size_t i = 1; i <= n; ++i) {
            lua_rawgeti(L_, -1, static_cast<int>(i));
            if (lua_type(L_, -1) != LUA_TSTRING && lua_type(L_, -1) != LUA_TNUMBER) {
                // Two values are on the stack here, the entry and the table.
                lua_pop(L_, 2);
                Fail(key, "a table of strings");
            }
            size_t length = 0;
            // Numbers are accepted as text. The conversion changes the copy on the stack, so the
            // script's table keeps its number.
            const char* s = lua_tolstring(L_, -1, &length);
            result.emplace_back(s, length);
            lua_pop(L_, 1);
        }
        lua_pop(L_, 1);
        return result;
    }

private:
    void Push(const char* key) const {
        lua_pushstring(L_, key);
        lua_rawget(L_, index_);
    }
    [[noreturn]] void Fail(const char* key, const char* expected) const {
        throw std::runtime_error(std::string("SetParameterInfo: '") + key + "' must be " + expected);
    }

    lua_State* L_;
    int index_;
};

// The fields are read and checked before the storage is touched, so a bad entry throws and leaves
// the record as it was. Just the first storage can be defined from here; SetRecord ignores a
// number beyond its end.
void SetParameterInfo(KivMultiParameterController* controller, double number, lua_State* L) {
    const InfoTable info(L, 3);
    const std::optional<std::string> name = info.String("name");
    if (!name) throw std::runtime_error("SetParameterInfo: 'name' must be a string");
    const std::optional<size_t> steps = info.TableLength("index");
    // An index table makes the parameter stepped and moves the default bottom from 0 to 1.
    const double min = info.Number("min").value_or(steps ? 1.0 : 0.0);
    const double max = info.Number("max").value_or(min + (steps ? static_cast<double>(*steps) : 1.0));
    // Passed on as the record's default value, which a record without steps places at normalized
    // 0.5. Left out, it is the centre, 5 for 0 to 10, and the range stays linear.
    const double mid = info.Number("mid").value_or((min + max) / 2.0);
    const bool canAutomate = info.Flag("canAutomate");
    const bool reversed = info.Flag("isReversed");
    const std::optional<std::string> formatter = info.String("formatter");
    const double factor = info.Number("formatterFactor").value_or(1.0);
    const std::vector<std::string> names = info.Strings("formatterIndex");

    MultiParameterStorage* storage = controller->GetFirstStorage();
    if (!storage) return;
    storage->SetRecord(IndexOf(number), name->c_str(), static_cast<float>(min), static_cast<float>(max),
                       static_cast<float>(mid), steps.has_value(), canAutomate, reversed,
                       formatter ? formatter->c_str() : nullptr, static_cast<float>(factor), names);
}

std::shared_ptr<LuaParameterListener> SetListener(KivMultiParameterController* controller, std::string name,
                                                  lua_State* L) {
    if (controller->GetListener()) {
        std::fprintf(stderr, "%s:%d - parameter controller already had a listener.\n",
                     "../product_common/kiv_multi_parameter_controller_lua", 128);
        controller->SetListener(nullptr);
    }
    auto listener = std::make_shared<LuaParameterListener>(L, std::move(name));
    // The controller gets a bare pointer; the shared_ptr returned to the script owns the listener.
    // In Duplicate the controller owns it instead.
    controller->SetListener(listener.get());
    return listener;
}

std::shared_ptr<KivMultiParameterController> Duplicate(KivMultiParameterController* controller, std::string name,
                                                       lua_State* L) {
    // The copy has its own caches but holds bare pointers to the same storages, so they must
    // outlive it. It is made to notify the host whatever the original does.
    auto copy = std::make_shared<KivMultiParameterController>(controller->GetFirstStorage(),
                                                              controller->GetSecondStorage(), true);
    copy->AdoptListener(std::make_unique<LuaParameterListener>(L, std::move(name)));
    return copy;
}

void RegisterClasses(lua_State* L) {
    using C = KivMultiParameterController;
    // LuaParameterListener gets no methods; its registration lets a script hold the object that
    // SetListener returns.
    kiv::lua::Binding(L)
        .beginClass<LuaParameterListener>("LuaParameterListener")
        .endClass()
        .beginClass<C>("KivMultiParameterController")
        .addMethod("BeginParameterChange", [](C* c, double number) { c->BeginParameterChange(IndexOf(number)); })
        .addMethod("EndParameterChange", [](C* c, double number) { c->EndParameterChange(IndexOf(number)); })
        .addMethod("SetParameter",
                   [](C* c, double number, double value) { c->SetParameter(IndexOf(number), static_cast<float>(value)); })
        .addMethod("GetParameter",
                   [](C* c, double number) { return static_cast<double>(c->GetParameter(IndexOf(number))); })
        .addMethod("SyncParameters", [](C* c) { c->SyncParameters(); })
        .addMethod("MaxNameLength",
                   [](C* c) { return static_cast<double>(c->GetFirstStorage() ? c->GetFirstStorage()->GetMaxNameLength() : 0); })
        .addMethod("MaxValueLength",
                   [](C* c) { return static_cast<double>(c->GetFirstStorage() ? c->GetFirstStorage()->GetMaxValueLength() : 0); })
        .addMethod("SetParameterInfo", SetParameterInfo)
        .addMethod("NotifyParameterInfoChanged", [](C* c) {
            // SetRecord does not tell the host, so a script can redefine several parameters and
            // refresh the display once.
            if (c->GetFirstStorage()) c->GetFirstStorage()->UpdateHostDisplay();
        })
        .addMethod("SetListener", SetListener)
        .addMethod("Duplicate", Duplicate)
        .endClass();
}

}  // namespace

// A script may call from a coroutine, which can be collected while the listener lives on. The main
// thread lasts as long as the state.
LuaParameterListener::LuaParameterListener(lua_State* L, std::string callbackName)
    : L_(kiv::lua::MainThread(L)), lock_(LuaGetLock(L)), name_(std::move(callbackName)) {}

void LuaParameterListener::ParameterChanged(size_t index, float plainValue) {
    if (KivIsRealtimeThread() || !L_) return;
    kiv::ScopedLock hold(lock_);
    CallbackCall call{name_.c_str(), static_cast<lua_Number>(index) + 1.0, plainValue};
    if (lua_cpcall(L_, CallCallback, &call) != 0) lua_pop(L_, 1);   // the error message
}

void RegisterMultiParameterControllerLibrary(lua_State* L, KivMultiParameterController* controller) {
    if (!L) return;
    const int top = lua_gettop(L);
    try {
        // Registration happens once per state, but the init callback below is called each time, so
        // a further controller reaches the scripts too.
        if (!IsMarked(L)) {
            kiv::InitValueFormattersLua(L);
            RegisterClasses(L);
            // Marked after registration: an exception on the way leaves the state unmarked, and
            // the next call tries again.
            lua_pushstring(L, kMarker);
            lua_pushboolean(L, 1);
            lua_rawset(L, LUA_GLOBALSINDEX);
        }
        lua_pushcfunction(L, CallInitCallback);
        kiv::lua::Stack<KivMultiParameterController*>::Push(L, controller);
        std::string error;
        if (!kiv::lua::PCallWithTraceback(L, 1, 0, &error)) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        lua_settop(L, top);
        // Scripts that cannot run have no callbacks to call: their reason was said already.
        if (!LuaScriptsError(L).empty()) return;
        std::fprintf(stderr, "Caught exception calling Lua from "
                     "KivMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(): %s\n",
                     e.what());
    }
    lua_settop(L, top);
}
