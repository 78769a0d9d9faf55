/*
 * Writes one crash line and flushes the log before the process ends, by either of two routes: the
 * system's unhandled-exception filter or the C++ terminate handler, both set by
 * InstallExceptionHandler.
 */
#include "app/exception_handler_win.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "base/log.h"

namespace app {
namespace {

[[noreturn]] void UncaughtCppException() {
  std::string what = "no exception";
  // Null when terminate was called with no exception in flight, as when a joinable std::thread is
  // destroyed. Otherwise rethrowing is how the type, and so the message, is recovered.
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "not a std::exception";
    }
  }
  ZV_LOG_ERROR("Crash!!!, terminate: a C++ exception nothing caught ({})", what);
  base::LogFlush();
  std::abort();
}

}  // namespace

LONG CALLBACK ExceptionHandler(EXCEPTION_POINTERS* info) {
  char address[32];
  wsprintfA(address, "0x%p", info->ExceptionRecord->ExceptionAddress);
  ZV_LOG_ERROR("Crash!!!, exception code: {}, exception address: {}", info->ExceptionRecord->ExceptionCode,
               address);
  // The process ends once the search is over; the line must be on disk first.
  base::LogFlush();
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallExceptionHandler() {
  SetUnhandledExceptionFilter(ExceptionHandler);
  std::set_terminate(UncaughtCppException);
}

}  // namespace app
