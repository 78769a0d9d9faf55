// The telemetry collector's answer, built as the collector builds it, for
// tests of the code that reads it.
#pragma once

#include <cstdint>
#include <string>

#include "telemetry/tag_codec.h"
#include "telemetry/wire.h"

namespace test_support {

// A framed answer with result code `result`; `envelope_length_delta` makes
// the envelope's length field lie by that many bytes.
inline std::string CollectorAnswer(const std::string& key, std::int64_t result, int envelope_length_delta = 0) {
  using telemetry::TagWriter;
  TagWriter rp;
  rp.Int(0, result);
  rp.Text(1, "ok");
  rp.Int(2, 0);
  TagWriter buffer;
  buffer.BytesMap(0, {{"rsp", rp.bytes()}});
  TagWriter env;
  env.Int(1, 3);
  env.Int(2, 0);
  env.Int(3, 0);
  env.Int(4, 1);
  env.Text(5, "");
  env.Text(6, "");
  env.Bytes(7, buffer.bytes());
  env.Int(8, 0);
  env.Map(9, {});
  env.Map(10, {});
  const auto length = static_cast<std::uint32_t>(env.bytes().size() + 4 + envelope_length_delta);
  std::string plain;
  for (int shift : {24, 16, 8, 0}) plain.push_back(static_cast<char>((length >> shift) & 0xFF));
  plain += env.bytes();
  TagWriter socket;
  socket.Int(0, 0);
  socket.Map(1, {});
  socket.Bytes(2, *telemetry::SealBody(plain, key));
  return *telemetry::Frame(socket.bytes());
}

}  // namespace test_support
