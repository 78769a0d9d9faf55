#include "base/busy_retry.h"

#include "base/log.h"

namespace base {

bool IsBusyError(std::uint32_t error) {
  constexpr std::uint32_t kSharingViolation = 32, kLockViolation = 33;
  return error == kSharingViolation || error == kLockViolation;
}

std::uint32_t RetryWhileBusy(std::string_view what, const std::function<std::uint32_t()>& attempt,
                             const std::function<void(std::chrono::milliseconds)>& sleep, BusyWaits waits) {
  std::uint32_t result = attempt();
  if (!IsBusyError(result)) return result;
  const std::uint32_t first = result;
  std::chrono::milliseconds waited{0};
  while (IsBusyError(result) && waited < waits.limit) {
    if (sleep) sleep(waits.step);
    waited += waits.step;
    result = attempt();
  }
  if (IsBusyError(result)) {
    ZV_LOG_ERROR("{} is held by another program (error {}): still held after {} ms, giving up", what, result,
                 waited.count());
  } else {
    ZV_LOG("{} was held by another program (error {}): usable after {} ms", what, first, waited.count());
  }
  return result;
}

}  // namespace base
