// The crash log line: one line for an exception that ends the process, none
// for the many the process raises and handles itself (every C++ exception
// travels through the system's exception dispatch on x64, and system
// libraries raise and handle their own), which a log reader would take for
// crashes.
#pragma once

#include <windows.h>

namespace app {

// The process's top-level filter: runs only for an exception no handler
// took, logs it and lets the system end the process as it would anyway.
LONG CALLBACK ExceptionHandler(EXCEPTION_POINTERS* info);
// Installs the filter, and a terminate handler that logs a C++ exception
// nothing caught (the runtime ends the process through abort() for it, not
// through an unhandled system exception).
void InstallExceptionHandler();

}  // namespace app
