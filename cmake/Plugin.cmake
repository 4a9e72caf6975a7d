# qv_add_plugin_library(<target> ENTRY_POINTS <symbol>... [EXCLUDE_LIBS <archive>...] [SOURCES <file>...])
#
# Makes <target> a shared object that exports only its entry points: hidden visibility for
# its own code, a version script that keeps the listed symbols global and everything else
# local, and --exclude-libs so that nothing from a static archive is exported by accident.
# By default every archive is excluded (ALL). An entry point that itself comes from a static
# archive needs that archive left off the exclusion: list the archives to exclude by file
# name instead (for example EXCLUDE_LIBS libqv_vst2.a liblua.a) and give the symbol default
# visibility in its source.
# No two plug-ins loaded into one host process can then share a static.
# The file has no "lib" prefix (<target>.so); set OUTPUT_NAME/SUFFIX for other names.
include_guard(GLOBAL)

function(qv_add_plugin_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "ENTRY_POINTS;EXCLUDE_LIBS;SOURCES")
  if(NOT ARG_ENTRY_POINTS)
    message(FATAL_ERROR "qv_add_plugin_library(${target}): ENTRY_POINTS is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qv_add_plugin_library(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  # Every plug-in library keeps its host's process state (platform/kiv_host_process_guards.c):
  # the calls listed go through the guards, from its own code and from every archive it links.
  add_library(${target} SHARED ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/platform/kiv_host_process_guards.c
              ${CMAKE_SOURCE_DIR}/platform/kiv_allocation_reserve.c ${CMAKE_SOURCE_DIR}/platform/kiv_allocation_reserve_new.cpp
              ${CMAKE_SOURCE_DIR}/platform/kiv_static_init_guard.cpp ${CMAKE_SOURCE_DIR}/platform/kiv_entry_guard.cpp)
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/include_roots/platform")
  set(guarded setrlimit signal send sendto socketpair socket accept pipe open eventfd timerfd_create mkstemp
      fopen freopen tmpfile opendir)
  # A failed allocation, C or C++, tries once more after freeing the library's reserve
  # (platform/kiv_allocation_reserve.c).
  # free knows the blocks a teardown was given instead of a null (kiv_allocation_reserve_teardown).
  list(APPEND guarded free malloc calloc realloc posix_memalign aligned_alloc memalign strdup strndup
       _Znwm _Znam _ZnwmSt11align_val_t _ZnamSt11align_val_t _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t
       _ZnwmSt11align_val_tRKSt9nothrow_t _ZnamSt11align_val_tRKSt9nothrow_t)
  list(TRANSFORM guarded PREPEND "LINKER:--wrap=" OUTPUT_VARIABLE wraps)
  target_link_options(${target} PRIVATE ${wraps})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.version")
  set(text "{\n  global:\n")
  foreach(symbol IN LISTS ARG_ENTRY_POINTS)
    string(APPEND text "    ${symbol};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${script}" CONTENT "${text}")

  if(ARG_EXCLUDE_LIBS)
    list(JOIN ARG_EXCLUDE_LIBS ":" excluded)
  else()
    set(excluded ALL)
  endif()
  # Opening an instance starts with loading the library, and most of the loader's work is the
  # relocations of vtables and function tables: packed relative relocations (RELR) shrink a
  # 1.4 MiB table that would be read page by page to a few KiB. Every object is compiled with a
  # section per function, so the linker can also leave out what no entry point reaches: a
  # fifth of the code, and a third of the relocated tables, whose every page the loader writes
  # and the process then holds as its own copy.
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${script}"
    "LINKER:--exclude-libs,${excluded}"
    "LINKER:-z,pack-relative-relocs"
    "LINKER:--gc-sections"
    "LINKER:-O1")
  # Unresolved symbols are link errors, not load-time surprises in a host. The sanitizer
  # runtimes resolve only at load time, so their builds skip the check.
  if(NOT QV_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  # No exception from a static initialiser, ours or an archive's, reaches the host's dlopen: the
  # link gathers the initialisers for platform/kiv_static_init_guard.cpp to run under a handler
  # (the script says how), and a library whose set-up failed refuses its instances. The runner
  # notes a failure in the entry guard's state, linked here too, so that no archive is linked
  # ahead of where the library puts it: that would change the initialisers' order.
  set(init_script "${CMAKE_SOURCE_DIR}/cmake/static_init_guard.ld")
  target_link_options(${target} PRIVATE "LINKER:-T,${init_script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}" "${init_script}")
endfunction()
