// Install: the task of a first installation. Execute runs the download stage
// (component list, archives) and/or the install stage (registry values, the
// 7-Zip library, every component, final registry values and shell entries)
// as install_action says: 0 both, 1 download only, 2 install only.
//
// Threads: Execute on the install thread; Cancel/Pause/Resume from the
// front-end or IPC thread (they take the run-control lock and flip the
// downloader's flags, never waiting for the download). The progress throttle
// is one per process; OnDownloadProgress runs on the downloader's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "install/comp_info.h"
#include "install/download_step.h"
#include "install/install_impl.h"

namespace install {

struct TaskEnv {
  oem::OemTable* cache = nullptr;  // the per-channel update-information cache; may be null
  UpdateInfoRequest request_update_info;
  std::function<bool()> set_pre_registry;
  // Marks the install unfinished (true) before the setup programs run (they
  // make the product look installed), and clears the mark (false) when the
  // task has done its last step: only an install cut short keeps it, so the
  // next run installs again instead of handing over.
  std::function<void(bool unfinished)> mark_install_unfinished;
  std::function<bool(const std::vector<int>& component_types)> set_post_registry;
  std::function<void()> register_product_shell;  // uninstall entry and URL protocol
  std::function<void()> write_auto_start;        // QuillonAutoStartSwitch and the switches
  std::function<void(const std::string&)> mark_oem_counter;  // the OEM counter mark by name
  std::function<void()> query_sdk;               // IPC query 10011 to client 50001, waited for
  std::function<std::int64_t()> throttle_clock;  // 100-ns ticks for the progress throttle
  DownloadHooks download;  // downloader, fallback, sleep, ...; the task fills in the notices
};

class Install : public InstallImpl {
 public:
  Install(config::GlobalConfig& config, std::weak_ptr<IInstallNotify> notify, InstallEnv env, TaskEnv task);

  std::int32_t Execute() override;
  void Cancel() override;
  void Pause() override;
  void Resume() override;

  // Nothing when the stage succeeded; otherwise what BadExit returned (the
  // exit code, which some failures leave at 0).
  std::optional<std::int32_t> DownloadStage();
  std::optional<std::int32_t> InstallStage();
  bool RequestCompInfo();
  void OnDownloadProgress(double percent, std::uint64_t component_size, data::ComponentType type);

  std::uint64_t total_size() const { return total_size_; }
  bool used_cached_info() const { return used_cached_info_; }
  RunControl& control() { return control_; }

 private:
  TaskEnv task_;
  RunControl control_;
  std::uint64_t total_size_ = 0;
  std::uint64_t finished_size_ = 0;
  bool used_cached_info_ = false;
  bool obtained_ = false;  // the component list was obtained (it may be empty after filtering)
  std::atomic<bool> pause_notice_pending_{false};
  std::unique_ptr<varlo::Varlo> own_downloader_;  // when the environment gives none
};

// The process's progress throttle.
ProgressThrottle& ProcessProgressThrottle(const ProgressThrottle::Clock& clock);

}  // namespace install
