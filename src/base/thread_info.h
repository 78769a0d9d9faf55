// Identifiers of the running process and thread as the operating system
// numbers them (GetCurrentProcessId/GetCurrentThreadId on Windows). The
// Windows definitions in thread_info_win.cpp, the host ones in thread_info_posix.cpp.
#pragma once

#include <cstdint>

namespace base {

std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

}  // namespace base
