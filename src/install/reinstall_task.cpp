/*
 * Puts the normal store library back in place, then redoes the shell entries and tells the store
 * what to show. The copy comes first and is the only step that can end the run through BadExit.
 * Results of the later hooks are ignored, and unset ones are skipped, so the run still returns 0.
 */
#include "install/reinstall_task.h"

#include "base/log.h"

namespace install {

std::int32_t Reinstall::Execute() {
  NotifyStart();
  NotifyInstallStart();
  const bool desktop_link = config_.create_desktop_link == 1;
  const bool start_menu = config_.create_start_menu_link == 1;
  // Type 1 shows tray and main window, type 3 neither, and other values the tray only.
  const bool show_tray = config_.pullup_type != 3;
  const bool show_main_window = config_.pullup_type == 1;

  // Back to the normal store mode: the kept library over the placeholder.
  bool restored = false;
  // The first try is immediate, so ten tries mean at most nine pauses. An unset copy hook fails
  // all ten.
  for (int attempt = 0; attempt < 10 && !restored; ++attempt) {
    if (attempt > 0 && env_.sleep) env_.sleep(std::chrono::seconds(1));
    restored = re_.copy_replacing && re_.copy_replacing(re_.backup, re_.library);
  }
  if (!restored) return BadExit("switch to normal mode fail");

  if (desktop_link && re_.create_desktop_link) re_.create_desktop_link();
  if (start_menu && re_.create_start_menu_link) re_.create_start_menu_link();
  if (re_.register_apk_association) re_.register_apk_association();
  if (re_.register_context_menu) re_.register_context_menu();
  if (re_.register_product_shell) re_.register_product_shell();

  if (re_.send_global) {
    re_.send_global(ipc::IpcPacket(env_.own_client_id, ipc::kClientAppstore, ipc::kMsgReinstallShow,
                                   {{"show_tray", show_tray}, {"show_main_window", show_main_window}}, true));
  }
  if (re_.query_netbar) re_.query_netbar();
  NotifyInstallEnd();
  NotifyComplete();
  return 0;
}

}  // namespace install
