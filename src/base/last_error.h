// The operating system's own error code of the last failed call on this
// thread, for the log lines that quote it ("GLE: N"): GetLastError on
// Windows, errno elsewhere. Read it right after the failing call.
#pragma once

namespace base {

unsigned long LastSystemError();

}  // namespace base
