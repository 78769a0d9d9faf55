// Waiting out a program that holds a fresh file: virus scanners commonly
// open a program or archive the moment it is written and keep it for a few
// seconds, and Windows then refuses other opens with a sharing or lock
// violation. Such an error is retried with short waits for a while instead
// of failing the install at once. Pure, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace base {

// ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION: the file is there and
// usable, only held by someone else right now.
bool IsBusyError(std::uint32_t error);

struct BusyWaits {
  std::chrono::milliseconds limit{10000};  // waited in all before giving up
  std::chrono::milliseconds step{250};     // one wait
  // ERROR_ACCESS_DENIED waited for too: what starting a program a scanner
  // holds fails with (never for the installer's own refusals).
  bool access_denied_too = false;
};

// Calls `attempt` until it returns anything but a busy error or the waits
// add up to the limit, waiting `step` between calls through `sleep`; returns
// the last result. A series that has to wait logs one line when it starts,
// naming `what`, the error and the limit.
std::uint32_t RetryWhileBusy(std::string_view what, const std::function<std::uint32_t()>& attempt,
                             const std::function<void(std::chrono::milliseconds)>& sleep, BusyWaits waits = {});

}  // namespace base
