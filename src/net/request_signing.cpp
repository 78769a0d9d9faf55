#include "net/request_signing.h"

#include <chrono>
#include <mutex>

#include "base/md5.h"

#ifndef ZV_SIGNING_KEY
#error "ZV_SIGNING_KEY must be set by the build (CMake cache variable ZV_SIGNING_KEY)"
#endif

namespace net {
namespace {

std::mutex g_key_lock;  // guards g_key
std::string& KeyStorage() {
  // Never deleted, so the key stays usable while other static objects are destroyed at exit.
  // Callers hold g_key_lock.
  static auto* key = new std::string(ZV_SIGNING_KEY);
  return *key;
}

std::mutex g_device_id_lock;  // guards DeviceIdSource()
std::function<std::string()>& DeviceIdSource() {
  static auto* source = new std::function<std::string()>();
  return *source;
}

std::string DeviceId() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(g_device_id_lock);
    source = DeviceIdSource();
  }
  return source ? source() : std::string(32, '0');
}

}  // namespace

void SignRequestHeaders(const std::string& body, const SigningInputs& in, SignedHeaders& headers) {
  ClassicRand rand;
  rand.Seed(static_cast<std::uint32_t>(in.timestamp_ms / 1000));
  // Next() is at most 32767, so the modulus changes nothing and the nonce lies in 100000..132767.
  const unsigned nonce = static_cast<unsigned>(rand.Next() % 900000 + 100000);
  const std::string timestamp = std::to_string(in.timestamp_ms);
  // The hash covers the same decimal texts that are sent as headers.
  const std::string signature = base::Md5Hex(body + timestamp + in.key + std::to_string(nonce));

  headers["Zor-Access-Businessid: "] = "zntv";
  headers["Content-Type: "] = "application/json";
  headers["Zor-Access-Requestid: "] = in.device_id + "-" + timestamp;
  headers["Zor-Access-Timestamp: "] = timestamp;
  headers["Zor-Access-Nonce: "] = std::to_string(nonce);
  headers["Zor-Access-Signature: "] = signature;
  headers["Zor-Access-Guid: "] = in.device_id;
}

void SignRequestHeaders(const std::string& body, SignedHeaders& headers) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  SignRequestHeaders(body, {ms, DeviceId(), SigningKey()}, headers);
}

std::string SigningKey() {
  std::lock_guard lock(g_key_lock);
  return KeyStorage();
}

void SetSigningKey(std::string key) {
  std::lock_guard lock(g_key_lock);
  KeyStorage() = std::move(key);
}

void SetDeviceIdSource(std::function<std::string()> source) {
  std::lock_guard lock(g_device_id_lock);
  DeviceIdSource() = std::move(source);
}

}  // namespace net
