// Obtaining the release to install: installs started for an SDK product use
// the update information cached for their channel when there is one, and
// keep what they obtained there for a later run; everyone else asks the
// update-information service. A failed request never falls back to the cache.
#pragma once

#include <functional>
#include <optional>

#include "config/global_config.h"
#include "services/client_update_info.h"
#include "system/config_table.h"

namespace install {

using UpdateInfoRequest = std::function<std::optional<data::ClientUpdateInfo>()>;

// `cache` may be null (no data folder yet): then every run asks the service.
std::optional<data::ClientUpdateInfo> RequestCompInfo(const config::GlobalConfig& config, oem::OemTable* cache,
                                                      const UpdateInfoRequest& request);

}  // namespace install
