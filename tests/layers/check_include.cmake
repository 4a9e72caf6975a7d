# cmake -DCOMPILER=<c++> -DINCLUDES=<dir;...> -DHEADER=<include> -DEXPECT=<found|missing> -DPROBE=<file> -P check_include.cmake
#
# Compiles one file that includes HEADER with exactly the include directories a library target
# builds with. "missing": the compiler must stop because HEADER is not found (any other outcome,
# including some other error, fails the check); "found": the file must compile.
cmake_minimum_required(VERSION 3.25)
file(WRITE "${PROBE}" "#include \"${HEADER}\"\n")
set(flags "")
foreach(dir IN LISTS INCLUDES)
  if(dir)
    list(APPEND flags "-I${dir}")
  endif()
endforeach()
execute_process(COMMAND "${COMPILER}" -std=c++17 -fsyntax-only ${flags} "${PROBE}"
                RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE output)
string(FIND "${errors}" "${HEADER}: No such file or directory" notFoundAt)
if(EXPECT STREQUAL "missing")
  if(result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" is reachable, though this layer must not include it")
  elseif(notFoundAt EQUAL -1)
    message(FATAL_ERROR "the probe failed for another reason than \"${HEADER}\" being out of reach:\n${errors}")
  endif()
elseif(EXPECT STREQUAL "found")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" does not compile with the target's include directories:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be found or missing")
endif()
