// Setup.exe of the sample product: what a component's own setup program does
// for the installer, in small. Started from the unpacked component folder
// with the installer's options, it
//   - records how it was started (a JSON line in <InstallPath>\setup_calls.jsonl),
//   - copies the files listed in install.json (beside it) below InstallPath,
//   - writes the registry values listed there (HKLM, 64-bit view),
//   - takes install.json's "delay_ms" (0 unless the release says so), as a
//     real setup takes its time,
//   - with "wait_for" (a path), once its work is done, makes the file
//     "<wait_for>.waiting" and waits until the file <wait_for> exists (at most
//     5 minutes): a test holds the install there while it changes the
//     machine, and lets it go on by making the file,
//   - ends with install.json's "exit_code" (0 unless the release says so).
// InstallPath is the installer's HKLM value, else the default folder.
//
// install.json: {"component", "version", "exit_code", "delay_ms", "wait_for",
//                "files": [{"from": "payload/x.exe", "to": "Application/{version}/x.exe"}],
//                "registry": [{"key": "SOFTWARE\\...", "name": "Version", "value": "{version}"}]}
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::wstring InstallPath() {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvell\\Zentrova", L"InstallPath", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                   nullptr, value, &size) == ERROR_SUCCESS) {
    return value;
  }
  return L"C:\\Program Files\\Corvell\\Zentrova";
}

std::string Expand(std::string text, const std::string& version) {
  for (size_t at = text.find("{version}"); at != std::string::npos; at = text.find("{version}")) {
    text.replace(at, 9, version);
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  const fs::path here = fs::path(std::wstring(self, n)).parent_path();
  std::ifstream in(here / "install.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const json plan = json::parse(text.str(), nullptr, false);
  if (plan.is_discarded() || !plan.is_object()) return 20;
  const std::string version = plan.value("version", "");
  const fs::path root = InstallPath();
  std::error_code ec;
  fs::create_directories(root, ec);

  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(base::WideToUtf8(argv[i]));
  {
    std::ofstream log(root / "setup_calls.jsonl", std::ios::app | std::ios::binary);
    log << json{{"component", plan.value("component", "")},
                {"command_line", base::WideToUtf8(GetCommandLineW())},
                {"args", args}}
               .dump()
        << "\n";
  }
  const std::string wait_for = plan.value("wait_for", "");
  const int delay_ms = plan.value("delay_ms", 0);
  if (delay_ms > 0) Sleep(static_cast<DWORD>(delay_ms));
  const int exit_code = plan.value("exit_code", 0);
  if (exit_code != 0) return exit_code;

  for (const json& f : plan.value("files", json::array())) {
    const fs::path from = here / base::Utf8ToWide(f.value("from", ""));
    const fs::path to = root / base::Utf8ToWide(Expand(f.value("to", ""), version));
    fs::create_directories(to.parent_path(), ec);
    // Replaces what an earlier install left there.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return 21;
  }
  for (const json& r : plan.value("registry", json::array())) {
    HKEY key = nullptr;
    const std::wstring path = base::Utf8ToWide(r.value("key", ""));
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return 22;
    }
    const std::wstring name = base::Utf8ToWide(r.value("name", ""));
    const std::wstring value = base::Utf8ToWide(Expand(r.value("value", ""), version));
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (!wait_for.empty()) {
    // Done, and says so (the file "<wait_for>.waiting"), then held.
    const std::wstring path = base::Utf8ToWide(wait_for);
    CloseHandle(CreateFileW((path + L".waiting").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    for (int i = 0; i < 6000 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  }
  return 0;
}
