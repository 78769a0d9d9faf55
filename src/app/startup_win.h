// Start-up and shut-down of the process-wide services (startup_win.cpp).
#pragma once

namespace app {

// Brings the process-wide services up in their fixed order. False: the run
// ends here (another installer runs, the installer cannot read its own file,
// there is no temporary folder, a self-update took over), with the exit code
// in Process().early_exit_code.
bool Initialize();
// Undoes what Initialize did: the window preparation, IPC, COM, the firewall
// rule, telemetry and the log.
void Uninitialize();

}  // namespace app
