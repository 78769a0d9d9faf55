// Helpers shared by the configuration tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/global_config.h"

namespace config::testing {

// A stand-in executable in the temporary folder: a few bytes of body plus `tail`
// (typically a block from BuildConfigBlock).
inline std::filesystem::path WriteFakeExe(const std::string& name, const std::string& tail) {
  const auto p = std::filesystem::temp_directory_path() / name;
  std::ofstream(p, std::ios::binary) << std::string("MZ fake body") << tail;
  return p;
}

// A configuration record whose options were parsed from `args` (program name added).
inline GlobalConfig ConfigWithArgs(std::vector<std::wstring> args) {
  GlobalConfig c;
  args.insert(args.begin(), L"ZentrovaInstaller.exe");
  c.options.Parse(args);
  return c;
}

}  // namespace config::testing
