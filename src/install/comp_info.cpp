#include "install/comp_info.h"

#include "base/log.h"

namespace install {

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
