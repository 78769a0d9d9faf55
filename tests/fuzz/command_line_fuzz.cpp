// The process command line as Windows hands it over (UTF-16): split into
// arguments, parsed against the installer's option table and copied into the
// configuration. Nothing may crash; an option counts as given only with a value
// that converts.
#include "config/command_line.h"
#include "config/global_config.h"
#include "config/options.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring line = fuzz::Wide(data, size);
  const auto args = config::SplitCommandLine(line);
  for (const auto& a : args) FUZZ_CHECK(a.size() <= line.size());

  config::GlobalConfig config;
  config.options.Parse(args);
  config::ParseCmd(config);
  if (config.options.Exist("force-channel")) {
    FUZZ_CHECK(config.channel_id == config.options.GetUint64("force-channel"));
  }

  // The decimal converters on the raw text too.
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  if (config::ParseInt32(line, i32) && config::ParseUint64(line, u64)) {
    FUZZ_CHECK(i32 >= 0 && static_cast<std::uint64_t>(i32) == u64);
  }
  return 0;
}
