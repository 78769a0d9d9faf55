// The telemetry client's start and stop in the process's life: started
// during Initialize (after the configuration record is loaded), stopped in
// Uninitialize, waiting for pending uploads at most the client's stop time.
#pragma once

#include "base/product_paths.h"
#include "config/global_config.h"

#include <nlohmann/json.hpp>

namespace app {

// Installs the client, starts it with the installer's key and common
// parameters, installs the reporting facade as the process's event sink,
// and gives the installer's event functions their common facts. Events are
// stored in the data root's "db" folder only when `data_root_protected`
// (only administrators can change it); otherwise they are sent, not stored.
void StartTelemetry(const base::ProductPaths& paths, const config::GlobalConfig& config, bool data_root_protected);
// The environment record's JSON form for the service requests ("env_info").
nlohmann::ordered_json EnvInfoJson(const base::ProductPaths& paths);
// The "env_status" event, sent from a thread of its own once the start-up's
// first service request is done (ReleaseEnvStatusReport), a few seconds have
// passed, or the process shuts down.
void StartEnvStatusReport(const base::ProductPaths& paths);
void ReleaseEnvStatusReport();
// Drains the facade's queue, then stops the upload manager.
void StopTelemetry();

// wWinMain's step: the telemetry device identifier as REG_SZ "svid" in the
// Env key, under HKLM and HKCU.
void StoreDeviceIdentifier(const base::ProductPaths& paths);

}  // namespace app
