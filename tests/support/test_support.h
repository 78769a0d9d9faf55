// Small helpers shared by the test programs of both builds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

// The whole file as bytes ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder in the temporary directory, named after the running test:
// ctest runs the tests of one program in parallel.
inline std::filesystem::path FreshTestDir(const std::string& prefix) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (prefix + testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A host path as the program sees it: under Wine the host's root is Z:.
inline std::string HostPath(const std::string& path) {
#ifdef _WIN32
  return "Z:" + path;
#else
  return path;
#endif
}

#ifdef ZV_SERVER_STATE
// The local product server of this build tree: {"http", "https", "ca"}.
inline nlohmann::json ServerPorts() {
  std::ifstream in(HostPath(ZV_SERVER_STATE "/ports.json"));
  return nlohmann::json::parse(in);
}
#endif

}  // namespace test_support
