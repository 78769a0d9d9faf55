# Windows x64 cross build with Debian's MinGW-w64 (posix thread model).
# ZV_DEPS_PREFIX names the prefix that scripts/bootstrap.sh prints (the cached
# cross-built libraries); it comes from the environment on first configure.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

if(NOT ZV_DEPS_PREFIX AND DEFINED ENV{ZENTROVA_DEPS_PREFIX})
  set(ZV_DEPS_PREFIX "$ENV{ZENTROVA_DEPS_PREFIX}" CACHE PATH "Cross-built Windows libraries")
endif()
if(NOT ZV_DEPS_PREFIX)
  message(FATAL_ERROR "ZV_DEPS_PREFIX is not set: run scripts/bootstrap.sh (or `make`) first")
endif()

set(CMAKE_FIND_ROOT_PATH "${ZV_DEPS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
