/*
 * Takes the driver through install, start, one question and removal, using DriverControl for each
 * system call. Query holds the lock for the whole sequence, so a second caller waits and then gets
 * the stored result. Ask gives up with -1 at the first failing step; write_vt_state_ is reached
 * only once the device has opened.
 */
#include "env/vt_driver.h"

namespace env {
namespace {
constexpr const wchar_t* kService = L"GET_VT";
constexpr std::uint32_t kErrorIoPending = 997;            // creation reported as under way: the service exists
constexpr std::uint32_t kErrorServiceExists = 1073;
constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr std::uint32_t kVtEnabled = 0x2000, kVtDisabled = 0x1000;
}  // namespace

VtDriverQuery::VtDriverQuery(DriverControl& control, std::wstring driver_file,
                             std::function<void(std::int64_t)> write_vt_state)
    : control_(control), driver_file_(std::move(driver_file)), write_vt_state_(std::move(write_vt_state)) {}

int VtDriverQuery::Query() {
  std::lock_guard guard(lock_);
  if (result_ != -2) return result_;
  // Set before Ask so that, if it throws, later calls return -1 instead of installing the driver
  // again.
  result_ = -1;
  control_.EnableDebugPrivilege(true);
  result_ = Ask();
  control_.EnableDebugPrivilege(false);
  return result_;
}

int VtDriverQuery::Ask() {
  control_.RemoveService(kService);  // a leftover of an interrupted run
  if (!control_.OpenManager()) return -1;
  const std::uint32_t created = control_.CreateDriverService(kService, driver_file_);
  if (created == kErrorIoPending || created == kErrorServiceExists) {
    if (!control_.OpenExistingService(kService)) {
      control_.Cleanup();
      return -1;
    }
  } else if (created != 0) {
    control_.Cleanup();
    return -1;
  }
  const std::uint32_t started = control_.StartDriverService();
  if (started != 0 && started != kErrorServiceAlreadyRunning) {
    control_.Cleanup();
    return -1;
  }
  if (!control_.OpenDevice(L"\\\\.\\InfoDriver")) {
    control_.Cleanup();
    return -1;
  }
  // Stays -1 when the request fails or the word is neither constant; whole words are compared, so
  // 0x3000 is unknown too.
  int result = -1;
  if (const auto answer = control_.Control(kVtControlCode, kVtQueryWord)) {
    if (*answer == kVtEnabled) result = 1;
    if (*answer == kVtDisabled) result = 0;
  }
  write_vt_state_(result);
  control_.Cleanup();
  return result;
}

}  // namespace env
