#include "telemetry/client_platform_win.h"

#include <windows.h>
#include <objbase.h>
#include <wincrypt.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "env/device_id_win.h"
#include "platform/checked_write_win.h"
#include "platform/system_folders_win.h"
#include "telemetry/ini_text.h"
#include "telemetry/socket_ops.h"
#include "telemetry/telemetry_keys.h"
#include "telemetry/tcp_uploader.h"

namespace telemetry {
namespace {

// The ini files lie in the user's roaming folder: read and written only
// where their paths say (no link followed), at most 64 KiB, in the encoding
// each already has (new files as plain text, like the profile functions).
class PrivateProfile : public IniFile {
 public:
  std::wstring Read(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
                    const std::wstring& fallback) override {
    const auto bytes = platform::ReadFileWhereNamed(file.wstring(), kMaxBytes);
    if (!bytes) return fallback;
    return GetIniValue(IniBytesToText(*bytes), section, key).value_or(fallback);
  }
  void Write(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
             const std::wstring& value) override {
    bool utf16 = false;
    std::wstring text;
    if (const auto bytes = platform::ReadFileWhereNamed(file.wstring(), kMaxBytes)) {
      text = IniBytesToText(*bytes, &utf16);
    }
    platform::WriteFileWhereNamed(file.wstring(), IniTextToBytes(SetIniValue(text, section, key, value), utf16));
  }

 private:
  static constexpr std::size_t kMaxBytes = 64 * 1024;
};

std::optional<std::string> AnsiToUtf8(std::string_view text) {
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the size of the result. Empty input makes the call return 0 and so yields nullopt, not
  // an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return base::WideToUtf8(wide);
}

std::string NewGuid() {
  GUID g;
  if (FAILED(CoCreateGuid(&g))) return "";
  // Room for 32 hex digits, 4 hyphens and the terminator, 37 in all. The text is upper case and
  // has no braces.
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string Random8() {
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT opens the provider without a stored key container, which random bytes do
  // not need.
  if (!CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return "";
  std::string bytes(8, '\0');
  const bool ok = CryptGenRandom(provider, 8, reinterpret_cast<BYTE*>(bytes.data())) != FALSE;
  CryptReleaseContext(provider, 0);
  // The eight raw bytes may include zeros, so failure shows only in the size being 0.
  return ok ? bytes : std::string();
}

// The event store's mutex: created owned and kept for the process's life.
bool CreateMutexExisted(const std::string& name) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  // Must be read straight after the creation, before another system call can overwrite it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  (void)mutex;  // never closed: its existence tells other processes this one holds rows
  return existed;
}

base::fs::path ModuleFile() { return base::fs::path(platform::ModulePath()); }

base::fs::path Roaming() {
  const std::wstring folder = platform::QuerySystemFolders().app_data;
  if (folder.empty()) return {};
  std::error_code ec;
  base::fs::create_directories(folder, ec);
  return folder;
}

}  // namespace

ClientPlatform MakeWindowsClientPlatform(const CollectorAddress& collector) {
  ClientPlatform p;
  p.device_id_bytes = [] {
    const env::DeviceId id = env::TelemetryDeviceIdBytes();
    std::array<std::uint8_t, 16> out{};
    std::copy(id.begin(), id.end(), out.begin());
    return out;
  };
  p.executable_name = [] { return base::WideToUtf8(ModuleFile().filename().wstring()); };
  p.executable_folder = [] { return ModuleFile().parent_path(); };
  p.roaming_folder = Roaming;
  p.ansi_to_utf8 = AnsiToUtf8;
  p.new_guid = NewGuid;
  p.ini = std::make_shared<PrivateProfile>();
  p.random8 = Random8;
  p.public_pem = keys::kCollectorPublicKey;
  p.default_session = {keys::kDefaultSessionKey, keys::kDefaultSessionKeyRsa};
  p.make_uploader = MakeUploader;
  p.collector_host = collector.host;
  p.collector_port = collector.port;
  p.worker_count = UploadWorkerCount(std::thread::hardware_concurrency());
  p.worker_begin = sockets::ThreadBegin;
  p.worker_end = sockets::ThreadEnd;
  p.storage.create_mutex_existed = CreateMutexExisted;
  p.storage.now_seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  p.storage.placement_check = [](const base::fs::path& file, void* handle) {
    return platform::IsStoreWhereNamed(file.wstring(), handle);
  };
  p.storage.default_folder = [] {
    const auto roaming = Roaming();
    return roaming.empty() ? base::fs::path() : roaming / L"Corvell" / L"vexlor";
  };
  p.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return p;
}

}  // namespace telemetry
