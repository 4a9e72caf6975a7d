// Small binding layer between C++ and Lua 5.1: modules, classes, registry references and
// protected calls.
//
// Lua 5.1 raises errors with longjmp, so two rules hold for everything bound here:
// - a C++ exception never crosses a Lua C frame: every bound callable runs behind a trampoline
//   that catches it and raises a Lua error once no C++ object of the call is alive any more;
// - argument conversion throws ArgumentError instead of raising, so the callable's locals are
//   destroyed before the standard argument error is raised.
// Every operation here expects the caller to hold the state's lock.
#pragma once

#include <lua.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kiv::lua {

// A wrong argument; becomes "bad argument #index to 'name' (message)".
class ArgumentError : public std::runtime_error {
public:
    ArgumentError(int index, const std::string& message) : std::runtime_error(message), index(index) {}
    int index;
};

// The main thread of the state that L belongs to (references must not live in a coroutine).
// It is recorded the first time this is called on the main thread; NewLuaState does that.
lua_State* MainThread(lua_State* L);

// Message handler for protected calls: appends a traceback to string messages.
int TracebackHandler(lua_State* L);

// Calls the function below nargs arguments in protected mode with TracebackHandler. On success
// nresults values are left; on failure nothing of the call is left and *error (when given) gets
// the message with its traceback.
bool PCallWithTraceback(lua_State* L, int nargs, int nresults, std::string* error);

// Text of the value at index for messages: the string itself, or a description of its type.
std::string ErrorText(lua_State* L, int index);

// A value held in the registry. Copies hold their own reference; the last one releases it.
// Create, copy and destroy it under the state's lock, and never let it outlive the state.
class LuaRef {
public:
    LuaRef() = default;
    LuaRef(lua_State* L, int index);   // references the value at index (none and nil give nil)
    LuaRef(const LuaRef& other);
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(const LuaRef& other);
    LuaRef& operator=(LuaRef&& other) noexcept;
    ~LuaRef();

    static LuaRef Global(lua_State* L, const char* name);   // raw lookup in the global table

    lua_State* State() const { return L_; }
    bool IsNil() const { return ref_ == LUA_NOREF || ref_ == LUA_REFNIL; }
    int Type() const;           // LUA_TNIL for an empty reference
    bool IsFunction() const { return Type() == LUA_TFUNCTION; }
    void Push() const;          // onto its own state; a default-made reference has none and pushes nothing
    void Push(lua_State* L) const;
    void Reset();

    // Calls the value with the arguments in protected mode (traceback handler), dropping results.
    template <class... A>
    bool Call(std::string* error, const A&... args) const;

private:
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

// A callable returning Pushed has pushed that many results itself.
struct Pushed {
    int count;
};

namespace impl {

[[noreturn]] void ThrowTypeError(lua_State* L, int index, const char* expected);

template <class T>
T ClampToInteger(lua_Number n) {
    if (n != n) return 0;
    if (n <= static_cast<lua_Number>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (n >= static_cast<lua_Number>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(n);
}

// Objects of bound classes live in Lua as a box holding the pointer and, for shared objects,
// the owning pointer.
struct ObjectBox {
    void* object;
    std::shared_ptr<void> owner;
};

void PushObject(lua_State* L, void* object, std::shared_ptr<void> owner, const void* classKey);
ObjectBox* CheckObject(lua_State* L, int index, const void* classKey);   // throws ArgumentError

// How an object of a derived class becomes a pointer to one of its bases (ClassBinding::addBase).
struct BaseLink {
    void* (*cast)(void* derived);
};
template <class D, class B>
const BaseLink* BaseLinkOf() {
    static const BaseLink link{[](void* p) -> void* { return static_cast<B*>(static_cast<D*>(p)); }};
    return &link;
}

// The object at index as a pointer to the class of classKey: an object of that class, or of a
// class registered as deriving from it (the pointer is adjusted). *box, when given, gets the box.
// Throws ArgumentError.
void* CheckObjectAs(lua_State* L, int index, const void* classKey, ObjectBox** box = nullptr);

template <class T>
const void* ClassKey() {
    static const char key = 0;
    return &key;
}

// Type-erased callable behind a trampoline closure.
class CallableBase {
public:
    virtual ~CallableBase() = default;
    virtual int Invoke(lua_State* L) = 0;
};
void PushCallable(lua_State* L, std::unique_ptr<CallableBase> callable);

}  // namespace impl

/** Makes calling the class table `className` (in the global table `module`, or a global itself
 *  when `module` is null) run `call`, as a constructor; does nothing when either is missing. */
void SetClassCall(lua_State* L, const char* module, const char* className, lua_CFunction call);

// Conversion between C++ values and the Lua stack. Get throws ArgumentError; Push may throw
// (e.g. an object of a class not registered in this state). Slots: stack slots an argument uses.
template <class T, class Enable = void>
struct Stack;

template <>
struct Stack<bool> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static T Get(lua_State* L, int i) {
        if (!lua_isnumber(L, i)) impl::ThrowTypeError(L, i, "number");
        return impl::ClampToInteger<T>(lua_tonumber(L, i));
    }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static T Get(lua_State* L, int i) {
        if (!lua_isnumber(L, i)) impl::ThrowTypeError(L, i, "number");
        return static_cast<T>(lua_tonumber(L, i));
    }
};

template <>
struct Stack<std::string> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
    static std::string Get(lua_State* L, int i) {
        if (!lua_isstring(L, i)) impl::ThrowTypeError(L, i, "string");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    }
};

template <>
struct Stack<const char*> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const char* v) {
        if (v) lua_pushstring(L, v);
        else lua_pushnil(L);
    }
    // Valid while the argument stays on the stack.
    static const char* Get(lua_State* L, int i) {
        if (!lua_isstring(L, i)) impl::ThrowTypeError(L, i, "string");
        return lua_tostring(L, i);
    }
};

template <>
struct Stack<lua_State*> {
    static constexpr int kSlots = 0;   // the calling state, not an argument
    static lua_State* Get(lua_State* L, int) { return L; }
};

template <>
struct Stack<LuaRef> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const LuaRef& v) { v.Push(L); }
    static LuaRef Get(lua_State* L, int i) { return LuaRef(L, i); }
};

template <>
struct Stack<lua_CFunction> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, lua_CFunction f) {
        if (f) lua_pushcfunction(L, f);
        else lua_pushnil(L);
    }
};

template <class T>
struct Stack<std::optional<T>> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v) Stack<T>::Push(L, *v);
        else lua_pushnil(L);
    }
    static std::optional<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return Stack<T>::Get(L, i);
    }
};

// Arrays: index 1 upwards.
template <class T>
struct Stack<std::vector<T>> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        int n = 0;
        for (const T& item : v) {
            Stack<T>::Push(L, item);
            lua_rawseti(L, -2, ++n);
        }
    }
    static std::vector<T> Get(lua_State* L, int i) {
        if (!lua_istable(L, i)) impl::ThrowTypeError(L, i, "table");
        if (i < 0 && i > LUA_REGISTRYINDEX) i = lua_gettop(L) + i + 1;
        std::vector<T> out;
        const int n = static_cast<int>(lua_objlen(L, i));
        out.reserve(n);
        for (int k = 1; k <= n; ++k) {
            lua_rawgeti(L, i, k);
            try {
                out.push_back(Stack<T>::Get(L, -1));
            } catch (const ArgumentError& e) {
                lua_pop(L, 1);
                throw ArgumentError(i, std::string("bad element in table (") + e.what() + ")");
            }
            lua_pop(L, 1);
        }
        return out;
    }
};

// Objects of registered classes; a null pointer is nil.
template <class T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T>>> {
    using Plain = std::remove_cv_t<T>;
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, T* p) {
        if (!p) {
            lua_pushnil(L);
            return;
        }
        impl::PushObject(L, const_cast<Plain*>(p), nullptr, impl::ClassKey<Plain>());
    }
    static T* Get(lua_State* L, int i) { return static_cast<T*>(impl::CheckObjectAs(L, i, impl::ClassKey<Plain>())); }
};

// Objects shared between Lua and C++: Lua keeps them alive while it holds them.
template <class T>
struct Stack<std::shared_ptr<T>> {
    static constexpr int kSlots = 1;
    static void Push(lua_State* L, const std::shared_ptr<T>& p) {
        if (!p) {
            lua_pushnil(L);
            return;
        }
        using Plain = std::remove_cv_t<T>;
        impl::PushObject(L, const_cast<Plain*>(p.get()), std::const_pointer_cast<Plain>(p),
                         impl::ClassKey<Plain>());
    }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        impl::ObjectBox* box = nullptr;
        void* object = impl::CheckObjectAs(L, i, impl::ClassKey<std::remove_cv_t<T>>(), &box);
        if (!box->owner) throw ArgumentError(i, "object is not shared");
        return std::shared_ptr<T>(box->owner, static_cast<T*>(object));
    }
};

namespace impl {

template <class R>
struct Results {
    static constexpr int kCount = 1;
    template <class V>
    static int Push(lua_State* L, V&& v) {
        Stack<std::decay_t<R>>::Push(L, std::forward<V>(v));
        return 1;
    }
};

template <class... T>
struct Results<std::tuple<T...>> {
    static int Push(lua_State* L, const std::tuple<T...>& v) {
        std::apply([L](const auto&... item) { (Stack<std::decay_t<decltype(item)>>::Push(L, item), ...); }, v);
        return static_cast<int>(sizeof...(T));
    }
};

template <>
struct Results<Pushed> {
    static int Push(lua_State*, Pushed p) { return p.count; }
};

template <class T>
struct FunctionTraits : FunctionTraits<decltype(&T::operator())> {};
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (*)(A...)> {};

// Member function pointer as a callable whose first argument is the object.
template <class T, class M>
struct MemberCaller;
template <class T, class C, class R, class... A>
struct MemberCaller<T, R (C::*)(A...)> {
    R (C::*method)(A...);
    R operator()(T* self, A... args) const { return (self->*method)(std::forward<A>(args)...); }
};
template <class T, class C, class R, class... A>
struct MemberCaller<T, R (C::*)(A...) const> {
    R (C::*method)(A...) const;
    R operator()(T* self, A... args) const { return (self->*method)(std::forward<A>(args)...); }
};
template <class T, class C, class R, class... A>
struct MemberCaller<T, R (C::*)(A...) noexcept> : MemberCaller<T, R (C::*)(A...)> {
    MemberCaller(R (C::*m)(A...) noexcept) : MemberCaller<T, R (C::*)(A...)>{m} {}
};
template <class T, class C, class R, class... A>
struct MemberCaller<T, R (C::*)(A...) const noexcept> : MemberCaller<T, R (C::*)(A...) const> {
    MemberCaller(R (C::*m)(A...) const noexcept) : MemberCaller<T, R (C::*)(A...) const>{m} {}
};

template <class T, class F>
auto AdaptForClass(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) return MemberCaller<T, F>{f};
    else return f;
}

template <class T>
struct Tag {
    using type = T;
};

template <class Tuple, std::size_t... I>
Tuple ReadArguments(lua_State* L, int first, std::index_sequence<I...>) {
    int next = first;
    auto read = [L, &next](auto tag) {
        using A = typename decltype(tag)::type;
        const int index = next;
        next += Stack<A>::kSlots;
        return Stack<A>::Get(L, index);
    };
    (void)read;
    // Braced initialisation reads the arguments left to right.
    return Tuple{read(Tag<std::tuple_element_t<I, Tuple>>{})...};
}

template <class F>
class Callable final : public CallableBase {
public:
    explicit Callable(F f) : f_(std::move(f)) {}
    int Invoke(lua_State* L) override {
        using Traits = FunctionTraits<F>;
        using Args = typename Traits::Args;
        using R = typename Traits::Result;
        Args args = ReadArguments<Args>(L, 1, std::make_index_sequence<std::tuple_size_v<Args>>{});
        if constexpr (std::is_void_v<R>) {
            std::apply(f_, args);
            return 0;
        } else {
            return Results<std::decay_t<R>>::Push(L, std::apply(f_, args));
        }
    }

private:
    F f_;
};

class RawCallable final : public CallableBase {
public:
    explicit RawCallable(lua_CFunction f) : f_(f) {}
    int Invoke(lua_State* L) override { return f_(L); }

private:
    lua_CFunction f_;
};

// Runs f(L) and turns a C++ exception into a pending Lua error: returns -1 with the message
// pushed (and *argIndex set for argument errors).
int RunGuarded(lua_State* L, int (*f)(lua_State*), int* argIndex);
int RaisePending(lua_State* L, int argIndex);

}  // namespace impl

// A lua_CFunction that runs F behind the exception boundary. F must do its luaL_check* calls
// before it creates C++ objects with destructors.
template <lua_CFunction F>
int Guarded(lua_State* L) {
    int argIndex = 0;
    const int n = impl::RunGuarded(L, F, &argIndex);
    if (n >= 0) return n;
    return impl::RaisePending(L, argIndex);
}

// Pushes a C++ callable as a Lua function (arguments and results converted with Stack).
template <class F>
void PushFunction(lua_State* L, F f) {
    impl::PushCallable(L, std::make_unique<impl::Callable<F>>(std::move(f)));
}

template <class T>
class ClassBinding;

// Builder of modules and classes:
//   Binding(L).beginModule("m").addFunction("f", fn)
//       .beginClass<T>("C").addMethod("M", &T::M).endClass()
//   .endModule();
// It starts at the global table and writes globals raw, bypassing guards on the global table.
// Constants and properties are read-only unless a setter is given. An existing module or class
// of the same name is extended.
class Binding {
public:
    explicit Binding(lua_State* L);
    ~Binding();   // pops whatever is still open
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    lua_State* State() const { return L_; }

    Binding& beginModule(const char* name);
    Binding& endModule();

    // Objects of T, pushed as T* (not owned) or std::shared_ptr<T>.
    template <class T>
    ClassBinding<T> beginClass(const char* name);

    template <class V>
    Binding& addConstant(const char* name, const V& value) {
        Stack<V>::Push(L_, value);
        AddConstantFromStack(name);
        return *this;
    }
    Binding& addConstant(const char* name, const char* value) {
        lua_pushstring(L_, value);
        AddConstantFromStack(name);
        return *this;
    }

    template <class F>
    Binding& addFunction(const char* name, F f) {
        PushFunction(L_, std::move(f));
        AddFunctionFromStack(name);
        return *this;
    }
    // A raw Lua C function, run behind the exception boundary (it gets no upvalues of its own).
    Binding& addCFunction(const char* name, lua_CFunction f);

    // getter() and, optionally, setter(value).
    template <class G>
    Binding& addProperty(const char* name, G getter) {
        PushFunction(L_, std::move(getter));
        lua_pushnil(L_);
        AddPropertyFromStack(name);
        return *this;
    }
    template <class G, class S>
    Binding& addProperty(const char* name, G getter, S setter) {
        PushFunction(L_, std::move(getter));
        PushFunction(L_, std::move(setter));
        AddPropertyFromStack(name);
        return *this;
    }

    // Stack slots of one open module or class.
    struct Level {
        bool isClass;
        int table;       // module table or class table (statics)
        int constants;   // read-only values of the table
        int getters;
        int setters;
        int methods;     // classes only: methods and properties of objects
        int objectGetters;
        int objectSetters;
    };

private:
    template <class T>
    friend class ClassBinding;

    void OpenLevel(const char* name, const void* classKey);
    void CloseLevel(bool isClass);
    Level& Current();
    void AddConstantFromStack(const char* name);
    void AddFunctionFromStack(const char* name);
    void AddMethodFromStack(const char* name);
    void AddObjectPropertyFromStack(const char* name);
    void AddPropertyFromStack(const char* name);
    void AddBase(const void* classKey, const void* baseKey, const impl::BaseLink* link);

    lua_State* L_;
    int baseTop_;
    std::vector<Level> levels_;
};

// Methods and properties of objects of T take the object first: member function pointers, or
// callables whose first parameter is T*. addFunction and addConstant are statics of the class.
template <class T>
class ClassBinding {
public:
    explicit ClassBinding(Binding& binding) : b_(binding) {}

    template <class F>
    ClassBinding& addMethod(const char* name, F f) {
        PushFunction(b_.L_, impl::AdaptForClass<T>(f));
        b_.AddMethodFromStack(name);
        return *this;
    }
    template <class G>
    ClassBinding& addProperty(const char* name, G getter) {
        PushFunction(b_.L_, impl::AdaptForClass<T>(getter));
        lua_pushnil(b_.L_);
        b_.AddObjectPropertyFromStack(name);
        return *this;
    }
    template <class G, class S>
    ClassBinding& addProperty(const char* name, G getter, S setter) {
        PushFunction(b_.L_, impl::AdaptForClass<T>(getter));
        PushFunction(b_.L_, impl::AdaptForClass<T>(setter));
        b_.AddObjectPropertyFromStack(name);
        return *this;
    }
    // Objects of T also pass where a B is expected, and T gets the methods and properties B has
    // so far (its own of the same name win). B must be registered before.
    template <class B>
    ClassBinding& addBase() {
        static_assert(std::is_base_of_v<B, T>, "addBase needs a base class of T");
        b_.AddBase(impl::ClassKey<T>(), impl::ClassKey<B>(), impl::BaseLinkOf<T, B>());
        return *this;
    }
    template <class F>
    ClassBinding& addFunction(const char* name, F f) {
        b_.addFunction(name, std::move(f));
        return *this;
    }
    template <class V>
    ClassBinding& addConstant(const char* name, const V& value) {
        b_.addConstant(name, value);
        return *this;
    }
    Binding& endClass() {
        b_.CloseLevel(true);
        return b_;
    }

private:
    Binding& b_;
};

template <class T>
ClassBinding<T> Binding::beginClass(const char* name) {
    OpenLevel(name, impl::ClassKey<T>());
    return ClassBinding<T>(*this);
}

template <class... A>
bool LuaRef::Call(std::string* error, const A&... args) const {
    if (!L_) {
        if (error) *error = "call of an empty reference";
        return false;
    }
    const int top = lua_gettop(L_);
    try {
        Push(L_);
        (Stack<std::decay_t<A>>::Push(L_, args), ...);
    } catch (...) {
        lua_settop(L_, top);
        throw;
    }
    return PCallWithTraceback(L_, static_cast<int>(sizeof...(A)), 0, error);
}

}  // namespace kiv::lua
