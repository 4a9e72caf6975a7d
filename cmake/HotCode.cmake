# qv_group_hot_code(<target>)
#
# Lays out the functions the audio thread runs in every engine block side by side at the start
# of <target>'s code. An engine block is half a millisecond and walks some thirty modules, whose
# processing functions are otherwise scattered over megabytes of code: a block then touches a
# hundred code pages, and after the audio thread has slept between host calls, each of them can
# miss the instruction cache and its address translation afresh. Grouped, they fill a few dozen
# pages. The list, cmake/hot_code_order.txt (mangled names, one per line, hottest first, "#"
# comments), is measured by scripts/hot-code-order.sh; a name that no longer exists is ignored,
# so a stale list costs speed, never a build. Every object is compiled with -ffunction-sections
# (Toolchain.cmake) so that the linker can move functions one by one.
include_guard(GLOBAL)

set(QV_HOT_CODE_LIST "${CMAKE_SOURCE_DIR}/cmake/hot_code_order.txt")
set(QV_HOT_CODE_SCRIPT "${CMAKE_BINARY_DIR}/hot_code_order.ld")

function(qv_write_hot_code_script)
  set(text "/* Made from cmake/hot_code_order.txt by cmake/HotCode.cmake. */\nSECTIONS\n{\n  .text.hot_blocks : {\n")
  if(EXISTS "${QV_HOT_CODE_LIST}")
    file(STRINGS "${QV_HOT_CODE_LIST}" names REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
    foreach(name IN LISTS names)
      string(APPEND text "    *(.text.${name})\n")
    endforeach()
  endif()
  # INSERT keeps the linker's default script and only adds this section in front of .text.
  string(APPEND text "  }\n}\nINSERT BEFORE .text;\n")
  file(CONFIGURE OUTPUT "${QV_HOT_CODE_SCRIPT}" CONTENT "${text}")
endfunction()

qv_write_hot_code_script()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QV_HOT_CODE_LIST}")

function(qv_group_hot_code target)
  target_link_options(${target} PRIVATE "LINKER:-T,${QV_HOT_CODE_SCRIPT}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${QV_HOT_CODE_SCRIPT}")
endfunction()
