// Identifiers of the running process and thread as the operating system
// numbers them (GetCurrentProcessId/GetCurrentThreadId on Windows). The
// Windows definitions live in src/platform/, the host ones beside this file.
#pragma once

#include <cstdint>

namespace base {

std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

}  // namespace base
