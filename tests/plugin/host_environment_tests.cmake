# The engine libraries inside a host's environment, each case in a process of its own:
# - a new audio thread's first block (in plugin_tests): its malloc counter sees the libraries'
#   and the dynamic linker's calls too.
# Included from tests/plugin/CMakeLists.txt after plugin_tests is defined.

target_sources(plugin_tests PRIVATE audio_thread_library_test.cpp)
