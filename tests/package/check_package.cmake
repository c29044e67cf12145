# Unpacks a release package into WORK and checks it as a user receives it: the
# exact set of files, the pages' links leading to files in it, exactly the eight
# exports, the libraries' versions, and the reference host running the plug-in
# from the unpacked folder.
#   cmake -DARCHIVE=<zip|tar.gz> -DWORK=<folder> -DSOURCE_DIR=<tree> -DVERSION=<x.y.z>
#         -DWINDOWS=<bool> -DNM=<nm> -DOBJDUMP=<objdump> [-DEMULATOR=<runner>]
#         -P check_package.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(ARCHIVE "${ARCHIVE}" ABSOLUTE)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${WORK}/unpacked"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()

# Everything sits in one folder named after the archive.
get_filename_component(name "${ARCHIVE}" NAME)
string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" name "${name}")
file(GLOB top RELATIVE "${WORK}/unpacked" "${WORK}/unpacked/*")
if(NOT top STREQUAL name)
  message(FATAL_ERROR "${ARCHIVE} holds [${top}], expected the one folder ${name}")
endif()
set(package "${WORK}/unpacked/${name}")

# The exact file set: a missing licence or a stray test program fails alike.
set(expected README.md LICENSE include/vantrell/vantrell_screenshare.h include/vantrell/vantrell_peers.h docs/abi.md
    docs/setup.md docs/host.md docs/capture-stand-in.md docs/sound.md docs/log-stand-in.md docs/reliability.md
    docs/benchmarks.md docs/packages.md
    THIRD-PARTY-NOTICES/README.txt THIRD-PARTY-NOTICES/libyuv/LICENSE THIRD-PARTY-NOTICES/libyuv/PATENTS
    THIRD-PARTY-NOTICES/fmt/LICENSE.rst THIRD-PARTY-NOTICES/fmt/copyright THIRD-PARTY-NOTICES/spdlog/copyright
    THIRD-PARTY-NOTICES/stb/copyright THIRD-PARTY-NOTICES/utfcpp/copyright
    THIRD-PARTY-NOTICES/CLI11/copyright THIRD-PARTY-NOTICES/nlohmann-json/copyright)
set(libraries vantrell-screenshare vantrell-log-dll vt-screen-capture)
if(WINDOWS)
  list(APPEND expected vantrell-host.exe THIRD-PARTY-NOTICES/gcc-runtime/copyright
       THIRD-PARTY-NOTICES/gcc-runtime/GPL-3 THIRD-PARTY-NOTICES/mingw-w64/copyright)
  foreach(library IN LISTS libraries)
    list(APPEND expected ${library}.dll)
  endforeach()
  set(plugin "${package}/vantrell-screenshare.dll")
  set(host "${package}/vantrell-host.exe")
else()
  list(APPEND expected vantrell-host libvt-screen-capture-wayland.so
       THIRD-PARTY-NOTICES/wlr-protocols/wlr-screencopy-unstable-v1.xml
       THIRD-PARTY-NOTICES/wayland-protocols/copyright
       libvt-screen-capture-portal.so THIRD-PARTY-NOTICES/pipewire/copyright
       THIRD-PARTY-NOTICES/ffmpeg/copyright THIRD-PARTY-NOTICES/ffmpeg/GPL-2
       THIRD-PARTY-NOTICES/x264/copyright)
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  foreach(library IN LISTS libraries)
    list(APPEND expected lib${library}.so lib${library}.so.${major} lib${library}.so.${VERSION})
  endforeach()
  set(plugin "${package}/libvantrell-screenshare.so.${VERSION}")
  set(host "${package}/vantrell-host")
endif()
file(GLOB_RECURSE found RELATIVE "${package}" "${package}/*")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "${name}: missing [${missing}], unexpected [${extra}]")
endif()
foreach(file IN LISTS expected)
  file(SIZE "${package}/${file}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${name}/${file} is empty")
  endif()
endforeach()
list(LENGTH expected count)
message(STATUS "${name}: the ${count} files expected, no others")

function(run_script script)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P "${SOURCE_DIR}/${script}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: ${script} failed")
  endif()
endfunction()

# Every link of the README and the docs/ pages leads to a file in the package.
run_script(tests/docs/check_links.cmake -DROOT=${package})
if(WINDOWS)
  run_script(tests/check_exports.cmake -DTOOL=${OBJDUMP} -DWINDOWS=ON -DLIBRARY=${plugin})
  # Stripping keeps resources; this catches a library built without its version.
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${OBJDUMP} -h "${package}/${library}.dll" OUTPUT_VARIABLE sections)
    if(NOT sections MATCHES " \\.rsrc ")
      message(FATAL_ERROR "${library}.dll has no resource section, so no version")
    endif()
  endforeach()
else()
  run_script(tests/check_exports.cmake -DTOOL=${NM} -DWINDOWS=OFF -DLIBRARY=${plugin})
  run_script(tests/version/check_library_version.cmake -DOBJDUMP=${OBJDUMP} -DVERSION=${VERSION}
             -DFOLDER=${package})
  # Only $ORIGIN: a path into the build tree would let the host run here while
  # loading the build's libraries.
  foreach(binary IN ITEMS vantrell-host libvantrell-screenshare.so.${VERSION}
                          libvantrell-log-dll.so.${VERSION} libvt-screen-capture.so.${VERSION})
    execute_process(COMMAND ${OBJDUMP} -p "${package}/${binary}" OUTPUT_VARIABLE dump)
    string(REGEX MATCH "\n +(RPATH|RUNPATH) +([^\n]+)" _ "${dump}")
    if(NOT CMAKE_MATCH_2 STREQUAL "$ORIGIN")
      message(FATAL_ERROR "${binary} searches '${CMAKE_MATCH_2}' for libraries, expected $ORIGIN")
    endif()
  endforeach()
endif()

# The host finds the plug-in beside itself; run from elsewhere so nothing it
# writes lands in the package.
function(run_host)
  execute_process(COMMAND ${EMULATOR} "${host}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: vantrell-host ${ARGN} failed (${rc}):\n${out}${err}")
  endif()
endfunction()
set(ENV{LD_LIBRARY_PATH} "")
run_host(lifecycle)
# The synthetic screen: the check runs without a display.
run_host(--capture synthetic share desktop 0 --seconds 1 --format y4m --out share)
file(READ "${WORK}/share/video.y4m" header LIMIT 64)
if(NOT header MATCHES "^YUV4MPEG2 W1920 H1080 ")
  message(FATAL_ERROR "${name}: the share wrote no 1920x1080 video.y4m")
endif()
file(SIZE "${WORK}/share/video.y4m" size)
math(EXPR frame_bytes "1920 * 1080 * 3 / 2")
if(size LESS frame_bytes)
  message(FATAL_ERROR "${name}: video.y4m holds no whole frame (${size} bytes)")
endif()
message(STATUS "${name}: vantrell-host lifecycle and a 1 s desktop share ran from the package")
