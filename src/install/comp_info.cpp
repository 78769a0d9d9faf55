/*
 * Narrows a release's component list to what one client and engine combination needs, and picks
 * the source of that release: the channel's cached entry or the caller's request callback.
 */
#include "install/comp_info.h"

#include "base/log.h"

namespace install {

void FilterComponents(std::vector<data::Component>& components, std::int32_t client_type, std::int32_t engine_type) {
  // The lambda answers "erase this one", so each case negates its keep rule: client_type 4 with
  // engine_type 0 gives !(true), and type 4 stays.
  std::erase_if(components, [&](const data::Component& c) {
    switch (c.type) {
      case data::kComponentStoreClient: return false;
      case data::kComponentType4: return !(client_type == 4 || engine_type == 2);
      case data::kComponentEngine:
      case data::kComponentEngineExtra: return engine_type != 1;
      default: return true;
    }
  });
}

services::UpdateInfoResult RequestCompInfo(const config::GlobalConfig& config, oem::OemTable* cache,
                                           const UpdateInfoRequest& request) {
  const bool sdk = !config.sdk_product.empty();
  services::UpdateInfoResult result;
  if (sdk && cache) result.info = cache->GetUpdateInfo(config.channel_id);
  if (result.info) {
    ZV_LOG("update info of channel {} taken from the cache", config.channel_id);
  } else {
    result = request();
  }
  // A failed request leaves info empty, so a failure is never stored.
  if (sdk && cache && result.info) cache->PutUpdateInfo(config.channel_id, *result.info);
  return result;
}

}  // namespace install
