#include "base/busy_retry.h"

#include "base/log.h"

namespace base {

bool IsBusyError(std::uint32_t error) {
  constexpr std::uint32_t kSharingViolation = 32, kLockViolation = 33;
  return error == kSharingViolation || error == kLockViolation;
}

std::uint32_t RetryWhileBusy(std::string_view what, const std::function<std::uint32_t()>& attempt,
                             const std::function<void(std::chrono::milliseconds)>& sleep, BusyWaits waits) {
  constexpr std::uint32_t kAccessDenied = 5;
  const auto busy = [&](std::uint32_t error) {
    return IsBusyError(error) || (waits.access_denied_too && error == kAccessDenied);
  };
  std::uint32_t result = attempt();
  if (!busy(result)) return result;
  // Said when the waiting starts, so a log read meanwhile shows why the run
  // stands still; how it ended shows in what the caller does next.
  ZV_LOG("{} is held by another program (error {}): waiting up to {} ms", what, result, waits.limit.count());
  std::chrono::milliseconds waited{0};
  while (busy(result) && waited < waits.limit) {
    if (sleep) sleep(waits.step);
    waited += waits.step;
    result = attempt();
  }
  return result;
}

}  // namespace base
