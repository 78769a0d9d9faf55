# Helpers that keep the layering visible in the build:
#   zv_neutral_library(name SOURCES...) platform-neutral code; builds in both
#                                       builds (the layering check keeps Win32
#                                       headers out of files not named *_win.*)
#   zv_win_library(name SOURCES...)     Win32 code; only in the Windows build
#   zv_test(name SOURCES... LIBS ...)   a GoogleTest program; on Windows it runs
#                                       under Wine in the build tree's own prefix

# The layering check (cmake/check_layering.cmake) runs before any of our
# targets compiles; it reads every source of src/, tools/ and tests/.
file(GLOB_RECURSE ZV_ALL_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.h" "${CMAKE_SOURCE_DIR}/src/*.cpp"
     "${CMAKE_SOURCE_DIR}/tools/*.h" "${CMAKE_SOURCE_DIR}/tools/*.cpp" "${CMAKE_SOURCE_DIR}/tests/*.h"
     "${CMAKE_SOURCE_DIR}/tests/*.cpp")
set(_zv_layering_stamp "${CMAKE_BINARY_DIR}/layering.stamp")
add_custom_command(OUTPUT "${_zv_layering_stamp}"
  COMMAND "${CMAKE_COMMAND}" "-DROOT=${CMAKE_SOURCE_DIR}" "-DSTAMP=${_zv_layering_stamp}"
          -P "${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake"
  DEPENDS ${ZV_ALL_SOURCES} "${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake" "${CMAKE_SOURCE_DIR}/cmake/include_lanes.txt"
  COMMENT "Checking the layering rules" VERBATIM)
add_custom_target(zv_layering_check DEPENDS "${_zv_layering_stamp}")

function(zv_neutral_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  add_dependencies(${name} zv_layering_check)
endfunction()

function(zv_win_library name)
  if(NOT WIN32)
    message(FATAL_ERROR "zv_win_library(${name}) outside the Windows build")
  endif()
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  add_dependencies(${name} zv_layering_check)
endfunction()

# zv_test(name SOURCES a.cpp ... LIBS lib ... [NEUTRAL] [ARGS ...] [DEPENDS target ...]
#         [FIXTURES name ...])
# NEUTRAL tests run in both builds; the others exist only in the Windows build.
function(zv_test name)
  cmake_parse_arguments(T "NEUTRAL" "" "SOURCES;LIBS;ARGS;DEPENDS;FIXTURES" ${ARGN})
  if(NOT WIN32 AND NOT T_NEUTRAL)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zv::gmock zv::json)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  add_dependencies(${name} zv_layering_check)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(WIN32)
    # One ctest entry per program: every Wine start costs a few hundred ms.
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${T_FIXTURES}" LABELS wine TIMEOUT 600)
    if(T_FIXTURES)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_FIXTURES}")
    endif()
  elseif(T_FIXTURES)
    # A shared server's state (faults, received requests) is one test's at a time.
    gtest_discover_tests(${name} EXTRA_ARGS ${T_ARGS} PROPERTIES LABELS host FIXTURES_REQUIRED "${T_FIXTURES}"
                         RESOURCE_LOCK "${T_FIXTURES}" TIMEOUT 300)
  else()
    # A test that hangs fails after five minutes instead of holding CI up.
    gtest_discover_tests(${name} EXTRA_ARGS ${T_ARGS} PROPERTIES LABELS host TIMEOUT 300)
  endif()
endfunction()

# The local product server of this build tree: one instance for the whole test
# run, started and stopped by ctest fixtures ("product_server"); tests read its
# ports from ${ZV_SERVER_STATE}/ports.json.
set(ZV_SERVER_STATE "${CMAKE_BINARY_DIR}/product-server")
function(zv_add_product_server_fixture)
  add_test(NAME product_server_start COMMAND "${CMAKE_SOURCE_DIR}/scripts/product-server.sh" start
           "${ZV_SERVER_STATE}" "${ZV_SIGNING_KEY}" --test-release)
  add_test(NAME product_server_stop COMMAND "${CMAKE_SOURCE_DIR}/scripts/product-server.sh" stop "${ZV_SERVER_STATE}")
  set_tests_properties(product_server_start PROPERTIES FIXTURES_SETUP product_server TIMEOUT 120)
  set_tests_properties(product_server_stop PROPERTIES FIXTURES_CLEANUP product_server)
endfunction()
