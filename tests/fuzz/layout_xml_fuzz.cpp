// A window layout from the skin: any text parses to a layout or a located
// error, and a parsed layout can be arranged at its own size without a fault
// (sizes, paddings and nesting come straight from the attributes).
#include "fuzz/fuzz_input.h"
#include "ui/kit/layout.h"
#include "ui/kit/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::Text(data, size);
  auto parsed = kit::ParseLayout("fuzz.xml", text);
  if (!parsed.layout) {
    FUZZ_CHECK(parsed.error.rfind("fuzz.xml", 0) == 0);
    return 0;
  }
  const int width = parsed.layout->width, height = parsed.layout->height;
  kit::View view(std::move(*parsed.layout));
  view.Arrange(width, height);
  view.Arrange(1, 1);
  (void)kit::ParseColor(text.substr(0, 16));
  return 0;
}
