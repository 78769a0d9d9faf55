#include "install/install_task.h"

#include <chrono>
#include <future>

#include "config/exit_code.h"
#include "base/log.h"

namespace install {

ProgressThrottle& ProcessProgressThrottle(const ProgressThrottle::Clock& clock) {
  static ProgressThrottle* throttle = new ProgressThrottle(clock ? clock : [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count() /
                                     100);
  });
  return *throttle;
}

Install::Install(config::GlobalConfig& config, std::weak_ptr<IInstallNotify> notify, InstallEnv env, TaskEnv task)
    : InstallImpl(config, std::move(notify), std::move(env)), task_(std::move(task)) {
  if (!task_.download.downloader) {
    own_downloader_ = std::make_unique<varlo::Varlo>();
    task_.download.downloader = own_downloader_.get();
  }
  task_.download.control = &control_;
  if (!task_.download.stalls) task_.download.stalls = &ProcessStallCounters();
  task_.download.on_progress = [this](double percent, std::uint64_t size, data::ComponentType type) {
    OnDownloadProgress(percent, size, type);
  };
  task_.download.paused_notice = [this] {
    if (pause_notice_pending_.exchange(false)) SendInstallState("paused", 0, "", "");
  };
  task_.download.all_done_notice = [this] {
    SendInstallState("active", 100.0, std::to_string(total_size_), std::to_string(total_size_));
  };
  task_.download.wait_for_file_landed = [this](const std::vector<base::fs::path>& paths) {
    return WaitForFileLanded(paths);
  };
  // The download's waits (between attempts, a stall's pause) end at once
  // when the run is stopped.
  if (!task_.download.sleep) {
    task_.download.sleep = [this](std::chrono::milliseconds d) { control_.WaitUnlessStopped(d); };
  }
}

std::int32_t Install::Execute() {
  NotifyStart();
  using base::InstallAction;
  const InstallAction action = config_.install_action;
  // A failed stage ends the run even when it left the exit code at 0 (an archive
  // that does not unpack, no cached release for an install-only run): the
  // task is in its failed state and must not go on to "complete".
  if (action == InstallAction::kDownloadAndInstall || action == InstallAction::kDownloadOnly) {
    if (const auto failed = DownloadStage()) return *failed;
  }
  if (action == InstallAction::kDownloadAndInstall || action == InstallAction::kInstallOnly) {
    if (const auto failed = InstallStage()) return *failed;
  }
  NotifyComplete();
  return 0;
}

std::optional<std::int32_t> Install::DownloadStage() {
  NotifyDownloadStart();
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  ZV_LOG("request compinfo success");
  if (config_.install_action == base::InstallAction::kDownloadAndInstall && !config_.sdk_product.empty() &&
      task_.query_sdk) {
    // The SDK process learns the channel; its answer is not used.
    std::async(std::launch::async, task_.query_sdk).wait();
  }
  // Archives an elevated installer unpacks and runs: a standard user must not
  // be able to plant or replace one, before or after the MD5 check. In the
  // data root (the default) the root is protected first: whoever owns a
  // parent can swap what lies below it.
  const base::fs::path data_root(config_.data_dir);
  const bool in_data_root =
      !config_.data_dir.empty() && base::fs::path(config_.component_dir).parent_path() == data_root;
  if ((in_data_root && !ProtectFolder(data_root)) || !ProtectFolder(config_.component_dir)) {
    return BadExit("protect folder fail");
  }
  ComponentDownload step(config_, record_, task_.download);
  if (CheckComponentCache(components_, config_.component_dir) || step.Download(components_, finished_size_)) {
    ZV_LOG("download success");
    NotifyDownloadComplete();
    return std::nullopt;
  }
  return BadExit("download fail");
}

std::optional<std::int32_t> Install::InstallStage() {
  NotifyInstallStart();
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  if (task_.set_pre_registry && !task_.set_pre_registry()) {
    record_.exit_code = config::kExitRegistryFailed;
    return BadExit("set pre registery fail");
  }
  ZV_LOG("set pre registery success");
  // The install and data roots, made administrators-only (or refused when a
  // standard user made them first); the unpacked setup programs run
  // elevated, their folders inherit the list of the one they are unpacked in.
  const base::fs::path unpack_dir = base::fs::path(config_.data_dir) / L"Component";
  if ((!config_.install_dir.empty() && !ProtectFolder(config_.install_dir)) ||
      !ProtectFolder(config_.data_dir) || !ProtectFolder(unpack_dir) ||
      (unpack_dir != base::fs::path(config_.component_dir) && !ProtectFolder(config_.component_dir))) {
    return BadExit("protect folder fail");
  }
  if (!ReleaseUnzipTool()) return BadExit("release 7za fail");
  if (task_.mark_install_unfinished) task_.mark_install_unfinished(true);
  if (!InstallComps()) return BadExit("install comps fail");
  ZV_LOG("install comps success");
  std::vector<int> types;
  for (const auto& c : components_) types.push_back(c.type);
  if (task_.set_post_registry && !task_.set_post_registry(types)) {
    record_.exit_code = config::kExitRegistryFailed;
    return BadExit("set post registery fail");
  }
  ZV_LOG("set post registery success");
  if (task_.register_product_shell) task_.register_product_shell();
  if (task_.write_auto_start) task_.write_auto_start();
  if (used_cached_info_ && task_.cache) task_.cache->Remove(oem::OemTable::UpdateInfoKey(config_.channel_id));
  if (task_.mark_oem_counter) task_.mark_oem_counter("avr");
  if (task_.mark_install_unfinished) task_.mark_install_unfinished(false);
  NotifyInstallEnd();
  return std::nullopt;
}

bool Install::RequestCompInfo() {
  if (obtained_) return true;
  std::optional<data::ClientUpdateInfo> info;
  if (state() == TaskState::kDownloadStarted) {
    if (task_.request_update_info) {
      services::UpdateInfoResult result = install::RequestCompInfo(config_, task_.cache, task_.request_update_info);
      // The run's record: a failure's code, and code 1 also when the
      // fallback transport got the release.
      if (result.exit_code != config::kExitSuccess) {
        record_.exit_code = result.exit_code;
        record_.detail_code = result.detail_code;
      }
      info = std::move(result.info);
    }
  } else if (state() == TaskState::kInstallStarted && !config_.sdk_product.empty() && task_.cache) {
    info = task_.cache->GetUpdateInfo(config_.channel_id);
    used_cached_info_ = info.has_value();
  }
  if (!info) return false;
  ZV_LOG("release offered: {} exp_id: {} components: {}", info->version, info->exp_id.value_or(""),
         info->components.size());
  for (const data::Component& c : info->components) {
    ZV_LOG("component: {} type {} version {} size {} md5 {} url {}", c.name, c.type, c.version, c.size, c.md5, c.url);
  }
  config_.quillon_main_version = info->version;
  // The experiment the release belongs to: written as ExperimentId after the
  // install and carried by the reports.
  config_.exp_id.Set(info->exp_id.value_or(""));
  std::vector<data::Component> list = info->components;
  if (!config_.full_install) FilterComponents(list, config_.client_type, config_.engine_type);
  // A release of which nothing is for this machine would install nothing
  // and end as a success: it is the release answer that is unusable here.
  // (An install-only run from the SDK's cached release is left as it was.)
  if (list.empty() && !used_cached_info_) {
    ZV_LOG_ERROR("no component of the release is for this machine (client_type {}, engine_type {})",
                 config_.client_type, config_.engine_type);
    record_.exit_code = config::kExitUpdateInfoInvalid;
    return false;
  }
  components_ = std::move(list);
  obtained_ = true;
  total_size_ = 0;
  for (const auto& c : components_) total_size_ += c.size;
  return true;
}

void Install::OnDownloadProgress(double percent, std::uint64_t component_size, data::ComponentType type) {
  SetState(TaskState::kDownloading);
  if (!ProcessProgressThrottle(task_.throttle_clock).Pass()) return;
  const double done = percent / 100.0 * static_cast<double>(component_size) + static_cast<double>(finished_size_);
  const double fraction = total_size_ > 0 ? done / static_cast<double>(total_size_) : 0.0;
  SendInstallState("active", static_cast<float>(fraction), std::to_string(static_cast<std::uint64_t>(done)),
                   std::to_string(total_size_));
  Notify({TaskState::kDownloading, type, fraction * 100.0, {}});
}

void Install::Cancel() {
  control_.Set(RunControl::kStopped);
  if (task_.download.downloader->state() != varlo::DownloadState::kIdle) task_.download.downloader->stop();
}

void Install::Pause() {
  control_.Set(RunControl::kPaused);
  if (task_.download.downloader->state() == varlo::DownloadState::kRunning) {
    task_.download.downloader->pause();
    pause_notice_pending_ = true;
  }
}

void Install::Resume() {
  control_.Set(RunControl::kRunning);
  if (task_.download.downloader->state() == varlo::DownloadState::kPaused) task_.download.downloader->resume();
}

}  // namespace install
