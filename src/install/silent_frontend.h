// The front-end without a window: runs the task on the install thread, waits
// for it (or for Stop), makes the shortcuts after a completed install.
// Threads as for InstallWrapper (frontend.h).
#pragma once

#include <condition_variable>
#include <mutex>

#include "install/frontend.h"

namespace install {

class InstallSilent : public InstallWrapper {
 public:
  using InstallWrapper::InstallWrapper;
  bool NotifyState(const InstallState& state) override;
  bool NotifyAppEvent(const AppEvent& event) override;
  void OnInstallState(const InstallState& state) override;
  void OnAppEvent(const AppEvent&) override {}
  void Exec() override;

 protected:
  void WakeExec() override;
  // Runs the task on the install thread until it ends or is stopped, then the
  // shortcut step when it completed.
  void RunTask();

 private:
  void Finish();

  std::mutex lock_;
  std::condition_variable wake_;
};

}  // namespace install
