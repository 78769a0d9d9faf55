#include "telemetry/wire.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include "base/inflate.h"

namespace telemetry {
namespace {

// The freeing function is a template argument, so the deleter holds no state. The pointer types
// built on it let the functions below return early without releasing OpenSSL objects by hand.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// BIO_free returns an int, and Deleter accepts only a function returning void, hence the wrapper.
void BioFree(BIO* b) { BIO_free(b); }
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BioFree>>;

// Deflate streams are kept for reuse, reset for each body: setting one up
// allocates and clears some 256 KiB, more than compressing an event costs.
// A pool, not thread-local streams: destroying those as a thread ends raced
// with the runtime's own thread clean-up (a crash seen at thread exit). The
// pool holds one stream per thread compressing at once and is never freed.
class DeflaterPool {
 public:
  // The stream belongs to the caller until Give, and null means zlib could not provide one. A new
  // stream is set up outside the lock, so its large allocation does not hold up other threads.
  z_stream* Take() {
    {
      std::lock_guard guard(lock_);
      if (!free_.empty()) {
        z_stream* z = free_.back();
        free_.pop_back();
        // The reset keeps the settings but puts total_out back to 0, which Gzip relies on when it
        // reads the output size.
        return deflateReset(z) == Z_OK ? z : nullptr;
      }
    }
    auto* z = new z_stream{};
    // 15 asks for the largest window, 32 KiB, and adding 16 selects a gzip header and trailer
    // instead of zlib's.
    if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete z;
      return nullptr;
    }
    return z;
  }
  void Give(z_stream* z) {
    std::lock_guard guard(lock_);
    free_.push_back(z);
  }

 private:
  std::mutex lock_;
  std::vector<z_stream*> free_;
};

DeflaterPool& Deflaters() {
  static auto* pool = new DeflaterPool;
  return *pool;
}

std::optional<std::string> Gzip(std::string_view in) {
  z_stream* z = Deflaters().Take();
  if (!z) return std::nullopt;
  // deflateBound covers the worst case for this stream, so one deflate call with Z_FINISH can
  // write the whole result; any code but Z_STREAM_END is a failure.
  std::string out(deflateBound(z, static_cast<uLong>(in.size())) + 32, '\0');
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  z->next_out = reinterpret_cast<Bytef*>(out.data());
  z->avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(z, Z_FINISH);
  // total_out must be read before Give, because after that another thread may take the stream and
  // reset it.
  out.resize(z->total_out);
  Deflaters().Give(z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The cipher is looked up once: an implicit fetch on every use takes
// OpenSSL's global lock, which the upload workers contend for too. (Never
// freed: contexts may still use it while the process ends.)
const EVP_CIPHER* Aes128Cbc() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return cipher;
}

// One routine for both directions. A key that is not 16 bytes long, or a cipher that could not be
// fetched, gives an empty result.
std::optional<std::string> Aes(std::string_view in, std::string_view key, bool encrypt) {
  if (key.size() != 16 || !Aes128Cbc()) return std::nullopt;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), Aes128Cbc(), nullptr, k, k, encrypt ? 1 : 0) != 1) return std::nullopt;
  // Padding adds at most 16 bytes when enciphering, so 32 spare bytes are enough.
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

}  // namespace

// The 16 hex characters are themselves the AES key, not the 8 bytes they spell: "12345678" gives
// the key "3132333435363738". That text is also what the RSA key encrypts for the collector.
std::optional<SessionKey> MakeSessionKey(std::string_view random8, std::string_view public_pem) {
  if (random8.size() != 8) return std::nullopt;
  SessionKey session;
  // The loop variable must be unsigned: a negative char would widen to eight digits, and 0xF6
  // would print as FFFFFFF6, cut to "FF" by the three-byte buffer.
  for (unsigned char c : random8) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", c);
    session.key += hex;
  }
  BioPtr bio(BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size())));
  if (!bio) return std::nullopt;
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::nullopt;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(session.key.data());
  std::size_t length = 0;
  // Called without an output buffer, this only reports the largest size needed; the second call
  // encrypts and sets length to the bytes written.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, session.key.size()) != 1) return std::nullopt;
  std::string cipher(length, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &length, in, session.key.size()) !=
      1) {
    return std::nullopt;
  }
  cipher.resize(length);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero. 128 bytes of cipher text make 4 * 43 = 172 characters, so 173 are reserved
  // and the resize drops the zero.
  std::string b64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
  b64.resize(static_cast<std::size_t>(n));
  if (b64.size() != 172) return std::nullopt;  // a 1024-bit key and nothing else
  session.encrypted_b64 = std::move(b64);
  return session;
}

// A line break becomes a space, so "\r\n" turns into two, and four separator characters become
// percent codes: "a=b&c" leaves as "a%3Db%26c".
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\n':
      case '\r': out += ' '; break;
      case '&': out += "%26"; break;
      case '+': out += "%2B"; break;
      case '=': out += "%3D"; break;
      case '|': out += "%7C"; break;
      default: out += c;
    }
  }
  return out;
}

std::string EncodeRequestPackage(std::string_view app_key, std::string_view event_code, const StringMap& params,
                                 std::int64_t event_time_fallback_ms) {
  std::int64_t event_time = event_time_fallback_ms;
  if (auto it = params.find("event_time"); it != params.end()) {
    char* end = nullptr;
    const long long parsed = std::strtoll(it->second.c_str(), &end, 10);
    // strtoll leaves end at the start when it finds no number, and the fallback then stands.
    // Otherwise the leading number counts, so "777" gives 777.
    if (end != it->second.c_str()) event_time = parsed;
  }

  TagWriter w;
  w.Int(0, 2);
  w.Text(1, app_key);
  w.Text(2, "");
  w.Text(3, kLogVersion);
  w.ListStart(4, 1);
  // Tags inside the record have a numbering of their own: 5 is the parameter map here and an empty
  // text in the package around it. The list was opened for one element, so one struct must follow.
  w.StructStart(0);  // the event record
  w.Text(0, "");
  w.Text(1, "");
  w.Text(2, "");
  w.Text(3, event_code);
  w.Int(4, 0);
  w.Map(5, params, &EscapeValue);
  w.Bytes(6, "");
  w.Int(7, event_time);
  w.Int(8, 1);
  w.Int(9, 1);
  w.Text(10, "");
  w.StructEnd();
  w.Text(5, "");
  w.Map(6, {});
  w.Text(7, "");
  w.Text(8, "");
  w.Text(9, "");
  w.Text(10, "win");
  return w.Take();
}

// Compression has to come before enciphering, because cipher text has no patterns left to shrink.
std::optional<std::string> SealBody(std::string_view plain, std::string_view key) {
  auto zipped = Gzip(plain);
  if (!zipped) return std::nullopt;
  return Aes(*zipped, key, true);  // PKCS#7: n bytes of value n, 1 <= n <= 16
}

std::optional<std::string> OpenBody(std::string_view body, std::string_view key, std::size_t max_plain) {
  auto zipped = Aes(body, key, false);
  if (!zipped) return std::nullopt;
  return base::Inflate(*zipped, max_plain);
}

std::optional<std::string> Frame(std::string_view socket_package) {
  // The length counts the whole frame, its own two bytes and the closing line break included: a
  // 300-byte package gives 304, sent as 0x01 0x30. More than kMaxFrame is refused, as the two
  // bytes could not hold it.
  const std::size_t total = socket_package.size() + kFrameOverhead;
  if (total > kMaxFrame) return std::nullopt;
  std::string out;
  out.reserve(total);
  out.push_back(static_cast<char>(total >> 8));
  out.push_back(static_cast<char>(total & 0xFF));
  out.append(socket_package);
  out += "\r\n";
  return out;
}

// The result is a view into the caller's bytes, so they must outlive it. The size test comes first
// because the length bytes and the ending are read without further checks.
std::optional<std::string_view> Unframe(std::string_view frame) {
  if (frame.size() < kFrameOverhead) return std::nullopt;
  const std::size_t declared =
      (static_cast<std::size_t>(static_cast<unsigned char>(frame[0])) << 8) | static_cast<unsigned char>(frame[1]);
  if (declared != frame.size() || frame.substr(frame.size() - 2) != "\r\n") return std::nullopt;
  return frame.substr(2, frame.size() - kFrameOverhead);
}

PackResult Pack(std::string_view app_key, std::string_view event_code, const StringMap& params,
                std::int64_t event_time_fallback_ms, const SessionKey& session) {
  PackResult result;
  // A session key of the wrong length surfaces here, as Aes refuses it.
  auto body = SealBody(EncodeRequestPackage(app_key, event_code, params, event_time_fallback_ms), session.key);
  if (!body) {
    result.error = "the body could not be compressed or enciphered";
    return result;
  }
  TagWriter w;
  // This map travels unciphered beside the body: vex_key holds the session key under RSA, which
  // the collector needs before it can open tag 1.
  w.Map(0, {{"TYPE_COMPRESS", "2"},
            {"cmd", "request_v2"},
            {"encr_type", "rsapost"},
            {"sdk_platform", "2"},
            {"version", "v2"},
            {"vex_key", session.encrypted_b64},
            {"kbp_version", "3.0"}});
  w.Bytes(1, *body);
  auto frame = Frame(w.bytes());
  if (!frame) {
    result.error = "the event takes " + std::to_string(w.bytes().size() + kFrameOverhead) +
                   " bytes on the wire, more than one frame holds (65535)";
    return result;
  }
  // Filled in only on success, so a result carries either content or an error.
  result.content = std::move(*frame);
  return result;
}

ResponseReading ReadResponse(std::string_view response, std::string_view key) {
  ResponseReading r;
  // An empty answer returns before the verdict is set to kUnreadable and has no error text, so
  // callers can tell it from a broken one.
  if (response.empty()) return r;
  r.verdict = ResponseVerdict::kUnreadable;
  auto inner = Unframe(response);
  if (!inner) {
    r.error = "the frame's length does not match its size";
    return r;
  }
  DecodeResult socket = DecodeFields(*inner);
  if (!socket.error.empty()) {
    r.error = "socket package: " + socket.error;
    return r;
  }
  const TagValue package = AsStruct(std::move(socket.fields));
  // An answer carries its body in tag 2, where a request has it in tag 1.
  const TagValue* body = package.Field(2);
  if (!body || body->type != TagType::kBytes) {
    r.error = "no body";
    return r;
  }
  auto plain = OpenBody(body->text, key);
  if (!plain) {
    r.error = "the body does not open";
    return r;
  }
  if (plain->size() < 4) {
    r.error = "the envelope is shorter than its length field";
    return r;
  }
  // Big-endian, first byte highest, and the length includes these four bytes: 00 00 00 2C declares
  // 44, leaving 40 bytes of fields. The unsigned casts stop bytes from 0x80 up from spreading
  // their sign into the higher bits.
  const std::uint32_t declared = (static_cast<std::uint32_t>(static_cast<unsigned char>((*plain)[0])) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>((*plain)[1])) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>((*plain)[2])) << 8) |
                                 static_cast<unsigned char>((*plain)[3]);
  if (declared != plain->size()) {
    r.error = "the envelope's length field says " + std::to_string(declared) + ", it holds " +
              std::to_string(plain->size());
    return r;
  }
  DecodeResult envelope = DecodeFields(std::string_view(*plain).substr(4));
  if (!envelope.error.empty()) {
    r.error = "envelope: " + envelope.error;
    return r;
  }
  const TagValue env = AsStruct(std::move(envelope.fields));
  const TagValue* buffer = env.Field(7);
  if (!buffer || buffer->type != TagType::kBytes) {
    r.error = "no buffer";
    return r;
  }
  // The buffer is a further encoded package whose first field must be a non-empty map. The first
  // entry is used whatever its key, and its value is encoded once more.
  DecodeResult inner_map = DecodeFields(buffer->text);
  if (!inner_map.error.empty() || inner_map.fields.empty() || inner_map.fields[0].type != TagType::kMap ||
      inner_map.fields[0].entries.empty()) {
    r.error = "the buffer holds no map";
    return r;
  }
  const TagValue& first = inner_map.fields[0].entries.front().value;
  if (first.type != TagType::kBytes && first.type != TagType::kShortText) {
    r.error = "the map's value is not a byte string";
    return r;
  }
  DecodeResult result_package = DecodeFields(first.text);
  if (!result_package.error.empty()) {
    r.error = "result package: " + result_package.error;
    return r;
  }
  const TagValue result = AsStruct(std::move(result_package.fields));
  const TagValue* code = result.Field(0);
  if (!code || !code->IsInt()) {
    r.error = "no result code";
    return r;
  }
  // Only -1 rejects the event; 0 and other codes count as accepted, with the number kept in
  // result.
  r.result = static_cast<std::int32_t>(code->number);
  r.verdict = r.result == -1 ? ResponseVerdict::kRejected : ResponseVerdict::kAccepted;
  return r;
}

}  // namespace telemetry
