#include "install/comp_info.h"

#include "base/log.h"

namespace install {

void FilterComponents(std::vector<data::Component>& components, std::int32_t client_type, std::int32_t engine_type) {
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

std::optional<data::ClientUpdateInfo> RequestCompInfo(const config::GlobalConfig& config, oem::OemTable* cache,
                                                      const UpdateInfoRequest& request) {
  const bool sdk = !config.sdk_product.empty();
  std::optional<data::ClientUpdateInfo> info;
  if (sdk && cache) info = cache->GetUpdateInfo(config.channel_id);
  if (info) {
    ZV_LOG("update info of channel {} taken from the cache", config.channel_id);
  } else {
    info = request();
  }
  if (sdk && cache && info) cache->PutUpdateInfo(config.channel_id, *info);
  return info;
}

}  // namespace install
