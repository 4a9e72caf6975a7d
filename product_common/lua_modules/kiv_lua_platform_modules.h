// Hands the Lua runtime the platform modules that live in this library (crypto, zlib, uuid,
// socket and MIME cores), so every state made afterwards offers them.
#pragma once

namespace kiv::lua {
void InstallPlatformLuaModules();
}
