# Compiler settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths inside the tree are hashed relative to it, so a clone in another folder (a CI run)
  # is served by the cache of this one; juce_core's __DATE__ must not spoil every hit.
  set(QV_CCACHE_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
endif()

# The DSP figures are exact single-precision results: no fast-math, no fused multiply-add.
add_compile_options(-fno-fast-math -ffp-contract=off -Wall -Wextra -Wno-unused-parameter)

set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")

set(QV_SANITIZE "" CACHE STRING "Sanitizer build: address (with undefined) or thread")
if(QV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QV_SANITIZE must be empty, address or thread")
else()
  # Each function in its own section, so that the engine libraries can group their per-block
  # code (HotCode.cmake); the sanitizer builds only run tests and keep the usual layout.
  add_compile_options(-ffunction-sections)
endif()
