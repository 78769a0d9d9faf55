// The smaller service answers and the store's messages, all JSON from outside:
// the feedback-group recall answer, the app detail (from the service and from
// the stored copy) and the store's app events and install controls. The first
// byte picks the reader, the rest is the text.
#include "base/json_parse.h"
#include "fuzz/fuzz_input.h"
#include "install/store_messages.h"
#include "services/endpoints.h"
#include "services/fetchers.h"

namespace {

services::Fetchers MakeFetchers(const std::string& answer, const std::string& stored) {
  services::FetcherEnv env;
  env.post = [answer](const std::string&, const std::string&) {
    net::HttpResponse r;
    r.http_code = 200;
    r.body = answer;
    return r;
  };
  env.url = [](services::Service) { return std::string("https://127.0.0.1/s"); };
  env.new_request_id = [] { return std::string("00000000-0000-0000-0000-000000000000"); };
  env.env_info = [] { return nlohmann::ordered_json::object(); };
  env.load_stored = [stored](const std::string&) { return std::optional<std::string>(stored); };
  env.store = [](const std::string&, const std::string&) {};
  return services::Fetchers(std::move(env));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(fuzz::Text(data + 1, size - 1));
  switch (data[0] % 4) {
    case 0: {
      auto fetchers = MakeFetchers(text, "");
      (void)fetchers.FetchKXGroupCfg();
      break;
    }
    case 1: {
      // The service's answer, then the stored copy when the answer has none.
      auto from_service = MakeFetchers(text, "");
      const auto detail = from_service.FetchAppDetail("com.demo.game");
      if (detail) {
        std::string error;
        const auto again = services::ReadAppDetail(base::ParseJson(services::WriteAppDetail(*detail)), &error);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(services::WriteAppDetail(*again) == services::WriteAppDetail(*detail));
      }
      auto from_store = MakeFetchers("", text);
      (void)from_store.FetchAppDetail("com.demo.game");
      break;
    }
    default: {
      const auto j = base::ParseJson(text, false);
      if (j.is_discarded()) break;
      std::string error;
      if (data[0] % 4 == 2) {
        if (!install::ParseAppEvent(j, &error)) FUZZ_CHECK(!error.empty());
      } else {
        const auto ctrl = install::ParseInstallCtrl(j, &error);
        if (!ctrl) FUZZ_CHECK(!error.empty());
      }
      break;
    }
  }
  return 0;
}
