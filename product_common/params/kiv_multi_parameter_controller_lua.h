// The parameter controller for the product scripts: the Lua classes KivMultiParameterController
// and LuaParameterListener, and the hand-over of the instance's controller to
// callbacks.initMultiParameterController. Call with the state's Lua lock held.
//
// Lua parameter numbers are 1-based.
#pragma once

#include <lua.hpp>

#include <string>

#include "platform/kiv_threads.h"
#include "product_common/params/kiv_multi_parameter_controller.h"

// Calls the function callbacks[name] with (parameter number, plain value) under the state's Lua
// lock; errors are ignored, and so is a name that holds no function. It never runs on a
// real-time thread (controllers queue notifications there).
class LuaParameterListener : public KivParameterListener {
public:
    LuaParameterListener(lua_State* L, std::string callbackName);
    void ParameterChanged(size_t index, float plainValue) override;
    const std::string& GetCallbackName() const { return name_; }

private:
    lua_State* L_;
    kiv::Lock lock_;
    std::string name_;
};

// Registers the classes once per state (marked by the global
// "__kiv_multi_parameter_controller_initialized", with the value formatters), then calls
// callbacks.initMultiParameterController(controller); the controller stays owned by the caller.
// Failures print one line on stderr; the instance goes on.
void RegisterMultiParameterControllerLibrary(lua_State* L, KivMultiParameterController* controller);
