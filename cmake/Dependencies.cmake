# The third-party libraries under one set of names for both builds:
#   zv::json zv::curl zv::crypto zv::sqlite zv::zlib zv::gtest zv::gmock zv::pugixml zv::zip
# The Windows build takes the static libraries from ZV_DEPS_PREFIX (see
# scripts/build-deps.sh); the host build takes Debian's -dev packages.

function(zv_interface name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
endfunction()

if(WIN32)
  # Windows libraries that are not among the system's known DLLs are
  # delay-loaded: an import-table entry would make the loader take a copy
  # planted beside the executable (a Downloads folder) before any of our code
  # runs; a delay-loaded one is loaded on first use, after the process has
  # restricted its library search to the system folder.
  find_program(ZV_MINGW_NM x86_64-w64-mingw32-nm REQUIRED)
  find_program(ZV_MINGW_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(ZV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(_delay_dir "${CMAKE_BINARY_DIR}/delayload")
  file(MAKE_DIRECTORY "${_delay_dir}")
  foreach(_dll winhttp bcrypt crypt32 secur32 wintrust oleacc)
    find_library(_import_${_dll} NAMES lib${_dll}.a REQUIRED)
    set(_out "${_delay_dir}/lib${_dll}_delay.a")
    if(NOT EXISTS "${_out}" OR "${_import_${_dll}}" IS_NEWER_THAN "${_out}")
      execute_process(COMMAND "${CMAKE_SOURCE_DIR}/tools/make_delay_lib.sh" "${ZV_MINGW_NM}" "${ZV_MINGW_DLLTOOL}"
                              "${_import_${_dll}}" "${_dll}.dll" "${_out}"
                      RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "cannot make the delay-load library of ${_dll}.dll")
      endif()
    endif()
    # A program linked by lld (property ZV_LINK_LLD, the installer) has lld
    # build the delay-import table itself (--delayload), from an import
    # library in the short form lld reads that way: with dlltool's delay
    # library, lld would put the table among its read-only data, where the
    # first call cannot write the function's address.
    set(_short "${_delay_dir}/lib${_dll}_lld.a")
    if(NOT EXISTS "${_short}" OR "${_out}" IS_NEWER_THAN "${_short}")
      execute_process(COMMAND "${ZV_LLVM_DLLTOOL}" -m i386:x86-64 -d "${_out}.def" -D "${_dll}.dll" -l "${_short}"
                      RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "cannot make the import library of ${_dll}.dll for lld")
      endif()
    endif()
    add_library(zv::delay_${_dll} INTERFACE IMPORTED GLOBAL)
    set(_lld "$<BOOL:$<TARGET_PROPERTY:ZV_LINK_LLD>>")
    target_link_libraries(zv::delay_${_dll} INTERFACE "$<IF:${_lld},${_short},${_out}>")
    target_link_options(zv::delay_${_dll} INTERFACE "$<${_lld}:-Wl,--delayload=${_dll}.dll>")
  endforeach()

  set(_p "${ZV_DEPS_PREFIX}")
  foreach(f lib/libcurl.a lib/libcrypto.a lib/libsqlite3.a lib/libSQLiteCpp.a lib/libgtest.a
            lib/libgmock.a include/nlohmann/json.hpp bin/7za.dll lib/libpugixml.a lib/libzip.a)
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
  target_link_libraries(zv::curl INTERFACE "${_p}/lib/libcurl.a" ws2_32 zv::delay_crypt32 zv::delay_bcrypt advapi32
                        zv::delay_secur32)

  zv_interface(zv::crypto)
  target_include_directories(zv::crypto SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::crypto INTERFACE "${_p}/lib/libcrypto.a" ws2_32 gdi32 zv::delay_crypt32 user32 advapi32)

  zv_interface(zv::sqlite)
  target_include_directories(zv::sqlite SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::sqlite INTERFACE "${_p}/lib/libSQLiteCpp.a" "${_p}/lib/libsqlite3.a")

  # Debian's libz-mingw-w64-dev also ships libz.dll.a; naming the archive keeps
  # the executable free of zlib1.dll.
  zv_interface(zv::zlib)
  target_link_libraries(zv::zlib INTERFACE -l:libz.a)

  zv_interface(zv::pugixml)
  target_include_directories(zv::pugixml SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::pugixml INTERFACE "${_p}/lib/libpugixml.a")

  zv_interface(zv::zip)
  target_include_directories(zv::zip SYSTEM INTERFACE "${_p}/include")
  target_compile_definitions(zv::zip INTERFACE ZIP_STATIC)
  # libzip needs zlib after it on the link line, whatever else pulled zlib in.
  target_link_libraries(zv::zip INTERFACE "${_p}/lib/libzip.a" -l:libz.a advapi32)

  zv_interface(zv::gtest)
  target_include_directories(zv::gtest SYSTEM INTERFACE "${_p}/include")
  target_link_libraries(zv::gtest INTERFACE "${_p}/lib/libgtest_main.a" "${_p}/lib/libgtest.a")
  zv_interface(zv::gmock)
  target_link_libraries(zv::gmock INTERFACE "${_p}/lib/libgmock.a" zv::gtest)

  # The 7-Zip archive handler library packed as resource 103: the prefix's,
  # which a new dependency prefix replaces (no cache entry to go stale).
  set(ZV_SEVENZIP_DLL "${_p}/bin/7za.dll")
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(SQLiteCpp REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(GTest REQUIRED)
  find_package(pugixml REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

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
  zv_interface(zv::pugixml)
  target_link_libraries(zv::pugixml INTERFACE pugixml::pugixml)
  zv_interface(zv::zip)
  target_link_libraries(zv::zip INTERFACE PkgConfig::LIBZIP)
  zv_interface(zv::gtest)
  target_link_libraries(zv::gtest INTERFACE GTest::gtest_main GTest::gtest)
  zv_interface(zv::gmock)
  target_link_libraries(zv::gmock INTERFACE GTest::gmock zv::gtest)
endif()
