# Fails when an ELF binary in the build tree searches anything but $ORIGIN for
# libraries: glibc reads an empty entry, or a relative one, against the folder
# the user runs from, so a library planted there would be loaded.
#   cmake -DREADELF=<readelf> -DBINARIES=<file;file...> -P check_runpath.cmake
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ${READELF} -d "${binary}" RESULT_VARIABLE rc OUTPUT_VARIABLE dump ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${binary}: ${err}")
  endif()
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${dump}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" path "${entry}")
    # Split on ':' by hand: CMake lists would swallow empty entries.
    string(REPLACE ":" "|:|" path "|${path}|")
    string(REPLACE ":" ";" parts "${path}")
    foreach(part IN LISTS parts)
      string(REPLACE "|" "" dir "${part}")
      if(NOT dir MATCHES "^\\$ORIGIN(/|$)")
        message(FATAL_ERROR "${binary} searches '${dir}' for libraries (${entry}); only $ORIGIN is safe")
      endif()
    endforeach()
  endforeach()
endforeach()
message(STATUS "run paths are $ORIGIN only")
