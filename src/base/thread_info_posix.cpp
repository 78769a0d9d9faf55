/*
 * Takes the process identifier from getpid and the thread's from the gettid system call.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "base/thread_info.h"

namespace base {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }
std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace base
