# Each library target exposes only its own folder, under the name its includes are written with
# ("platform/...", "quillcore4/...", "core/...", "modules/...", "lua/...", "product_common/...",
# "tools/..."). A target sees its own root and those of the targets it links, so a layer that
# includes from a layer above it, or from one it does not link, fails with "No such file".
#
# The roots are folders in the build tree that hold one symbolic link each, to the source
# folder: the source tree's top (or src/) as an include root would expose every layer at once.
include_guard(GLOBAL)

# qv_layer_include_root(<target> <name> <source folder>)
# Gives <target> the include root in which "<name>/..." names files of <source folder>.
function(qv_layer_include_root target name folder)
  set(root "${CMAKE_BINARY_DIR}/include_roots/${name}")
  if(NOT IS_SYMLINK "${root}/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
