/*
 * Formats the exception address into a stack buffer with wsprintfA, logs it beside the code, then
 * continues the search so later handlers still run.
 */
#include "app/exception_handler_win.h"

#include "base/log.h"

namespace app {

LONG CALLBACK ExceptionHandler(EXCEPTION_POINTERS* info) {
  char address[32];
  wsprintfA(address, "0x%p", info->ExceptionRecord->ExceptionAddress);
  ZV_LOG_ERROR("Crash!!!, exception code: {}, exception address: {}", info->ExceptionRecord->ExceptionCode,
               address);
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallExceptionHandler() { AddVectoredExceptionHandler(0, ExceptionHandler); }

}  // namespace app
