#include "telemetry/vexlor_client.h"

#include <chrono>
#include <cstdlib>

#include "base/md5.h"
#include "base/text.h"
#include "telemetry/ini_text.h"
#include "telemetry/sdk_log.h"

namespace telemetry {

std::wstring IniValueCache::get(const base::fs::path& file, const std::wstring& section,
                                const std::wstring& key, const std::wstring& fallback) {
  std::lock_guard guard(lock_);
  auto& keys = values_[file][section];
  if (auto it = keys.find(key); it != keys.end()) return it->second;
  std::wstring value = ini_ ? ini_->Read(file, section, key, fallback) : fallback;
  keys[key] = value;
  return value;
}

void IniValueCache::set(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& value) {
  std::lock_guard guard(lock_);
  values_[file][section][key] = value;
  dirty_ = true;
}

void IniValueCache::flush() {
  decltype(values_) snapshot;
  {
    std::lock_guard guard(lock_);
    if (!ini_ || !dirty_) return;
    // Cleared under the same lock as the copy, so a set() after it marks the cache dirty again for
    // the next flush.
    dirty_ = false;
    snapshot = values_;
  }
  // Written outside the lock: a report counting meanwhile does not wait for
  // the disk; its value is written by the next flush.
  std::lock_guard writing(write_lock_);
  // Writes every cached key, not just the changed ones, including fallbacks that get() stored.
  // write_lock_ keeps two flushes from mixing their writes.
  for (const auto& [file, sections] : snapshot) {
    for (const auto& [section, keys] : sections) {
      for (const auto& [key, value] : keys) ini_->Write(file, section, key, value);
    }
  }
}

// A strict check that decodes each sequence. E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC,
// and passes.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char c = byte(i);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      // 0xC0 and 0xC1 are left out because they could only begin an overlong form of a one-byte
      // character; bytes above 0xF4 would exceed 0x10FFFF.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must precede the loop below, which would otherwise read past the end of a cut-off sequence.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 AF decodes to
    // 0x2F, below 0x800, so it fails.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Valid text passes unchanged and is never converted. Other bytes go through the ANSI converter,
// whose result is checked too; the fixed text is the last resort, so the result is always valid
// UTF-8.
std::string SanitizeValue(std::string_view value,
                          const std::function<std::optional<std::string>(std::string_view)>& ansi_to_utf8) {
  if (value.empty() || IsValidUtf8(value)) return std::string(value);
  if (ansi_to_utf8) {
    if (auto converted = ansi_to_utf8(value); converted && IsValidUtf8(*converted)) return *converted;
  }
  return "Invalid UTF-8 String";
}

// The later initialisers read the platform_ member, since the parameter has been moved from.
// platform_ must therefore stay declared before them.
VexlorSdk::VexlorSdk(ClientPlatform platform)
    : platform_(std::move(platform)),
      ini_(platform_.ini),
      executable_name_(platform_.executable_name ? platform_.executable_name() : std::string()),
      executable_section_(base::Utf8ToWide(executable_name_)) {}

VexlorSdk::~VexlorSdk() { UninitSDK(); }

void VexlorSdk::InitSDK(const VexlorConfig& config) {
  config_ = config;
  const auto exe_folder = platform_.executable_folder ? platform_.executable_folder() : base::fs::path();
  if (config_.debug) {
    config_.app_key = kDebugAppKey;
    SdkLogConfigure(true, exe_folder / L"vexlor_report.log");
  } else {
    SdkLogConfigure(false, {});
  }
  // The two ini files: roaming application data\Corvell\{VexlorConfig,YqConfig}\<app_key>.ini
  const base::fs::path base = platform_.roaming_folder ? platform_.roaming_folder() : base::fs::path();
  const std::wstring name = base::Utf8ToWide(config_.app_key) + L".ini";
  counter_file_ = base / L"Corvell" / L"VexlorConfig" / name;
  timestamp_file_ = base / L"Corvell" / L"YqConfig" / name;
  std::error_code ec;
  base::fs::create_directories(counter_file_.parent_path(), ec);
  base::fs::create_directories(timestamp_file_.parent_path(), ec);

  // The session key: once per process; the built-in pair when a fresh one
  // cannot be made.
  session_ = platform_.default_session;
  const std::string random = platform_.random8 ? platform_.random8() : std::string();
  if (auto fresh = MakeSessionKey(random, platform_.public_pem)) {
    session_ = *fresh;
  } else {
    VX_LOG(2, "session key: the built-in key is used");
  }

  TransportMgr::Options options;
  options.config = config_;
  options.host = platform_.collector_host;
  options.port = platform_.collector_port;
  options.session_key = session_.key;
  options.storage = platform_.storage;
  options.storage.make_request = [this](const std::string& code, const StringMap& params) {
    return MakeVexlorRequest(code, params);
  };
  options.pack = [this](const std::string& code, const StringMap& params) { return PackContent(code, params); };
  options.worker_count = platform_.worker_count;
  options.worker_begin = platform_.worker_begin;
  options.worker_end = platform_.worker_end;
  options.on_cycle = [this] { ini_.flush(); };
  options.cycle = platform_.cycle;
  options.load_interval = platform_.load_interval;
  transport_ = std::make_unique<TransportMgr>(std::move(options));
  transport_->start();
  VX_LOG(1, std::string("sdk init debug:") + (config_.debug ? "true" : "false") + ", db path:" + config_.db_path);
}

void VexlorSdk::UninitSDK() {
  // A call before InitSDK leaves the flag clear, so a later one still shuts down properly.
  if (uninitialised_ || !transport_) return;
  uninitialised_ = true;
  transport_->stop(config_.exit_wait_ms);
  // The manager thread that flushed each cycle has ended, so this writes counters changed since
  // its last flush.
  ini_.flush();
}

// Merges into the existing set: keys missing from params keep their old values. A3 gets the device
// id only if nobody has supplied one.
void VexlorSdk::set_common_params(const StringMap& params) {
  for (const auto& [key, value] : params) common_[key] = SanitizeValue(value, platform_.ansi_to_utf8);
  if (common_.find("A3") == common_.end()) common_["A3"] = VexlorDeviceId();
  VX_LOG(1, "Live Debug Device Id: " + common_["A3"]);
}

std::string VexlorSdk::VexlorDeviceId() {
  // Concurrent first callers wait for a single computation, so all see the same id: 16 bytes as 32
  // hex digits.
  std::call_once(device_once_, [this] {
    std::array<std::uint8_t, 16> bytes{};
    if (platform_.device_id_bytes) bytes = platform_.device_id_bytes();
    device_id_ = base::HexLower(bytes.data(), bytes.size());
  });
  return device_id_;
}

// Changes only the cached value; the file follows at the next flush, so events do not wait for the
// disk.
std::string VexlorSdk::NextEventCounter() {
  const std::wstring& section = executable_section_;
  const std::string stored = base::WideToUtf8(ini_.get(counter_file_, section, L"logid", L"0"));
  const std::string next = NextCounterValue(stored);
  ini_.set(counter_file_, section, L"logid", base::Utf8ToWide(next));
  return next;
}

std::string VexlorSdk::ReadTimestamp() {
  return base::WideToUtf8(ini_.get(timestamp_file_, L"seq_time", L"timestamp", L"0"));
}

// Later writes win: the event's own parameters, then the common ones, then the fixed fields, then
// the getters. A getter for A99, for instance, replaces the "Y" set here.
StringMap VexlorSdk::PrepareParams(const std::string& event_code, const StringMap& params, std::int64_t now_ms) {
  StringMap full;
  for (const auto& [key, value] : params) full[key] = SanitizeValue(value, platform_.ansi_to_utf8);
  for (const auto& [key, value] : common_) full[key] = value;
  const std::string now = std::to_string(now_ms);
  full["event_time"] = now;
  full["event_code"] = event_code;
  // fetch_add returns the old value and is atomic, so concurrent events get different numbers.
  full["seq"] = std::to_string(seq_.fetch_add(1));
  full["log_version"] = kLogVersion;
  full["log_id"] = platform_.new_guid ? platform_.new_guid() : std::string();
  full["report_count"] = "0";
  full["platform"] = "win";
  full["A3"] = VexlorDeviceId();
  full["A34"] = now;
  full["A99"] = "Y";
  full["A100"] = NextEventCounter();
  // Copies A3 as set just above, so a getter that later replaces A3 leaves A50 with the device id.
  full["A50"] = full["A3"];
  full["A67"] = executable_name_;
  full["A88"] = ReadTimestamp();
  for (const auto& [key, getter] : getters_) full[key] = SanitizeValue(getter ? getter() : "", platform_.ansi_to_utf8);
  return full;
}

// Returns the first non-empty frame of up to three attempts. After the third it logs the last
// error and returns an empty string, which callers must test for.
std::string VexlorSdk::PackContent(const std::string& event_code, const StringMap& params) {
  const std::int64_t now = platform_.now_ms ? platform_.now_ms() : 0;
  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    PackResult packed = Pack(config_.app_key, event_code, params, now, session_);
    if (!packed.content.empty()) return std::move(packed.content);
    error = packed.error;
  }
  VX_LOG(3, "pack failed: " + error + ", event_code: " + event_code);
  return {};
}

RequestPtr VexlorSdk::MakeVexlorRequest(const std::string& event_code, StringMap params) {
  auto request = std::make_shared<VexlorRequest>();
  request->event_code = event_code;
  request->params = std::move(params);
  request->uploader = platform_.make_uploader ? platform_.make_uploader(config_.transport_type) : nullptr;
  // Packs from request->params because the argument was moved away above. A failure leaves the
  // content empty, but the request is still returned.
  request->content = PackContent(event_code, request->params);
  return request;
}

void VexlorSdk::Report(const std::string& event_code, const StringMap& params, std::int32_t priority) {
  const std::int64_t now_ms = platform_.now_ms ? platform_.now_ms() : 0;
  RequestPtr request = MakeVexlorRequest(event_code, PrepareParams(event_code, params, now_ms));
  // An event that cannot be packed is dropped here: it is neither queued nor stored.
  if (request->content.empty()) {
    VX_LOG(3, "MakeVexlorRequest FAILED. event_code: " + event_code);
    return;
  }
  request->priority = priority;
  // The same clock reading as the event_time parameter, so the two agree.
  request->event_time = now_ms;
  if (transport_) transport_->Append(std::move(request));
}

namespace {

struct Slot {
  std::mutex lock;
  std::unique_ptr<VexlorSdk> sdk;
};
Slot& TheSlot() {
  static auto* slot = new Slot;  // never destroyed: late threads may still report
  return *slot;
}
// The lock covers only the pointer read, so a slow call such as InitSDK does not block other
// threads. The pointer stays valid because Install never replaces an instance and the slot is
// never destroyed.
VexlorSdk* Sdk() {
  std::lock_guard guard(TheSlot().lock);
  return TheSlot().sdk.get();
}

}  // namespace

void VexlorClient::Install(std::unique_ptr<VexlorSdk> sdk) {
  std::lock_guard guard(TheSlot().lock);
  // The first instance wins; a later one is destroyed when the call returns.
  if (!TheSlot().sdk) TheSlot().sdk = std::move(sdk);
}
bool VexlorClient::installed() { return Sdk() != nullptr; }
void VexlorClient::InitSDK(const VexlorConfig& config) {
  if (VexlorSdk* sdk = Sdk()) sdk->InitSDK(config);
}
void VexlorClient::UninitSDK() {
  if (VexlorSdk* sdk = Sdk()) sdk->UninitSDK();
}
void VexlorClient::set_common_params(const StringMap& params) {
  if (VexlorSdk* sdk = Sdk()) sdk->set_common_params(params);
}
StringMap VexlorClient::common_params() {
  VexlorSdk* sdk = Sdk();
  return sdk ? sdk->common_params() : StringMap{};
}
void VexlorClient::set_common_param_getters(Getters getters) {
  if (VexlorSdk* sdk = Sdk()) sdk->set_common_param_getters(std::move(getters));
}
VexlorConfig VexlorClient::config() {
  VexlorSdk* sdk = Sdk();
  return sdk ? sdk->config() : VexlorConfig{};
}
std::string VexlorClient::VexlorDeviceId() {
  VexlorSdk* sdk = Sdk();
  // Before Install, callers get a placeholder of the same 32-digit length as a real id.
  return sdk ? sdk->VexlorDeviceId() : std::string(32, '0');
}
// Before Install the event is silently ignored.
void VexlorClient::Report(const std::string& event_code, const StringMap& params, std::int32_t priority) {
  if (VexlorSdk* sdk = Sdk()) sdk->Report(event_code, params, priority);
}

}  // namespace telemetry
