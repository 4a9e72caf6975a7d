# The engine libraries inside a host's environment:
# - plugin_host_lua_tests, a process of its own: a host that carries its own Lua and exports
#   it unversioned and globally, as some hosts do. Every lua_*/luaL_*/luaopen_* function of
#   the Lua 5.1 API is there, and each aborts when called, so a single call of ours (or of the
#   socket and MIME cores, or of Lua itself) that binds to the host's copy ends the test.
# - a new audio thread's first block and host MIDI at its edges (in plugin_tests): its malloc
#   counter sees the libraries' and the dynamic linker's calls too, and the system call watch
#   sees a print or a wait.
# Included from tests/plugin/CMakeLists.txt after plugin_tests is defined.

target_sources(plugin_tests PRIVATE audio_thread_library_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/syscall_watch.cpp)

# The API list comes from the archive the libraries link, so it follows the installed Lua.
execute_process(COMMAND ${CMAKE_NM} --defined-only --extern-only ${QV_LUA51_ARCHIVE}
                OUTPUT_VARIABLE qv_lua_listing RESULT_VARIABLE qv_nm_result)
string(REGEX MATCHALL " T lua(L|open)?_[A-Za-z0-9_]+" qv_lua_api "${qv_lua_listing}")
list(LENGTH qv_lua_api qv_lua_api_count)
if(NOT qv_nm_result EQUAL 0 OR qv_lua_api_count LESS 100)
  message(FATAL_ERROR "could not list the Lua API of ${QV_LUA51_ARCHIVE}")
endif()
list(TRANSFORM qv_lua_api REPLACE "^ T " "")
list(SORT qv_lua_api)
list(REMOVE_DUPLICATES qv_lua_api)
set(qv_poison "/* Generated from ${QV_LUA51_ARCHIVE}: a host's Lua whose every function aborts. */\n")
string(APPEND qv_poison "#include \"tests/plugin/poisoned_lua.h\"\n")
foreach(name IN LISTS qv_lua_api)
  string(APPEND qv_poison "QV_POISONED_LUA_FUNCTION(${name})\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/poisoned_lua.c CONTENT "${qv_poison}" @ONLY)

# Exported unversioned with default visibility, as a host's own copy would be.
add_library(plugin_test_poisoned_lua SHARED ${CMAKE_CURRENT_BINARY_DIR}/poisoned_lua.c)
target_include_directories(plugin_test_poisoned_lua PRIVATE ${CMAKE_SOURCE_DIR})

# No Lua of its own: the poisoned copy is the only one in the process's global scope.
add_executable(plugin_host_lua_tests host_lua_test.cpp)
target_include_directories(plugin_host_lua_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(plugin_host_lua_tests PRIVATE qv_vst2_host qv_modules GTest::gtest GTest::gtest_main)
target_compile_definitions(plugin_host_lua_tests PRIVATE ${QV_ENGINE_LIBRARY_PATHS}
                           QV_POISONED_LUA="$<TARGET_FILE:plugin_test_poisoned_lua>")
add_dependencies(plugin_host_lua_tests ${QV_ENGINE_LIBRARIES} plugin_test_poisoned_lua)
gtest_discover_tests(plugin_host_lua_tests DISCOVERY_TIMEOUT 60)
