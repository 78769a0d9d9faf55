// The environment report's sources on this machine, and the process-wide
// report the installer's telemetry and service requests use.
#pragma once

#include <functional>
#include <string>

#include "base/product_paths.h"
#include "env/env_report.h"

namespace env {

// The Windows answers for every source but the two that come from the
// telemetry client (`device_id`, and `nuvid`, which it seeds).
EnvSources MakeWindowsEnvSources(const base::ProductPaths& paths);

// Created on the first call (with the telemetry device identifier's source),
// never destroyed: the getters and detached probes use it to the end.
EnvReport& InstallerEnvReport(const base::ProductPaths& paths, std::function<std::string()> device_id);

}  // namespace env
