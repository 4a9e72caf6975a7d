/*
 * Collects function pointers into one LuaRuntimeOpeners value and hands them over in a single
 * call; the function itself opens no module and needs no lua_State.
 */
#include "product_common/lua_modules/kiv_lua_platform_modules.h"

#include "lua/kiv_lua_runtime.h"
#include "product_common/lua_modules/kiv_lua_crypto.h"
#include "product_common/lua_modules/kiv_lua_socket.h"
#include "product_common/lua_modules/kiv_lua_uuid.h"
#include "product_common/lua_modules/kiv_lua_zlib.h"

namespace kiv::lua {

void InstallPlatformLuaModules() {
    LuaRuntimeOpeners openers;
    openers.crypto = OpenCrypto;
    openers.zlib = OpenZlib;
    openers.uuid = OpenUuid;
    openers.socketCore = OpenSocketCore;
    openers.mimeCore = OpenMimeCore;
    SetLuaRuntimeOpeners(openers);
}

}  // namespace kiv::lua
