// ScopedHandle: a kernel handle that CloseHandle ends (files, processes,
// threads, tokens, pipes, events, mappings, snapshots), closed when it goes
// out of scope, on every path out of a function, so no early return can leak
// one. Both of the Win32 "no handle" values count as empty (CreateFileW gives
// INVALID_HANDLE_VALUE, most others nullptr); neither is ever closed. Not for
// handles other calls end (FindClose, RegCloseKey, WinHttpCloseHandle) nor
// for pseudo-handles (GetCurrentProcess).
#pragma once

#include <windows.h>

namespace base {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

  // Closes the handle held (if any) and holds `handle` instead.
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  // Gives the handle up without closing it: the caller owns it now.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // For an out-parameter (OpenProcessToken, CreatePipe): the one held is
  // closed first.
  HANDLE* receive() {
    reset();
    return &handle_;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace base
