#include "config/startup.h"

#include <algorithm>
#include <mutex>

#include "config/exit_code.h"
#include "base/log.h"
#include "base/text.h"
#include "config/url_query.h"

namespace config {

using base::Hive;
using base::ProductPaths;

void Init(GlobalConfig& c, const InitContext& context) {
  InitInstallConfig(c, context.executable);

  // Without a drive probe the directory fields keep the values they already have.
  if (context.drives) {
    base::DirectoryChoice dirs = base::ChooseDirectories(*context.drives);
    c.preferred_drive = dirs.preferred_drive;
    c.candidate_drives = std::move(dirs.candidate_drives);
    c.install_dir = std::move(dirs.install_dir);
    c.data_dir = std::move(dirs.data_dir);
    c.component_dir = std::move(dirs.component_dir);
  }

  // Must follow the block and the default directories so that the command line wins, and precede
  // the steps below, which read the final URL, channel and source.
  ParseCmd(c);

  // With a URL that has no usable rid, c.rid is cleared; with no URL at all, it keeps its value.
  if (!c.client_pseudo_protocol.empty()) {
    const UrlQuery query = ParseUrlQuery(c.client_pseudo_protocol);
    const auto rid = query.params.find("rid");
    c.rid = rid == query.params.end() ? std::string() : rid->second;
  }
  ZV_LOG("install version: {}", c.version);

  // An empty is_product_installed function skips this step, just as an installed product does.
  if (context.paths && context.is_product_installed && !context.is_product_installed()) {
    ZV_LOG("set channel id: {}", c.channel_id);
    const auto supply = context.paths->ReadDword(Hive::kLocalMachine, ProductPaths::kCompanionKey, L"SupplyId",
                                                 base::RegView::k32);
    // SupplyId wins when present. Otherwise only the low 32 bits are written: 4294967297
    // (0x100000001) becomes 1. c.channel_id itself is not changed.
    const std::uint64_t channel = supply ? *supply : (c.channel_id & 0xFFFFFFFFull);
    context.paths->WriteQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"ChannelId", channel);
    context.paths->WriteString(Hive::kLocalMachine, ProductPaths::kProductKey, L"InstallSource",
                               base::Utf8ToWide(c.install_source));
  }
}

bool SetPreRegistry(const GlobalConfig& c, const ProductPaths& paths) {
  // The && chain stops at the first failed write, so later values stay unwritten while earlier
  // ones remain.
  const bool ok =
      paths.WriteString(Hive::kLocalMachine, ProductPaths::kProductKey, L"InstallPath", c.install_dir) &&
      paths.WriteString(Hive::kLocalMachine, ProductPaths::kProductKey, L"ZentrovaData", c.data_dir) &&
      paths.WriteQword(Hive::kCurrentUser, ProductPaths::KeyPath(base::kEmulatorKind), L"BrandCode", 0);
  if (!ok) {
    ZV_LOG_ERROR("write pre-installation registry values failed");
  }
  return ok;
}

bool SetPostRegistry(const GlobalConfig& c, const ProductPaths& paths, const std::vector<int>& component_types) {
  // ClientType: without a configured type, 0 when the release carries both
  // component types 2 and 3, else 1; a configured type is written only where
  // none is registered yet.
  std::optional<std::int64_t> client_type;
  if (c.client_type == -1) {
    const auto has = [&](int t) {
      return std::find(component_types.begin(), component_types.end(), t) != component_types.end();
    };
    client_type = has(2) && has(3) ? 0 : 1;
  } else if (paths.ClientType() == -1) {
    client_type = c.client_type;
  }
  if (client_type) {
    const auto value = static_cast<std::uint64_t>(*client_type);
    paths.WriteQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"ClientType", value);
    paths.WriteQword(Hive::kCurrentUser, ProductPaths::kProductKey, L"ClientType", value);
  }
  paths.WriteString(Hive::kLocalMachine, ProductPaths::kProductKey, L"ExperimentId", base::Utf8ToWide(c.exp_id.Get()));
  if (!paths.WriteString(Hive::kLocalMachine, ProductPaths::kProductKey, L"Version",
                         base::Utf8ToWide(c.quillon_main_version))) {
    ZV_LOG_ERROR("write Version failed");
    return false;
  }
  return true;
}

void MarkOemCounter(const ProductPaths& paths, const std::string& name) {
  // The flag is shared by the whole process and is spent by the first call even when its name is
  // unknown.
  static std::once_flag once;
  std::call_once(once, [&] {
    std::uint64_t bit = 0;
    if (name == "avr") bit = 1;
    if (name == "prx") bit = 2;
    if (name == "selvo") bit = 4;
    if (name == "kxgame") bit = 8;
    if (!bit) return;
    // OR keeps the bits set by earlier runs: 8 with "avr" becomes 9.
    const std::uint64_t counter = paths.ReadQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"OemCounter", 0);
    paths.WriteQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"OemCounter", counter | bit);
  });
}

}  // namespace config
