# {fmt}'s compiled part, built once per flavour from Debian's source package
# (unpacked by scripts/setup.sh into .deps/fmtlib) and linked statically. Used
# header-only, every file that formats compiled all of format-inl.h again: about
# three times the compile time of the file itself.
set(VANTRELL_FMT_DIR "${PROJECT_SOURCE_DIR}/.deps/fmtlib" CACHE PATH "{fmt} source tree")
if(NOT EXISTS "${VANTRELL_FMT_DIR}/src/format.cc")
  message(FATAL_ERROR "{fmt} sources not found in ${VANTRELL_FMT_DIR}; run scripts/setup.sh")
endif()

# The headers we compile against must be the release the source is: both come
# from Debian's fmtlib, but the source is unpacked once and the -dev package
# may be upgraded later.
function(vantrell_fmt_version header out)
  file(STRINGS "${header}" line REGEX "^#define FMT_VERSION [0-9]+")
  string(REGEX MATCH "[0-9]+" version "${line}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()
vantrell_fmt_version("${VANTRELL_FMT_DIR}/include/fmt/core.h" fmt_source_version)
vantrell_fmt_version("/usr/include/fmt/core.h" fmt_header_version)
if(NOT fmt_source_version STREQUAL fmt_header_version)
  message(FATAL_ERROR "{fmt} source ${fmt_source_version} in ${VANTRELL_FMT_DIR} differs from "
                      "/usr/include/fmt ${fmt_header_version}; remove ${VANTRELL_FMT_DIR} and run scripts/setup.sh")
endif()

add_library(vantrell_fmt STATIC "${VANTRELL_FMT_DIR}/src/format.cc")
target_include_directories(vantrell_fmt SYSTEM PUBLIC "${VANTRELL_FMT_DIR}/include")
set_target_properties(vantrell_fmt PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(vantrell_fmt PRIVATE -w)
