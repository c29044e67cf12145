# libyuv, built from Debian's source package (unpacked by scripts/setup.sh into
# .deps/libyuv) with this flavour's own toolchain, linked statically.
set(VANTRELL_LIBYUV_DIR "${PROJECT_SOURCE_DIR}/.deps/libyuv" CACHE PATH "libyuv source tree")
if(NOT EXISTS "${VANTRELL_LIBYUV_DIR}/include/libyuv.h")
  message(FATAL_ERROR "libyuv sources not found in ${VANTRELL_LIBYUV_DIR}; run scripts/setup.sh")
endif()

file(GLOB yuv_sources "${VANTRELL_LIBYUV_DIR}/source/*.cc")
# JPEG support is not used, and keeps libjpeg out of every flavour.
list(FILTER yuv_sources EXCLUDE REGEX "(mjpeg_decoder|convert_jpeg)\\.cc$")
add_library(yuv STATIC ${yuv_sources})
target_include_directories(yuv SYSTEM PUBLIC "${VANTRELL_LIBYUV_DIR}/include")
set_target_properties(yuv PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(yuv PRIVATE -w)
if(VANTRELL_X86_32)
  # Without SSE2 the x86 row functions are compiled out and only the C rows run.
  target_compile_options(yuv PRIVATE -msse2)
endif()
# Sanitizer builds still use the optimised rows: the inline assembly is what ships.
target_compile_options(yuv PRIVATE -fno-sanitize=all)

# Fail the build when the SIMD rows are missing from the library we link.
add_custom_command(TARGET yuv POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:yuv>
          "-DSYMBOLS=ARGBToYRow_SSSE3;ARGBToYRow_AVX2;ARGBToUVRow_SSSE3;ARGBToUVRow_AVX2"
          -P ${PROJECT_SOURCE_DIR}/cmake/check-symbols.cmake
  VERBATIM)
