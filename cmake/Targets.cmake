# Helpers that keep the layering visible in the build:
#   zv_neutral_library(name SOURCES...) platform-neutral code; builds in both
#                                       builds and may not include Win32 headers
#   zv_win_library(name SOURCES...)     Win32 code; only in the Windows build
#   zv_test(name SOURCES... LIBS ...)   a GoogleTest program; on Windows it runs
#                                       under Wine in the build tree's own prefix

set(ZV_NEUTRAL_GUARD_DIR "${CMAKE_SOURCE_DIR}/cmake/neutral_guard")

function(zv_neutral_library name)
  add_library(${name} STATIC ${ARGN})
  # BEFORE: the guard headers must win over the system ones.
  target_include_directories(${name} BEFORE PRIVATE "${ZV_NEUTRAL_GUARD_DIR}")
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
endfunction()

function(zv_win_library name)
  if(NOT WIN32)
    message(FATAL_ERROR "zv_win_library(${name}) outside the Windows build")
  endif()
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
endfunction()

# zv_test(name SOURCES a.cpp ... LIBS lib ... [NEUTRAL] [ARGS ...] [DEPENDS target ...])
# NEUTRAL tests run in both builds; the others exist only in the Windows build.
function(zv_test name)
  cmake_parse_arguments(T "NEUTRAL" "" "SOURCES;LIBS;ARGS;DEPENDS" ${ARGN})
  if(NOT WIN32 AND NOT T_NEUTRAL)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zv::gmock)
  if(T_NEUTRAL)
    target_include_directories(${name} BEFORE PRIVATE "${ZV_NEUTRAL_GUARD_DIR}")
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(WIN32)
    # One ctest entry per program: every Wine start costs a few hundred ms.
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS wine)
  else()
    gtest_discover_tests(${name} EXTRA_ARGS ${T_ARGS} PROPERTIES LABELS host)
  endif()
endfunction()
