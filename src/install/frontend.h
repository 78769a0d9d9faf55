// The front-end base: what wWinMain runs. InstallWrapper owns the install
// task, runs it on the install thread and stops it; the front-ends
// (silent_frontend.h, and the windows) derive from it. Both receive the task's states through IInstallNotify and
// the store's app events and control requests over IPC (messages 50001 and
// 50002, and query 50001 for a download-only run).
//
// Threads: the main thread runs Exec; the install thread calls NotifyState;
// the IPC receiving thread calls the message handlers, OnUserInstallCtrl and
// possibly Stop. Stop runs once per process (later calls wait for the first
// and return); it also wakes a waiting silent Exec, so a task that never
// reaches a final state cannot keep the process waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/global_config.h"
#include "install/install_impl.h"
#include "install/store_messages.h"

namespace install {

struct FrontEndEnv {
  std::function<void()> launch_store;                 // LaunchStoreAfterInstall
  std::function<void(const std::string&)> report_common_action;
  std::function<void(const config::RunRecord&)> report_failure;  // the installer failure event
  std::function<bool()> is_product_installed;
  // Shortcut step after a silent install.
  std::function<bool()> create_desktop_link;
  std::function<bool()> create_start_menu_link;
  std::function<std::uint64_t()> read_desktop_mark;
  std::function<void()> set_desktop_mark;
  // Clears the unfinished-install mark: the shortcuts were the last step.
  std::function<void()> install_finished;
  std::chrono::milliseconds stop_wait{3000};
};

// Lifetime: the entry holds the front-end until IPC has stopped; the IPC
// handlers and the responder hold it weakly (a message that arrives after it
// is gone does nothing), and the install thread holds the task it runs, so a
// thread detached by Stop (103) never outlives what it uses.
class InstallWrapper : public IInstallNotify, public std::enable_shared_from_this<InstallWrapper> {
 public:
  InstallWrapper(config::GlobalConfig& config, FrontEndEnv env) : config_(config), env_(std::move(env)) {}
  ~InstallWrapper() override;

  void SetTask(std::unique_ptr<InstallImpl> task) { task_ = std::move(task); }
  InstallImpl* task() const { return task_.get(); }

  virtual bool NotifyAppEvent(const AppEvent& event) = 0;
  virtual void OnInstallState(const InstallState& state) = 0;
  virtual void OnAppEvent(const AppEvent& event) = 0;
  void OnUserInstallCtrl(const InstallCtrl& ctrl);
  virtual void Exec() = 0;
  virtual void Stop();

  // The IPC subscription: handlers for 50001 and 50002, and the query 50001
  // responder when install_action is 1. `register_handler` /
  // `register_responder` are ipc::RegisterHandler / RegisterResponder. Call it
  // on a front-end held by a shared_ptr: the handlers keep a weak reference.
  void InitIpc(const std::function<void(std::int32_t, std::function<bool(const nlohmann::json&)>)>& register_handler,
               const std::function<void(std::int32_t, std::function<nlohmann::json(const nlohmann::json&)>)>&
                   register_responder);

  bool finished() const { return finished_.load(); }

 protected:
  void StartInstallThread();
  // The shortcuts after an install (desktop link per its marker, Start menu).
  void ShortcutStep();
  virtual void WakeExec() {}
  // Stop's work, run once per process.
  void StopTask();

  config::GlobalConfig& config_;
  FrontEndEnv env_;
  std::atomic<bool> finished_{false};
  std::shared_ptr<InstallImpl> task_;
  std::thread install_thread_;
};

// Stop runs once per process; tests that make several front-ends in one
// process start over with this.
void ResetStopOnceForTests();

}  // namespace install
