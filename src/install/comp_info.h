// Obtaining the release to install: installs started for an SDK product use
// the update information cached for their channel when there is one, and
// keep what they obtained there for a later run; everyone else asks the
// update-information service. A failed request never falls back to the cache.
#pragma once

#include <functional>
#include <optional>

#include "config/global_config.h"
#include "services/client_update_info.h"
#include "services/client_update_request.h"
#include "services/oem_table.h"

namespace install {

using UpdateInfoRequest = std::function<services::UpdateInfoResult()>;

// Keeps, in order: type 1 always; type 4 when client_type is 4 or engine_type
// is 2; types 2 and 3 when engine_type is 1; nothing else.
void FilterComponents(std::vector<data::Component>& components, std::int32_t client_type, std::int32_t engine_type);

// `cache` may be null (no data folder yet): then every run asks the service.
// A release from the cache comes with exit code 0; one from the service with
// the service's result.
services::UpdateInfoResult RequestCompInfo(const config::GlobalConfig& config, oem::OemTable* cache,
                                           const UpdateInfoRequest& request);

}  // namespace install
