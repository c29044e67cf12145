# The mingw build must not see /usr/include (it would pull Linux system headers):
# it gets a folder holding only the header-only libraries it uses.
function(vantrell_header_only_folder out)
  set(dir "${CMAKE_BINARY_DIR}/header-only")
  foreach(lib fmt spdlog utf8cpp stb CLI nlohmann)
    if(NOT EXISTS "/usr/include/${lib}")
      message(FATAL_ERROR "/usr/include/${lib} is missing; run scripts/setup.sh")
    endif()
    file(COPY "/usr/include/${lib}" DESTINATION "${dir}")
  endforeach()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
