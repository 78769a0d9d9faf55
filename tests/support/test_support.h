// Small helpers shared by the test programs of both builds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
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

// A token of this test run, in the names of its folders: a second test run
// on the same machine (another clone, CI beside a developer) never shares
// them. Kept in the environment, so that a death test's re-run of this
// program (which computes its folders again) finds the same ones.
inline const std::string& ProcessToken() {
  static const std::string token = [] {
    if (const char* inherited = std::getenv("ZV_TEST_RUN_TOKEN"); inherited && *inherited) return std::string(inherited);
    std::random_device random;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string fresh = std::to_string(random()) + std::to_string(static_cast<unsigned long long>(now) % 1000000);
#ifdef _WIN32
    _putenv_s("ZV_TEST_RUN_TOKEN", fresh.c_str());
#else
    setenv("ZV_TEST_RUN_TOKEN", fresh.c_str(), 1);
#endif
    return fresh;
  }();
  return token;
}

// A fresh folder in the temporary directory, named after the running test
// (ctest runs the tests of one program in parallel) and this process.
inline std::filesystem::path FreshTestDir(const std::string& prefix) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (prefix + ProcessToken() + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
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
