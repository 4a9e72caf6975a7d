# JUCE from Debian as one static library, compiled once and linked into every target that draws:
# position-independent, so the plug-ins can hold it, and with hidden symbols, so two plug-ins of
# ours (or a host built on JUCE) in one process never bind to each other's copy.
# Consumers include the module headers directly ("juce_gui_basics/juce_gui_basics.h").
include_guard(GLOBAL)

find_package(JUCE CONFIG REQUIRED)

add_library(qv_juce STATIC)
target_link_libraries(qv_juce
  PRIVATE juce::juce_gui_extra juce::juce_gui_basics juce::juce_graphics juce::juce_events
          juce::juce_data_structures juce::juce_core
  # Debian's JUCE leaves the image codecs' system libraries to the application's link.
  PUBLIC juce::juce_recommended_config_flags juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(qv_juce PUBLIC
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STANDALONE_APPLICATION=0)
# What the module targets give the library's own sources, consumers need to include its headers.
target_compile_definitions(qv_juce INTERFACE $<TARGET_PROPERTY:qv_juce,COMPILE_DEFINITIONS>)
target_include_directories(qv_juce SYSTEM INTERFACE $<TARGET_PROPERTY:qv_juce,INCLUDE_DIRECTORIES>)
set_target_properties(qv_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
# JUCE's sources warn about themselves; they are not ours to clean.
target_compile_options(qv_juce PRIVATE -w)

# Freetype, libpng and libjpeg (with what freetype itself uses: zlib, bzip2, brotli) come from
# their static archives, so the engine libraries carry private copies: freetype's shared library
# has no symbol versions, and a host that carries its own copy would serve our calls with it.
# The archives are position-independent enough for a shared object (no 32-bit absolute
# relocations) and stay hidden behind the libraries' --exclude-libs.
set(QV_JUCE_STATIC_IMAGE_LIBS)
foreach(archive libfreetype.a libpng16.a libjpeg.a libbrotlidec.a libbrotlicommon.a libbz2.a libz.a)
  string(MAKE_C_IDENTIFIER "QV_ARCHIVE_${archive}" var)
  find_library(${var} NAMES ${archive} REQUIRED)
  list(APPEND QV_JUCE_STATIC_IMAGE_LIBS ${${var}})
endforeach()
list(APPEND QV_JUCE_STATIC_IMAGE_LIBS m)
# Debian's juce_core asks for the shared zlib by name ("z"); the archive serves it instead.
get_target_property(QV_JUCE_CORE_LIBS juce_core INTERFACE_LINK_LIBRARIES)
list(TRANSFORM QV_JUCE_CORE_LIBS REPLACE "^z$" "${QV_ARCHIVE_libz_a}")
set_target_properties(juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${QV_JUCE_CORE_LIBS}")
foreach(deps pkgconfig_juce_graphics_LINUX_DEPS pkgconfig_JUCE_IMG_LINUX_DEPS)
  if(TARGET ${deps})
    set_target_properties(${deps} PROPERTIES INTERFACE_LINK_LIBRARIES "${QV_JUCE_STATIC_IMAGE_LIBS}")
  endif()
endforeach()
