// The pseudo-protocol link from the command line or the configuration: base
// and parameters. Linear in the input (no regex engine to exhaust), and every
// parameter found is a piece of the text.
#include "config/url_query.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::Text(data, size);
  const auto q = config::ParseUrlQuery(text);
  FUZZ_CHECK(q.base.size() <= text.size());
  FUZZ_CHECK(q.base.empty() || text.find(q.base) != std::string_view::npos);
  for (const auto& [name, value] : q.params) {
    FUZZ_CHECK(!name.empty() && !value.empty());
    FUZZ_CHECK(text.find(name + "=" + value) != std::string_view::npos);
  }
  return 0;
}
