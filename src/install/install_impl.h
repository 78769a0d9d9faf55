// InstallImpl: the common base of the install tasks. It owns the task state
// and the notifications, which go three ways (the front-end through
// IInstallNotify, the SDK process over IPC plus the local install-state
// store, telemetry events), and installs downloaded components: the 7-Zip
// library written from the executable, each archive unpacked into its
// folder, the store client's files checked, each component's Setup.exe run.
//
// The operating-system steps come through InstallEnv, so the sequencing is
// tested on the host and the real thing runs under Wine.
//
// Threads: everything runs on the install thread except Stop-side waits
// (WaitForFinalState, any thread) and the front-end, which may go away at any
// time (held weakly, locked per notification). The state lock guards changes
// to a final state; other state changes are plain atomic stores.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/global_config.h"
#include "config/run_record.h"
#include "install/install_state.h"
#include "ipc/packet.h"
#include "services/client_update_info.h"

namespace install {

// The front-end as the task sees it.
class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;
  // Any thread.
  virtual bool NotifyState(const InstallState& state) = 0;
};

struct UnzipResult {
  bool ok = false;
  std::int32_t code = 0;
  std::string message;
  // The archive was opened but is not the release's: its MD5 (upper case).
  bool md5_mismatch = false;
  std::string md5;
};

struct InstallEnv {
  // IPC send in the given namespace (true: Global); the result is not used.
  std::function<bool(const ipc::IpcPacket& packet, bool global)> ipc_send;
  std::int32_t own_client_id = 0;
  // The local install-state store (may be empty).
  std::function<void(const InstallerAppInstallState& state)> store_state;
  // Writes the 7-Zip library to the path: 0, or the Windows error code.
  std::function<std::uint32_t(const base::fs::path& path)> write_unzip_tool;
  // Unpacks `archive` into `destination` with the library at `tool`, when
  // its MD5 is `md5`: the archive is opened once, checked and unpacked
  // through that one handle, which nobody may change meanwhile.
  std::function<UnzipResult(const base::fs::path& tool, const base::fs::path& archive,
                            const std::string& md5, const base::fs::path& destination)>
      unzip;
  // Shell "open" of Setup.exe with the parameters, waiting for its exit code.
  std::function<std::uint32_t(const base::fs::path& program, const std::wstring& parameters)> run_setup;
  // Deletes the product key with its subkeys from HKLM, then HKCU.
  std::function<void()> delete_product_keys;
  std::function<bool()> is_reinstall;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> now_ticks;  // 100-ns ticks
  // The folder the unpacking library is written to and loaded from; made an
  // administrators-only folder (protect_folder) before the library is written.
  base::fs::path working_dir;
  // Creates the folder with a descriptor that lets only administrators and
  // SYSTEM write, or takes an existing one over: 0, or the Windows error.
  // Empty: the folder is made with the default security (host tests).
  std::function<std::uint32_t(const base::fs::path& folder)> protect_folder;
  // A toast notification (title, body); empty: none can be shown.
  std::function<void(const std::wstring& title, const std::wstring& body)> show_toast;
  // The free bytes of the drive a folder lies on; unset or nullopt: unknown.
  std::function<std::optional<std::uint64_t>(const base::fs::path& folder)> free_bytes;
};

// The parameters of a component's Setup.exe.
std::wstring SetupParameters(std::int32_t auto_start_market);

class InstallImpl {
 public:
  InstallImpl(config::GlobalConfig& config, std::weak_ptr<IInstallNotify> notify, InstallEnv env);
  virtual ~InstallImpl() = default;
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  virtual std::int32_t Execute() = 0;
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  TaskState state() const { return state_.load(); }
  // The run's outcome (run_record.h): this task's steps fill it in.
  config::RunRecord& record() { return record_; }
  const config::RunRecord& record() const { return record_; }
  // Waits up to `limit` for a final state; true when reached.
  bool WaitForFinalState(std::chrono::milliseconds limit);

  void NotifyStart();
  void NotifyDownloadStart();
  void NotifyDownloadComplete();
  void NotifyInstallStart();
  void NotifyInstalling(size_t index, data::ComponentType type);
  void NotifyInstallEnd();
  void NotifyComplete();
  void NotifyError();
  void NotifyCancel();

  std::int32_t BadExit(const std::string& message);
  bool ReleaseUnzipTool();
  // Folders an elevated installer writes what it then loads or runs into:
  // false (logged) when one cannot be made administrators-only.
  bool ProtectFolder(const base::fs::path& folder);
  bool WaitForFileLanded(const std::vector<base::fs::path>& paths);
  bool InstallComps();
  bool UnzipComponent(const data::Component& component, const base::fs::path& destination);
  bool CheckIntegrity(const data::Component& component, const base::fs::path& destination);
  bool ExecuteSetup(const base::fs::path& destination);
  void SendInstallState(const std::string& status, double progress, const std::string& completed,
                        const std::string& total);

  const base::fs::path& unzip_tool_path() const { return unzip_tool_path_; }
  std::vector<data::Component>& components() { return components_; }

 protected:
  void SetState(TaskState state) { state_.store(state); }
  void SetFinalState(TaskState state);
  void Notify(const InstallState& state);

  config::GlobalConfig& config_;
  config::RunRecord record_;
  InstallEnv env_;
  std::vector<data::Component> components_;

 private:
  std::atomic<TaskState> state_{TaskState::kNone};
  std::mutex state_lock_;
  std::condition_variable state_changed_;
  std::weak_ptr<IInstallNotify> notify_;
  base::fs::path unzip_tool_path_;
};

}  // namespace install
