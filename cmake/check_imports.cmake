cmake_minimum_required(VERSION 3.25)
# Fails when an executable's import table names a DLL that is not one of the
# system's known DLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs, which the loader always takes from the system folder).
# Any other library must be delay-loaded, after the process has restricted its
# library search. ntdll is not in that list but is never searched for: the
# kernel maps it into every process before the loader runs. Run as: cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake
set(_known advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
           normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32)
execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${EXE}")
endif()
# Only the import tables: the delay-import section that follows names the
# delay-loaded DLLs, which are the point.
string(FIND "${_dump}" "The Import Tables" _start)
if(_start EQUAL -1)
  message(FATAL_ERROR "no import table in ${EXE}")
endif()
string(SUBSTRING "${_dump}" ${_start} -1 _imports)
string(FIND "${_imports}" "Delay Import" _end)
if(NOT _end EQUAL -1)
  string(SUBSTRING "${_imports}" 0 ${_end} _imports)
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" _names "${_imports}")
set(_bad "")
foreach(n IN LISTS _names)
  string(REPLACE "DLL Name: " "" dll "${n}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
  if(NOT stem IN_LIST _known)
    list(APPEND _bad "${dll}")
  endif()
endforeach()
if(_bad)
  list(JOIN _bad ", " _text)
  message(FATAL_ERROR "${EXE} imports DLLs that are not known DLLs (delay-load them): ${_text}")
endif()
message(STATUS "import table of ${EXE}: known DLLs only")
