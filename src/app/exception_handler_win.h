// A vectored exception handler that leaves one log line for every exception
// raised in the process (caught ones included: C++ exceptions are raised
// through the system on x64) and never handles anything itself.
#pragma once

#include <windows.h>

namespace app {

LONG CALLBACK ExceptionHandler(EXCEPTION_POINTERS* info);
// Registers the handler after the others (not first).
void InstallExceptionHandler();

}  // namespace app
