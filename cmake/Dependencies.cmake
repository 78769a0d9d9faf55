# The third-party libraries under one set of names for both builds:
#   zv::json zv::curl zv::crypto zv::sqlite zv::zlib zv::gtest zv::gmock
# The Windows build takes the static libraries from ZV_DEPS_PREFIX (see
# scripts/build-deps.sh); the host build takes Debian's -dev packages.

function(zv_interface name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
endfunction()

if(WIN32)
  set(_p "${ZV_DEPS_PREFIX}")
  foreach(f lib/libcurl.a lib/libcrypto.a lib/libsqlite3.a lib/libSQLiteCpp.a lib/libgtest.a
            lib/libgmock.a include/nlohmann/json.hpp bin/7za.dll)
    if(NOT EXISTS "${_p}/${f}")
      message(FATAL_ERROR "${_p}/${f} is missing: rerun scripts/bootstrap.sh")
    endif()
  endforeach()

  zv_interface(zv::json)
  # -isystem: third-party headers are not ours to keep warning-free.
  target_include_directories(zv::json SYSTEM INTERFACE "${_p}/include")

  zv_interface(zv::curl)
  target_include_directories(zv::curl SYSTEM INTERFACE "${_p}/include")
  target_compile_definitions(zv::curl INTERFACE CURL_STATICLIB)
  target_link_libraries(zv::curl INTERFACE "${_p}/lib/libcurl.a" ws2_32 crypt32 bcrypt advapi32 secur32)

  zv_interface(zv::crypto)
  target_include_directories(zv::crypto SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::crypto INTERFACE "${_p}/lib/libcrypto.a" ws2_32 gdi32 crypt32 user32 advapi32)

  zv_interface(zv::sqlite)
  target_include_directories(zv::sqlite SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::sqlite INTERFACE "${_p}/lib/libSQLiteCpp.a" "${_p}/lib/libsqlite3.a")

  # Debian's libz-mingw-w64-dev also ships libz.dll.a; naming the archive keeps
  # the executable free of zlib1.dll.
  zv_interface(zv::zlib)
  target_link_libraries(zv::zlib INTERFACE -l:libz.a)

  zv_interface(zv::gtest)
  target_include_directories(zv::gtest SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::gtest INTERFACE "${_p}/lib/libgtest_main.a" "${_p}/lib/libgtest.a")
  zv_interface(zv::gmock)
  target_link_libraries(zv::gmock INTERFACE "${_p}/lib/libgmock.a" zv::gtest)

  set(ZV_SEVENZIP_DLL "${_p}/bin/7za.dll" CACHE FILEPATH "7-Zip archive handler library packed as resource 103")
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(SQLiteCpp REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(GTest REQUIRED)

  zv_interface(zv::json)
  target_link_libraries(zv::json INTERFACE nlohmann_json::nlohmann_json)
  zv_interface(zv::curl)
  target_link_libraries(zv::curl INTERFACE CURL::libcurl)
  zv_interface(zv::crypto)
  target_link_libraries(zv::crypto INTERFACE OpenSSL::Crypto)
  zv_interface(zv::sqlite)
  target_link_libraries(zv::sqlite INTERFACE SQLiteCpp SQLite::SQLite3)
  zv_interface(zv::zlib)
  target_link_libraries(zv::zlib INTERFACE ZLIB::ZLIB)
  zv_interface(zv::gtest)
  target_link_libraries(zv::gtest INTERFACE GTest::gtest_main GTest::gtest)
  zv_interface(zv::gmock)
  target_link_libraries(zv::gmock INTERFACE GTest::gmock zv::gtest)
endif()
