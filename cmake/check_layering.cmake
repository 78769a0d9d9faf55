cmake_minimum_required(VERSION 3.25)
# The rules that keep dependencies pointing down and the elevated process
# safe, checked on every build:
#  1. Only files named *_win.* (and their tests, *_win_test.*) include Win32
#     headers; everything else builds on the host too.
#  2. src/platform/ holds generic Win32 wrappers: its code includes our own
#     headers from base/ and platform/ only (its tests may add tests' support/).
#  3. Product code deletes, moves, copies and links files only through the
#     helpers that open a file once and act through that handle (a path
#     looked up twice lets whoever can change a folder on the way swap in a
#     link between the two): the path-based calls are refused in src/
#     outside those helpers; tests, tools and benchmarks may use them.
#  4. Each subsystem's product code includes only the folders that
#     cmake/include_lanes.txt allows it (its tests may include anything).
# Run as: cmake -DROOT=<source dir> -DSTAMP=file -P check_layering.cmake
# Third-party headers may still pull Win32 headers in on Windows (curl.h does);
# what matters is that our own portable code never calls Windows itself.
set(_win32 "windows|winsock2?|ws2tcpip|winreg|winbase|windef|winuser|wingdi|winerror|winnt|winhttp|wininet|\
shlobj|shellapi|shlwapi|shobjidl|objbase|objidl|ole2|oleauto|olectl|propidl|unknwn|combaseapi|comdef|winioctl|\
ntddscsi|tlhelp32|psapi|winternl|sddl|aclapi|accctrl|securitybaseapi|wincrypt|bcrypt|ncrypt|wintrust|softpub|\
netfw|initguid|knownfolders|commctrl|commdlg|gdiplus|wincodec|dwmapi|uxtheme|wtsapi32|userenv|winsvc|setupapi|\
devguid|cfgmgr32|wbemidl|iphlpapi|dbghelp|imagehlp|lmcons|ntsecapi|processthreadsapi|synchapi|fileapi|\
libloaderapi|heapapi|memoryapi|handleapi|errhandlingapi|sysinfoapi|timezoneapi|process|io|direct|conio|mmsystem")
set(_win32_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](${_win32})\\.h[>\"]")
set(_ours_pattern "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
set(_path_calls "(^|[^A-Za-z0-9_])(DeleteFile[AW]?|RemoveDirectory[AW]?|MoveFile(Ex|WithProgress)?[AW]?|\
CopyFile(Ex|2)?[AW]?|ReplaceFile[AW]?|CreateHardLink[AW]?|CreateSymbolicLink[AW]?|_wremove|_wrename|_wunlink|_wrmdir|\
unlink|unlinkat|rmdir|std::rename|(filesystem|fs)::(remove|remove_all|rename|copy|copy_file|copy_symlink|\
create_symlink|create_directory_symlink|create_hard_link))[ \t]*\\(")
set(_path_call_helpers "src/base/remove_tree_win.cpp;src/base/remove_tree_posix.cpp;src/base/move_file_win.cpp;\
src/base/move_file_posix.cpp;src/platform/checked_write_win.cpp")

# The lanes: for each folder under src/, the folders it may include.
file(STRINGS "${ROOT}/cmake/include_lanes.txt" _lane_lines REGEX "^[a-z_/]+:")
set(_lane_folders "")
foreach(line IN LISTS _lane_lines)
  string(REGEX REPLACE "^([a-z_/]+):.*" "\\1" _folder "${line}")
  string(REGEX REPLACE "^[a-z_/]+:[ \t]*" "" _allowed "${line}")
  string(REGEX REPLACE "[ \t]+" ";" _allowed "${_allowed}")
  string(REPLACE "/" "_" _key "${_folder}")
  set(_lane_${_key} "${_allowed}")
  list(APPEND _lane_folders "${_folder}")
endforeach()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${ROOT}"
     "${ROOT}/src/*.h" "${ROOT}/src/*.cpp" "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp"
     "${ROOT}/tests/*.h" "${ROOT}/tests/*.cpp")
set(_bad "")
foreach(f IN LISTS _files)
  get_filename_component(_stem "${f}" NAME_WE)
  if(NOT _stem MATCHES "_win(_test)?$")
    file(STRINGS "${ROOT}/${f}" _hits REGEX "${_win32_pattern}")
    foreach(h IN LISTS _hits)
      string(STRIP "${h}" h)
      list(APPEND _bad "${f}: ${h} (only files named *_win.* may include Win32 headers)")
    endforeach()
  endif()
  if(f MATCHES "^src/" AND NOT _stem MATCHES "_test$" AND NOT f IN_LIST _path_call_helpers)
    file(STRINGS "${ROOT}/${f}" _hits REGEX "${_path_calls}")
    foreach(h IN LISTS _hits)
      string(STRIP "${h}" h)
      list(APPEND _bad "${f}: ${h} (delete, move, copy or link files through the one-handle helpers: \
base::RemoveTree for files and trees, base::MoveFileReplacing, platform::DeleteFileWhereNamed, \
platform::RemoveEmptyFolderWhereNamed, platform::CopyFileWhereNamed, platform::WriteFileWhereNamed)")
    endforeach()
  endif()
  if(f MATCHES "^src/" AND NOT _stem MATCHES "_test$")
    # The file's folder: src/<folder>/, or src/ui/kit/ for the window kit.
    string(REGEX REPLACE "^src/([a-z_]+)/.*" "\\1" _folder "${f}")
    if(f MATCHES "^src/ui/kit/")
      set(_folder "ui/kit")
    endif()
    string(REPLACE "/" "_" _key "${_folder}")
    if(NOT _folder IN_LIST _lane_folders)
      list(APPEND _bad "${f}: src/${_folder}/ has no line in cmake/include_lanes.txt")
    elseif(NOT _lane_${_key} STREQUAL "*")
      file(STRINGS "${ROOT}/${f}" _hits REGEX "${_ours_pattern}")
      foreach(h IN LISTS _hits)
        string(REGEX REPLACE "${_ours_pattern}.*" "\\1" _inc "${h}")
        if(NOT _inc MATCHES "/")
          continue()  # the resource ids and other files beside the build
        endif()
        string(REGEX REPLACE "^([a-z_]+)/.*" "\\1" _target "${_inc}")
        if(_inc MATCHES "^ui/kit/")
          set(_target "ui/kit")
        endif()
        if(_target STREQUAL _folder OR _target IN_LIST _lane_${_key})
          continue()
        endif()
        list(JOIN _lane_${_key} ", " _may)
        list(APPEND _bad "${f}: includes \"${_inc}\" (src/${_folder}/ may include ${_may}: \
see cmake/include_lanes.txt)")
      endforeach()
    endif()
  endif()
  if(f MATCHES "^src/platform/")
    file(STRINGS "${ROOT}/${f}" _hits REGEX "${_ours_pattern}")
    foreach(h IN LISTS _hits)
      string(REGEX REPLACE "${_ours_pattern}.*" "\\1" _inc "${h}")
      if(_inc MATCHES "^(base|platform)/")
        continue()
      endif()
      if(_stem MATCHES "_test$" AND _inc MATCHES "^support/")
        continue()
      endif()
      list(APPEND _bad "${f}: includes \"${_inc}\" (src/platform/ depends on base/ and platform/ only)")
    endforeach()
  endif()
endforeach()
if(_bad)
  list(JOIN _bad "\n  " _text)
  message(FATAL_ERROR "layering rules broken:\n  ${_text}")
endif()
file(TOUCH "${STAMP}")
