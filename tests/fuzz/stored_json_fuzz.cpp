// JSON read back from the SQLite stores (a telemetry event's parameters, an
// install state, a cached release): any text gives a value of the expected
// shape or nothing, never an exception; what is read is written back the same.
#include <string>

#include "fuzz/fuzz_input.h"
#include "services/oem_table.h"
#include "system/install_state_table.h"
#include "telemetry/request_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  if (const auto params = telemetry::ReadStoredParams(text)) {
    FUZZ_CHECK(telemetry::ReadStoredParams(telemetry::StoredParamsText(*params)) == params);
  }

  if (const auto state = config_table::ReadInstallState(text)) {
    FUZZ_CHECK(state->is_object());
    FUZZ_CHECK(config_table::ReadInstallState(state->dump()) == state);
  }

  if (const auto info = oem::ReadCachedUpdateInfo(text)) {
    const auto again = oem::ReadCachedUpdateInfo(nlohmann::json(*info).dump());
    FUZZ_CHECK(again.has_value() && again->components.size() == info->components.size());
    FUZZ_CHECK(again->version == info->version && again->exp_id == info->exp_id);
    for (std::size_t i = 0; i < info->components.size(); ++i) {
      const auto& a = info->components[i];
      const auto& b = again->components[i];
      FUZZ_CHECK(a.name == b.name && a.url == b.url && a.md5 == b.md5 && a.size == b.size && a.type == b.type);
      FUZZ_CHECK(!a.name.empty() && a.name.find_first_of("/\\:") == std::string::npos);
    }
  }
  return 0;
}
