/*
 * Returns the identifiers Windows gives the calling process and thread.
 */
#include <windows.h>

#include "base/thread_info.h"

namespace base {

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }
std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace base
