# Fails when a platform-neutral source names a Win32 header directly.
# Run as: cmake -DSOURCES=a.cpp;b.h -DSTAMP=file -P check_neutral.cmake
# Third-party headers may still pull Win32 headers in on Windows (curl.h does);
# what matters is that our own neutral code never calls Windows itself, which
# the host build, where no such header exists, proves for everything else.
set(_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](windows|winsock2?|ws2tcpip|winreg|winbase|windef|winuser|winhttp|wininet|shlobj|shellapi|objbase|combaseapi|winioctl|tlhelp32|psapi|winternl|process|io|direct)\\.h[>\"]")
set(_bad "")
foreach(src IN LISTS SOURCES)
  set(_files "${src}")
  get_filename_component(_dir "${src}" DIRECTORY)
  get_filename_component(_stem "${src}" NAME_WE)
  if(EXISTS "${_dir}/${_stem}.h")
    list(APPEND _files "${_dir}/${_stem}.h")
  endif()
  foreach(f IN LISTS _files)
    file(STRINGS "${f}" _hits REGEX "${_pattern}")
    foreach(h IN LISTS _hits)
      string(STRIP "${h}" h)
      list(APPEND _bad "${f}: ${h}")
    endforeach()
  endforeach()
endforeach()
if(_bad)
  list(JOIN _bad "\n  " _text)
  message(FATAL_ERROR "platform-neutral code must not include Win32 headers; move the call behind a seam in src/platform/:\n  ${_text}")
endif()
file(TOUCH "${STAMP}")
