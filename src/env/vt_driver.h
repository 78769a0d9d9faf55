// Windows 7 has no system report of whether virtualization is enabled in
// firmware, so there the product asks a small kernel driver it ships
// ("cpuinfo_signed.sys", service "GET_VT", device "\\.\InfoDriver"). The
// query installs the driver as an on-demand service, asks once, and removes
// the service again; the answer is kept for the process and stored as
// "VtState".
//
// The decisions live here; the service manager, device and privilege calls
// come through DriverControl (vt_driver_win.cpp has the real ones, tests a
// recording fake). The query runs only on Windows 7 with VT support; the
// caller decides that.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace env {

class DriverControl {
 public:
  virtual ~DriverControl() = default;
  virtual bool EnableDebugPrivilege(bool enable) = 0;
  // Stops and deletes the service when it exists; failures ignored.
  virtual void RemoveService(const std::wstring& name) = 0;
  // Opens the manager with full access; false when it cannot be opened.
  virtual bool OpenManager() = 0;
  // Creates the on-demand kernel-driver service: 0, or the system error.
  virtual std::uint32_t CreateDriverService(const std::wstring& name, const std::wstring& driver_file) = 0;
  virtual bool OpenExistingService(const std::wstring& name) = 0;
  // Starts the opened service: 0, or the system error.
  virtual std::uint32_t StartDriverService() = 0;
  virtual bool OpenDevice(const std::wstring& device) = 0;
  // One control request with a 32-bit word in and out; nullopt when it fails.
  virtual std::optional<std::uint32_t> Control(std::uint32_t code, std::uint32_t input) = 0;
  // Stops and deletes the opened service, closes the device and the manager.
  virtual void Cleanup() = 0;
};

// The word the driver expects with every query (shared with the driver).
inline constexpr std::uint32_t kVtQueryWord = 0x56544751;  // "QGTV"
inline constexpr std::uint32_t kVtControlCode = 0x222000;

class VtDriverQuery {
 public:
  // `write_vt_state` stores the answer (1, 0, or -1 for an unknown answer).
  VtDriverQuery(DriverControl& control, std::wstring driver_file,
                std::function<void(std::int64_t)> write_vt_state);
  // The cached answer after the first call; -1 when the driver could not be
  // installed, started or opened (nothing written then).
  int Query();

 private:
  int Ask();
  DriverControl& control_;
  std::wstring driver_file_;
  std::function<void(std::int64_t)> write_vt_state_;
  std::mutex lock_;
  int result_ = -2;  // -2: not asked yet; guarded by lock_
};

}  // namespace env
