#include "services/oem_table.h"

#include "base/json_parse.h"
#include "base/log.h"

namespace oem {

std::optional<data::ClientUpdateInfo> ReadCachedUpdateInfo(std::string_view text) {
  try {
    return base::ParseJson(text).get<data::ClientUpdateInfo>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

OemTable::OemTable(const base::fs::path& db_folder, std::string cipher_key)
    : ConfigTable(db_folder / L"OTable.db", std::move(cipher_key)) {}

std::string OemTable::UpdateInfoKey(std::uint64_t channel) {
  return "oem.channel.client_update_info." + std::to_string(channel);
}

std::optional<data::ClientUpdateInfo> OemTable::GetUpdateInfo(std::uint64_t channel) {
  const auto row = Get(UpdateInfoKey(channel));
  if (!row) return std::nullopt;
  std::optional<data::ClientUpdateInfo> info = ReadCachedUpdateInfo(row->value);
  if (!info) ZV_LOG_ERROR("cached update info of channel {} does not parse", channel);
  return info;
}

bool OemTable::PutUpdateInfo(std::uint64_t channel, const data::ClientUpdateInfo& info) {
  return Set({UpdateInfoKey(channel), nlohmann::json(info).dump(), false, ""});
}

}  // namespace oem
