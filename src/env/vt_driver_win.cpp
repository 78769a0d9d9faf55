#include "env/vt_driver_win.h"

#include <windows.h>

#include "base/scoped_handle_win.h"

namespace env {
namespace {

class WindowsDriverControl : public DriverControl {
 public:
  // Cleanup resets each handle it closes, so running it again here after an explicit call does
  // nothing.
  ~WindowsDriverControl() override { Cleanup(); }

  bool EnableDebugPrivilege(bool enable) override {
    base::ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.receive())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    return LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
           AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
  }

  // Uses handles of its own, so it works before OpenManager and leaves the members alone.
  void RemoveService(const std::wstring& name) override {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS)) {
      SERVICE_STATUS status;
      // The result is ignored because a service that is not running cannot be stopped but must
      // still be deleted.
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }

  bool OpenManager() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    return manager_ != nullptr;
  }

  std::uint32_t CreateDriverService(const std::wstring& name, const std::wstring& driver_file) override {
    service_ = CreateServiceW(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                              SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, driver_file.c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    return service_ ? 0 : GetLastError();
  }

  bool OpenExistingService(const std::wstring& name) override {
    service_ = OpenServiceW(manager_, name.c_str(), SERVICE_ALL_ACCESS);
    return service_ != nullptr;
  }

  std::uint32_t StartDriverService() override { return StartServiceW(service_, 0, nullptr) ? 0 : GetLastError(); }

  bool OpenDevice(const std::wstring& name) override {
    device_.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return device_.valid();
  }

  std::optional<std::uint32_t> Control(std::uint32_t code, std::uint32_t input) override {
    DWORD output = 0, got = 0;
    if (!DeviceIoControl(device_.get(), code, &input, sizeof input, &output, sizeof output, &got, nullptr) ||
        got != sizeof output) {
      return std::nullopt;
    }
    return output;
  }

  void Cleanup() override {
    device_.reset();
    if (service_) {
      SERVICE_STATUS status;
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      DeleteService(service_);
      CloseServiceHandle(service_);
      service_ = nullptr;
    }
    if (manager_) CloseServiceHandle(manager_);
    manager_ = nullptr;
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  base::ScopedHandle device_;
};

}  // namespace

std::unique_ptr<DriverControl> MakeWindowsDriverControl() { return std::make_unique<WindowsDriverControl>(); }

}  // namespace env
