// The self-update policy answer, through the request path with the answer as
// the transport's body: any body is a policy or nothing, never a crash, and
// both ways of reading it agree.
#include "config/global_config.h"
#include "fuzz/fuzz_input.h"
#include "services/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::GlobalConfig config;
  const std::string body(fuzz::Text(data, size));
  const auto parsed = services::ParsePolicyAnswer(body);
  services::PolicyTransport transport;
  transport.primary = [&](const std::string&, const std::string&) {
    net::HttpResponse r;
    r.http_code = 200;
    r.body = body;
    return r;
  };
  transport.fallback = transport.primary;
  const auto requested =
      services::RequestSelfUpdatePolicy(config, "https://127.0.0.1/p", nlohmann::ordered_json::object(), transport);
  // The request path keeps only answers that ask for an update.
  FUZZ_CHECK(requested.has_value() == (parsed.has_value() && parsed->need_update == 1));
  if (requested) FUZZ_CHECK(requested->download_url == parsed->download_url);
  return 0;
}
