// The telemetry collector's answer and the tagged decoder under it. The first
// byte picks the layer the rest of the input is fed to: the raw answer, the
// tagged fields, the enciphered envelope (wrapped in a valid frame and body so
// the search reaches the envelope's own decoder), or the compressed body.
#include "fuzz/fuzz_input.h"
#include "telemetry/tag_codec.h"
#include "telemetry/wire.h"

namespace {
constexpr std::string_view kKey = "0123456789abcdef";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::Text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto r = telemetry::ReadResponse(rest, kKey);
      if (r.verdict == telemetry::ResponseVerdict::kUnreadable) FUZZ_CHECK(!r.error.empty());
      break;
    }
    case 1: {
      const auto decoded = telemetry::DecodeFields(rest);
      for (const auto& f : decoded.fields) (void)f.AsStringMap();
      break;
    }
    case 2: {
      // The envelope: its length field, then tagged fields.
      std::string plain(4, '\0');
      plain += rest;
      const auto n = static_cast<std::uint32_t>(plain.size());
      plain[0] = static_cast<char>(n >> 24);
      plain[1] = static_cast<char>(n >> 16);
      plain[2] = static_cast<char>(n >> 8);
      plain[3] = static_cast<char>(n);
      const auto sealed = telemetry::SealBody(plain, kKey);
      FUZZ_CHECK(sealed.has_value());
      telemetry::TagWriter w;
      w.Bytes(2, *sealed);
      const auto frame = telemetry::Frame(w.bytes());
      if (!frame) break;  // larger than a frame carries
      const auto r = telemetry::ReadResponse(*frame, kKey);
      FUZZ_CHECK(r.verdict != telemetry::ResponseVerdict::kEmpty);
      if (r.verdict == telemetry::ResponseVerdict::kUnreadable) FUZZ_CHECK(!r.error.empty());
      break;
    }
    default: {
      if (const auto opened = telemetry::OpenBody(rest, kKey, 1u << 20)) FUZZ_CHECK(opened->size() <= (1u << 20));
      break;
    }
  }
  return 0;
}
