# Compiles through ccache when it is installed. The cache lives outside the
# clone, so a fresh clone on the same machine (CI's) reuses what an earlier
# build compiled, while a new machine builds from nothing:
#   VANTRELL_CCACHE_DIR, else /var/cache/vantrell-ccache when this user may write
#   there (scripts/setup.sh makes it and caps its size), else ccache's own
#   folder in the user's home.
# Paths under the source folder are hashed relative to it and the build folder
# is not hashed, so two clones at different paths share entries; a file whose
# command line names its clone's path (a -D with a source path) still misses.
option(VANTRELL_CCACHE "Compile through ccache when it is installed" ON)
if(NOT VANTRELL_CCACHE)
  return()
endif()
find_program(VANTRELL_CCACHE_PROGRAM ccache)
if(NOT VANTRELL_CCACHE_PROGRAM)
  return()
endif()
set(cache_dir "$ENV{VANTRELL_CCACHE_DIR}")
if(cache_dir STREQUAL "")
  execute_process(COMMAND test -d /var/cache/vantrell-ccache -a -w /var/cache/vantrell-ccache
                  RESULT_VARIABLE not_writable)
  if(not_writable EQUAL 0)
    set(cache_dir /var/cache/vantrell-ccache)
  endif()
endif()
set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1)
if(NOT cache_dir STREQUAL "")
  list(APPEND launcher CCACHE_DIR=${cache_dir})
endif()
list(APPEND launcher ${VANTRELL_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
