// The telemetry collector's wire format, both directions.
//
// Request (one event per connection):
//   frame   = u16 big-endian total length | socket package | 0x0D 0x0A
//   socket  = tag 0 map (protocol fields, "vex_key" = the RSA form of the
//             session key) | tag 1 byte string body
//   body    = AES-128-CBC(key = iv = session key, PKCS#7 padding) of
//             gzip(request package)
//   request package = fields 0..10 with the event record in the list at tag 4
// Response: the same frame around a socket package whose tag 2 body opens
// (decipher, inflate) to an envelope: u32 big-endian length | fields 1..10,
// field 7 a buffer holding a map text -> byte string whose first value is
// the result package (tag 0: the result code, -1 = failure).
//
// Pure code over bytes, with OpenSSL libcrypto and zlib; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/tag_codec.h"

namespace telemetry {

inline constexpr const char* kLogVersion = "1.1.2.3";
// Everything of a frame but its payload: the length field and the CR LF.
inline constexpr std::size_t kFrameOverhead = 4;
inline constexpr std::size_t kMaxFrame = 0xFFFF;

// The per-process session key and its RSA form (Base64 of 128 bytes).
struct SessionKey {
  std::string key;            // 16 characters: AES key and initial vector
  std::string encrypted_b64;  // 172 characters
};

// `random8` as 16 upper-case hexadecimal characters, enciphered with the
// 1024-bit RSA public key in `public_pem` (PKCS #1 v1.5) and Base64-encoded.
// nullopt when the key cannot be read or the result is not 172 characters.
std::optional<SessionKey> MakeSessionKey(std::string_view random8, std::string_view public_pem);

// A parameter value as it travels: CR and LF become blanks, and "&", "+",
// "=", "|" are percent-escaped (the collector splits on them).
std::string EscapeValue(std::string_view value);

// The request package of one event. `event_time_fallback_ms` stands in when
// the parameters lack a readable "event_time".
std::string EncodeRequestPackage(std::string_view app_key, std::string_view event_code, const StringMap& params,
                                 std::int64_t event_time_fallback_ms);

// gzip, pad, encipher; and back. nullopt on a library failure, a wrong key
// or padding, or (OpenBody) more than `max_plain` bytes once inflated.
std::optional<std::string> SealBody(std::string_view plain, std::string_view key);
std::optional<std::string> OpenBody(std::string_view body, std::string_view key,
                                    std::size_t max_plain = 4u << 20);

// Frames a socket package; nullopt when it does not fit the 2-byte length
// (never sent with a wrapped length).
std::optional<std::string> Frame(std::string_view socket_package);
// The socket package inside a frame; nullopt when the length field does not
// match the size or the CR LF is missing.
std::optional<std::string_view> Unframe(std::string_view frame);

struct PackResult {
  std::string content;  // the frame to send; empty on failure
  std::string error;
};
// One event, ready for the socket.
PackResult Pack(std::string_view app_key, std::string_view event_code, const StringMap& params,
                std::int64_t event_time_fallback_ms, const SessionKey& session);

// How an upload's answer is taken.
enum class ResponseVerdict {
  kEmpty,       // nothing came back: success
  kUnreadable,  // not understood: success (an answer is never a reason to send twice)
  kAccepted,    // a result other than -1
  kRejected,    // result -1
};
struct ResponseReading {
  ResponseVerdict verdict = ResponseVerdict::kEmpty;
  std::int32_t result = 0;
  std::string error;  // why an answer was unreadable
};
ResponseReading ReadResponse(std::string_view response, std::string_view key);

}  // namespace telemetry
