# The project version, carried by every library we ship: a VERSIONINFO resource
# on Windows (what Explorer's Details tab and installers read), the versioned
# file name and SONAME on Linux.
if(WIN32)
  enable_language(RC)
endif()

set(VANTRELL_COPYRIGHT "Copyright (c) 2026 the vantrell-screenshare developers")

# vantrell_version_info(<target> DESCRIPTION <text>)
function(vantrell_version_info target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "vantrell_version_info(${target}) needs a DESCRIPTION")
  endif()
  if(NOT WIN32)
    # Hosts and tests open the unversioned name, which stays as a link.
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
    return()
  endif()

  set(VANTRELL_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(VANTRELL_RC_TARGET "${target}")
  set(configured "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc.in")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${configured}" @ONLY)
  # The second pass fills in the file name, known only once the target's
  # PREFIX and OUTPUT_NAME are final.
  file(GENERATE OUTPUT "${generated}" INPUT "${configured}")
  # Its own object library: the target's compile options (-Wall, -Werror, ...)
  # are for the C++ compiler and windres rejects them.
  add_library(${target}-version OBJECT "${generated}")
  set_source_files_properties("${generated}" PROPERTIES GENERATED TRUE)
  target_link_libraries(${target} PRIVATE ${target}-version)
endfunction()
