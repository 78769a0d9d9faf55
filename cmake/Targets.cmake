# Helpers that keep the layering visible in the build:
#   zv_neutral_library(name SOURCES...) platform-neutral code; builds in both
#                                       builds; a source (or its header) that
#                                       names a Win32 header fails the build
#   zv_win_library(name SOURCES...)     Win32 code; only in the Windows build
#   zv_test(name SOURCES... LIBS ...)   a GoogleTest program; on Windows it runs
#                                       under Wine in the build tree's own prefix

# Adds a check of `sources` for Win32 includes that runs before `target` compiles.
function(zv_check_neutral target)
  set(_abs "")
  foreach(s IN LISTS ARGN)
    get_filename_component(a "${s}" ABSOLUTE)
    list(APPEND _abs "${a}")
  endforeach()
  set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.neutral.stamp")
  set(_deps "${_abs}")
  foreach(a IN LISTS _abs)
    get_filename_component(_dir "${a}" DIRECTORY)
    get_filename_component(_stem "${a}" NAME_WE)
    if(EXISTS "${_dir}/${_stem}.h")
      list(APPEND _deps "${_dir}/${_stem}.h")
    endif()
  endforeach()
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCES=${_abs}" "-DSTAMP=${_stamp}" -P "${CMAKE_SOURCE_DIR}/cmake/check_neutral.cmake"
    DEPENDS ${_deps} "${CMAKE_SOURCE_DIR}/cmake/check_neutral.cmake"
    COMMENT "Checking ${target} for Win32 includes" VERBATIM)
  add_custom_target(${target}_neutral_check DEPENDS "${_stamp}")
  add_dependencies(${target} ${target}_neutral_check)
endfunction()

function(zv_neutral_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  zv_check_neutral(${name} ${ARGN})
endfunction()

function(zv_win_library name)
  if(NOT WIN32)
    message(FATAL_ERROR "zv_win_library(${name}) outside the Windows build")
  endif()
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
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
  if(T_NEUTRAL)
    zv_check_neutral(${name} ${T_SOURCES})
  endif()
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
