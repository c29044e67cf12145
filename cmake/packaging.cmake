# Release packages: a ZIP on Windows, a tarball on Linux. Each holds one folder
# with the plug-in, the two stand-in libraries and the reference host side by
# side (the host loads the plug-in from its own folder, as a meeting client
# does), the public header, the ABI notes, README, LICENSE and the licences of
# what is linked into the binaries. scripts/package.sh builds and checks both.
set(shipped_targets vantrell-screenshare vantrell-log-dll vt-screen-capture vantrell-host)

if(NOT WIN32)
  # Found next to each other wherever the folder is unpacked.
  set_target_properties(${shipped_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
# Only the release component goes into a package; import libraries do not,
# because hosts load the plug-in at run time and never link to it.
install(TARGETS ${shipped_targets}
        RUNTIME DESTINATION . COMPONENT release
        LIBRARY DESTINATION . COMPONENT release
        ARCHIVE DESTINATION lib COMPONENT development)
install(FILES include/vantrell/vantrell_screenshare.h include/vantrell/vantrell_peers.h
        DESTINATION include/vantrell COMPONENT release)
install(FILES docs/abi.md DESTINATION docs COMPONENT release)
install(FILES README.md LICENSE DESTINATION . COMPONENT release)

# Third-party licences, copied at package time from the unpacked sources and
# from Debian's copyright files of the packages the build used.
set(notices_index "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
file(WRITE "${notices_index}"
  "Third-party code linked into the binaries of this package, and where its\n"
  "licence text is: one folder each in THIRD-PARTY-NOTICES/.\n\n")
# vantrell_notice(<folder> <what> <binaries> <licence file>...)
function(vantrell_notice folder what binaries)
  file(APPEND "${notices_index}" "${folder}/\n  ${what}\n  in: ${binaries}\n")
  foreach(source IN LISTS ARGN)
    get_filename_component(name "${source}" NAME)
    install(FILES "${source}" DESTINATION THIRD-PARTY-NOTICES/${folder} COMPONENT release)
    # Where the text came from, without the build machine's checkout path.
    set(origin "${source}")
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" in_tree)
    if(in_tree)
      file(RELATIVE_PATH origin "${PROJECT_SOURCE_DIR}" "${source}")
    endif()
    file(APPEND "${notices_index}" "  ${name}: from ${origin}\n")
  endforeach()
  file(APPEND "${notices_index}" "\n")
endfunction()

set(debian_doc /usr/share/doc)
vantrell_notice(libyuv "libyuv, compiled from Debian's source package and linked statically"
  "the plug-in, vt-screen-capture, vantrell-host"
  "${VANTRELL_LIBYUV_DIR}/LICENSE" "${VANTRELL_LIBYUV_DIR}/PATENTS")
vantrell_notice(fmt "{fmt}, compiled from Debian's source package and linked statically"
  "the plug-in, vantrell-log-dll, vt-screen-capture, vantrell-host"
  "${VANTRELL_FMT_DIR}/LICENSE.rst" ${debian_doc}/libfmt-dev/copyright)
vantrell_notice(spdlog "spdlog, header-only" "the plug-in, vantrell-log-dll, vt-screen-capture"
  ${debian_doc}/libspdlog-dev/copyright)
vantrell_notice(stb "stb_image and stb_image_write, header-only" "vt-screen-capture, vantrell-host"
  ${debian_doc}/libstb-dev/copyright)
vantrell_notice(utfcpp "UTF8-CPP, header-only" "the plug-in" ${debian_doc}/libutfcpp-dev/copyright)
vantrell_notice(CLI11 "CLI11, header-only" "vantrell-host" ${debian_doc}/libcli11-dev/copyright)
vantrell_notice(nlohmann-json "JSON for Modern C++, header-only" "vantrell-host"
  ${debian_doc}/nlohmann-json3-dev/copyright)
if(WIN32)
  vantrell_notice(gcc-runtime
    "libstdc++ and libgcc of mingw-w64 GCC (posix threads), linked statically; GPL-3 with the GCC Runtime Library Exception, whose text is in copyright"
    "every binary"
    ${debian_doc}/g++-mingw-w64-i686-posix/copyright /usr/share/common-licenses/GPL-3)
  vantrell_notice(mingw-w64 "the mingw-w64 runtime start-up code and winpthreads, linked statically"
    "every binary" ${debian_doc}/mingw-w64-i686-dev/copyright)
endif()
install(FILES "${notices_index}" DESTINATION THIRD-PARTY-NOTICES RENAME README.txt COMPONENT release)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the ${PROJECT_NAME} developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "32-bit screen-share plug-in, its stand-in libraries and reference host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  # The 32-bit flavour is not a cross build, so CMAKE_SYSTEM_PROCESSOR names the build machine.
  if(VANTRELL_X86_32)
    set(CPACK_SYSTEM_NAME linux-i686)
  else()
    set(CPACK_SYSTEM_NAME linux-x86_64)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};release;/")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
# The build keeps debug information; a release does not ship it.
set(CPACK_STRIP_FILES ON)
include(CPack)
