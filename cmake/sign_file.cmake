cmake_minimum_required(VERSION 3.25)
# Signs EXE in place with osslsigncode (SHA-256, the product's name as the
# signature's description). Run as:
#   cmake -DOSSLSIGNCODE=... -DCERT=... -DKEY=... [-DTIMESTAMP_URL=...] -DEXE=... -P sign_file.cmake
set(_out "${EXE}.signing")
file(REMOVE "${_out}")
set(_ts "")
if(TIMESTAMP_URL)
  set(_ts -ts "${TIMESTAMP_URL}")
endif()
execute_process(COMMAND "${OSSLSIGNCODE}" sign -certs "${CERT}" -key "${KEY}" -h sha256 -n "Zentrova" ${_ts}
                        -in "${EXE}" -out "${_out}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
if(NOT _rc EQUAL 0)
  file(REMOVE "${_out}")
  message(FATAL_ERROR "signing ${EXE} failed:\n${_log}")
endif()
file(RENAME "${_out}" "${EXE}")
