// The update-information service's answer, through the whole request path
// with the answer as the transport's body: any body gives a release or an
// exit code, and an accepted release only names components that stay inside
// the component folder when their names become file names.
#include <algorithm>
#include <chrono>

#include "config/global_config.h"
#include "fuzz/fuzz_input.h"
#include "services/client_update_request.h"

namespace {

// Said independently of the parser: one path segment, no separator, drive
// or stream colon, no control character, not "." or "..".
bool PlainFileName(const std::string& name) {
  const bool printable = std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= 0x20; });
  return printable && name.find_first_of("/\\:") == std::string::npos && name != "." && name != ".." &&
         !name.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::GlobalConfig config;
  static const nlohmann::ordered_json env_info = {{"os", "10.0"}};
  const std::string body(fuzz::Text(data, size));
  services::UpdateRequestTransport transport;
  transport.primary = [&](const std::string&, const std::string&) {
    net::HttpResponse r;
    r.http_code = 200;
    r.body = body;
    return r;
  };
  transport.fallback = transport.primary;
  transport.wait = [](std::chrono::milliseconds) {};
  const auto result = services::RequestClientUpdateInfo(config, "https://127.0.0.1/update", env_info, transport);
  if (result.info) {
    FUZZ_CHECK(result.exit_code == 0);
    FUZZ_CHECK(!result.info->components.empty());
    for (const auto& c : result.info->components) FUZZ_CHECK(PlainFileName(c.name));
  } else {
    FUZZ_CHECK(result.exit_code != 0);
  }
  return 0;
}
