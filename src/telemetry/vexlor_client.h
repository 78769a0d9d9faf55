// The telemetry client: completes an event's parameters (common parameters,
// fixed fields, getters), packs it for the wire and appends it to the upload
// manager. Nothing here talks to the network.
//
// VexlorSdk is the client's whole state; VexlorClient is the process-wide
// static front over one instance that the composition root installs (tests
// build instances of their own). The platform (ini files, folders, device
// identifier, random bytes, uploader, socket set-up) comes in through
// ClientPlatform, so the host build runs the same code against fakes and a
// loopback collector.
//
// Threads: Report on any thread (the sequence counter is atomic; the common
// parameters and getters are written only at start-up, before any report;
// the ini cache has its own lock). InitSDK / UninitSDK on the start-up thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/request_storage.h"
#include "telemetry/transport_mgr.h"
#include "telemetry/vexlor_types.h"
#include "telemetry/wire.h"

namespace telemetry {

inline constexpr const char* kDebugAppKey = "TRACEVIEWTAG0007";

// The system's private-profile reader and writer (wide text).
class IniFile {
 public:
  virtual ~IniFile() = default;
  virtual std::wstring Read(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
                            const std::wstring& fallback) = 0;
  virtual void Write(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
                     const std::wstring& value) = 0;
};

// file -> section -> key -> value, read through once, written back on flush
// (only when something was set since the last flush).
class IniValueCache {
 public:
  explicit IniValueCache(std::shared_ptr<IniFile> ini) : ini_(std::move(ini)) {}
  std::wstring get(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
                   const std::wstring& fallback);
  void set(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
           const std::wstring& value);
  void flush();

 private:
  std::mutex lock_;
  std::shared_ptr<IniFile> ini_;
  std::map<base::fs::path, std::map<std::wstring, std::map<std::wstring, std::wstring>>> values_;
  bool dirty_ = false;
  std::mutex write_lock_;  // one writer at a time, so an older snapshot never lands last
};

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// A value as the client sends it: valid UTF-8 unchanged; else taken as ANSI
// text and converted; else "Invalid UTF-8 String".
std::string SanitizeValue(std::string_view value,
                          const std::function<std::optional<std::string>(std::string_view)>& ansi_to_utf8);

using Getters = std::map<std::string, std::function<std::string()>>;

struct ClientPlatform {
  std::function<std::array<std::uint8_t, 16>()> device_id_bytes;
  std::function<std::string()> executable_name;  // UTF-8, no folder
  std::function<base::fs::path()> executable_folder;
  std::function<base::fs::path()> roaming_folder;  // empty when unknown
  std::function<std::optional<std::string>(std::string_view)> ansi_to_utf8;
  std::function<std::string()> new_guid;  // formatted, upper case; empty on failure
  std::shared_ptr<IniFile> ini;
  std::function<std::string()> random8;  // 8 bytes from the system's random source; empty on failure
  std::string public_pem;                // the collector's RSA public key
  SessionKey default_session;            // used when a fresh key cannot be made
  std::function<std::shared_ptr<VexlorUploader>(std::int32_t transport_type)> make_uploader;
  std::string collector_host;
  int collector_port = 8081;
  int worker_count = 2;
  std::function<void()> worker_begin, worker_end;  // per upload worker thread
  RequestStorage::Platform storage;                // make_request is filled in by the SDK
  std::function<std::int64_t()> now_ms;            // UTC milliseconds since 1970
  std::chrono::milliseconds cycle{300};
  std::chrono::milliseconds load_interval{5000};
};

class VexlorSdk {
 public:
  explicit VexlorSdk(ClientPlatform platform);
  ~VexlorSdk();

  void InitSDK(const VexlorConfig& config);
  void UninitSDK();

  void set_common_params(const StringMap& params);
  const StringMap& common_params() const { return common_; }
  void set_common_param_getters(Getters getters) { getters_ = std::move(getters); }
  const Getters& common_param_getters() const { return getters_; }
  const VexlorConfig& config() const { return config_; }
  std::string VexlorDeviceId();

  void Report(const std::string& event_code, const StringMap& params, std::int32_t priority);
  StringMap PrepareParams(const std::string& event_code, const StringMap& params, std::int64_t now_ms);
  RequestPtr MakeVexlorRequest(const std::string& event_code, StringMap params);

  // Writes the event counter back to its ini file. The caller's thread only
  // counts in memory; the upload manager writes the file each cycle and
  // UninitSDK at the end, so a report never waits for the disk.
  void FlushIni() { ini_.flush(); }

  const base::fs::path& counter_file() const { return counter_file_; }
  const base::fs::path& timestamp_file() const { return timestamp_file_; }
  const SessionKey& session() const { return session_; }
  TransportMgr* transport() { return transport_.get(); }

 private:
  std::string PackContent(const std::string& event_code, const StringMap& params);
  std::string NextEventCounter();
  std::string ReadTimestamp();

  ClientPlatform platform_;
  VexlorConfig config_;
  StringMap common_;
  Getters getters_;
  std::once_flag device_once_;
  std::string device_id_;
  std::atomic<std::uint64_t> seq_{0};
  IniValueCache ini_;
  const std::string executable_name_;  // the running file's name: fixed for the process
  const std::wstring executable_section_;  // the same, as the counter's ini section
  base::fs::path counter_file_, timestamp_file_;
  SessionKey session_;
  std::unique_ptr<TransportMgr> transport_;
  bool uninitialised_ = false;
};

// The process's client, as the rest of the installer reaches it.
class VexlorClient {
 public:
  // Installs the process's instance (once, at start-up, before InitSDK).
  static void Install(std::unique_ptr<VexlorSdk> sdk);
  static bool installed();
  static void InitSDK(const VexlorConfig& config);
  static void UninitSDK();
  static void set_common_params(const StringMap& params);
  static StringMap common_params();
  static void set_common_param_getters(Getters getters);
  static VexlorConfig config();
  // The machine's identifier; usable before InitSDK (the start-up stores it).
  static std::string VexlorDeviceId();
  static void Report(const std::string& event_code, const StringMap& params, std::int32_t priority);
};

}  // namespace telemetry
