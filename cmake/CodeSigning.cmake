# Authenticode signing of the installer, and the publisher its self-update
# trusts. Build settings:
#   ZV_CODE_SIGNING_CERT   PEM: the code-signing certificate (then any
#                          intermediates) the installer is signed with
#   ZV_CODE_SIGNING_KEY    PEM: its private key
#   ZV_CODE_SIGNING_TIMESTAMP_URL  a time-stamping service (empty: none)
#   ZV_TRUSTED_PUBLISHER_SHA256    the SHA-256 fingerprint of the signer's
#                          certificate a downloaded installer must carry;
#                          by default that of ZV_CODE_SIGNING_CERT
# Their defaults: a test publisher made once for this build tree (a root and
# a code-signing certificate it issued), kept in the build tree, out of the
# sources. A real release names the real certificate and key.
find_program(ZV_OPENSSL openssl REQUIRED)
find_program(ZV_OSSLSIGNCODE osslsigncode REQUIRED)

set(ZV_TEST_PUBLISHER_DIR "${CMAKE_BINARY_DIR}/test-publisher" CACHE INTERNAL "The build tree's test code-signing publisher")
if(NOT EXISTS "${ZV_TEST_PUBLISHER_DIR}/publisher.pem")
  file(MAKE_DIRECTORY "${ZV_TEST_PUBLISHER_DIR}")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/tools/make_test_publisher.sh" "${ZV_OPENSSL}" "${ZV_TEST_PUBLISHER_DIR}"
                  "Zentrova Test Publisher" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot make the test code-signing publisher")
  endif()
endif()
set(ZV_CODE_SIGNING_CERT "${ZV_TEST_PUBLISHER_DIR}/publisher.pem" CACHE FILEPATH
    "PEM certificate (and intermediates) the installer is signed with")
set(ZV_CODE_SIGNING_KEY "${ZV_TEST_PUBLISHER_DIR}/publisher.key" CACHE FILEPATH "PEM private key of that certificate")
set(ZV_CODE_SIGNING_TIMESTAMP_URL "" CACHE STRING "Authenticode time-stamping service (empty: no time stamp)")
if(NOT ZV_TRUSTED_PUBLISHER_SHA256)
  execute_process(COMMAND "${ZV_OPENSSL}" x509 -in "${ZV_CODE_SIGNING_CERT}" -noout -fingerprint -sha256
                  OUTPUT_VARIABLE _fp RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot read the fingerprint of ${ZV_CODE_SIGNING_CERT}")
  endif()
  string(REGEX REPLACE ".*=" "" _fp "${_fp}")
  string(REPLACE ":" "" _fp "${_fp}")
  string(STRIP "${_fp}" _fp)
  string(TOLOWER "${_fp}" _fp)
  set(ZV_TRUSTED_PUBLISHER_SHA256 "${_fp}" CACHE STRING
      "SHA-256 fingerprint of the certificate a self-update's installer must be signed with")
endif()

# Signs an executable target in place after each link.
function(zv_sign_after_build target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DOSSLSIGNCODE=${ZV_OSSLSIGNCODE}" "-DCERT=${ZV_CODE_SIGNING_CERT}"
            "-DKEY=${ZV_CODE_SIGNING_KEY}" "-DTIMESTAMP_URL=${ZV_CODE_SIGNING_TIMESTAMP_URL}"
            "-DEXE=$<TARGET_FILE:${target}>" -P "${CMAKE_SOURCE_DIR}/cmake/sign_file.cmake"
    VERBATIM)
endfunction()
