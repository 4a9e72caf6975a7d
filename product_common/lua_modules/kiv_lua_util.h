// Helpers shared by the platform Lua modules. Internal to product_common/lua_modules.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <new>
#include <string>

namespace kiv::lua::detail {

// A std::string that lives in a Lua userdata and is destroyed by its __gc.
// Results are built in it, so no C++ object with a destructor is on the C
// stack when a Lua call raises (Lua 5.1 raises with longjmp).
std::string* NewStringBox(lua_State* L);

// Fills the buffer from getrandom(2); false if the kernel gave no randomness.
bool FillRandom(void* buffer, std::size_t size) noexcept;

// Outcome of C++ work run behind the Lua boundary.
enum class Outcome { ok, failed, noMemory };

// Runs the work and turns every exception into an outcome, so none reaches Lua's C frames.
template <class Fn>
Outcome Guarded(Fn&& work) noexcept
{
    try
    {
        return work() ? Outcome::ok : Outcome::failed;
    }
    catch (const std::bad_alloc&)
    {
        return Outcome::noMemory;
    }
    catch (...)
    {
        return Outcome::failed;
    }
}

}  // namespace kiv::lua::detail
