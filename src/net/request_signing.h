// The signed headers every configuration-service request carries.
//
// nonce: the C runtime's classic generator (state * 214013 + 2531011, value =
// bits 16..30), seeded with the time in seconds before each draw, so two
// requests signed within one second share a nonce; nonce = value % 900000 +
// 100000. signature = lower-case hex MD5 of body + timestamp(ms) + key + nonce.
//
// The key is a setting (see SigningKey): the product's key by default, the
// same value the local product server reads in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace net {

// Header name with its ": " separator -> value; std::map keeps them in byte
// order of the names, which is the order they go on the wire.
using SignedHeaders = std::map<std::string, std::string>;

// The generator, as a value: Seed, then Next yields 0..32767.
class ClassicRand {
 public:
  void Seed(std::uint32_t seed) { state_ = seed; }
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  std::uint32_t state_ = 1;
};

struct SigningInputs {
  std::uint64_t timestamp_ms;
  std::string device_id;
  std::string key;
};

// Pure: fills `headers` from the body and the inputs.
void SignRequestHeaders(const std::string& body, const SigningInputs& inputs, SignedHeaders& headers);

// With the process's clock, device identifier and key.
void SignRequestHeaders(const std::string& body, SignedHeaders& headers);

// Where the device identifier of the process's requests comes from, asked at
// each request: the composition root hands over the telemetry client's. Until
// one is set, 32 zeros, the identifier of a process that has none.
void SetDeviceIdSource(std::function<std::string()> source);

// The signing key in use: the ZENTROVA_SIGNING_KEY build setting unless the
// process set another (tests do, to match the server they start).
std::string SigningKey();
void SetSigningKey(std::string key);

}  // namespace net
