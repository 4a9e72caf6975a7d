# qv_group_hot_code(<target>)
#
# Lays out the functions the audio thread runs in every engine block side by side in <target>'s
# code. An engine block is half a millisecond and walks some thirty modules, whose processing
# functions are otherwise scattered over megabytes of code: a block then touches a hundred code
# pages, and after the audio thread has slept between host calls, each of them can miss the
# instruction cache and its address translation afresh. Grouped, they fill a few dozen pages.
#
# The list, cmake/hot_code_order.txt (mangled names, one per line, hottest first, "#" comments),
# is measured by scripts/hot-code-order.sh. The linker's own script for shared objects, as the
# compiler driver prints it, gets the list's sections inserted into its .text, next to the
# sections the compiler itself marks hot; the code stays one .text section, as profilers expect.
# A name that no longer exists is ignored, so a stale list costs speed, never a build. Every
# object is compiled with -ffunction-sections (Toolchain.cmake) so that the linker can move
# functions one by one. Sanitizer builds, and linkers that print no script, keep the usual
# layout.
include_guard(GLOBAL)

set(QV_HOT_CODE_LIST "${CMAKE_SOURCE_DIR}/cmake/hot_code_order.txt")
set(QV_HOT_CODE_SCRIPT "${CMAKE_BINARY_DIR}/hot_code_order.ld")

# Sets QV_HOT_CODE_READY in the caller when the script was written.
function(qv_write_hot_code_script)
  set(QV_HOT_CODE_READY OFF PARENT_SCOPE)
  if(QV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT EXISTS "${QV_HOT_CODE_LIST}")
    return()
  endif()
  # A name of its own: the install script configures the folder it is given again, and two of
  # those at once (a second install, the suite's install tests) removed each other's probe, took
  # the linker for one that prints no script, and relinked the libraries with the usual layout
  # under hosts that had them loaded.
  string(RANDOM LENGTH 12 tag)
  set(probe "${CMAKE_BINARY_DIR}/hot_code_probe_${tag}")
  file(WRITE "${probe}.c" "")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -shared -fPIC "-Wl,-z,pack-relative-relocs" "-Wl,--verbose"
            -o "${probe}.so" -x c "${probe}.c"
    OUTPUT_VARIABLE printed ERROR_QUIET RESULT_VARIABLE failed)
  file(REMOVE "${probe}.c" "${probe}.so")
  # The script is the text between the two lines of "=" that frame it.
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" framed "${printed}")
  set(script "${CMAKE_MATCH_1}")
  set(anchor "    *(.text.hot .text.hot.*)\n")
  string(FIND "${script}" "${anchor}" at)
  if(failed OR at LESS 0)
    message(STATUS "Hot code grouping: the linker printed no script with hot sections; usual layout")
    return()
  endif()
  file(STRINGS "${QV_HOT_CODE_LIST}" names REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
  # The group's bounds, for kiv::PrefetchHotCode (platform/kiv_hot_code.h).
  set(inserted "    PROVIDE_HIDDEN(qv_hot_code_begin = .);\n")
  foreach(name IN LISTS names)
    string(APPEND inserted "    *(.text.${name})\n")
  endforeach()
  string(APPEND inserted "    PROVIDE_HIDDEN(qv_hot_code_end = .);\n")
  string(LENGTH "${anchor}" anchorLength)
  math(EXPR after "${at} + ${anchorLength}")
  string(SUBSTRING "${script}" 0 ${after} head)
  string(SUBSTRING "${script}" ${after} -1 tail)
  file(CONFIGURE OUTPUT "${QV_HOT_CODE_SCRIPT}"
       CONTENT "/* The linker's script with cmake/hot_code_order.txt inserted (cmake/HotCode.cmake). */\n${head}${inserted}${tail}\n"
       @ONLY)
  set(QV_HOT_CODE_READY ON PARENT_SCOPE)
endfunction()

qv_write_hot_code_script()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QV_HOT_CODE_LIST}")

function(qv_group_hot_code target)
  if(NOT QV_HOT_CODE_READY)
    return()
  endif()
  target_link_options(${target} PRIVATE "LINKER:-T,${QV_HOT_CODE_SCRIPT}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${QV_HOT_CODE_SCRIPT}")
endfunction()
