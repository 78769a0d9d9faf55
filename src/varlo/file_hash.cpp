/*
 * Computes file and buffer digests by feeding bytes through one Hasher, which picks its engine
 * from the hash type: an OpenSSL digest context, the CSHA1 class or zlib's running CRC. HashBytes
 * and HashFile share the same path: construct, check valid(), update, then finalise once. The two
 * differ in that HashFile loops over blocks and can end early without a digest.
 */
#include "varlo/file_hash.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

#include "base/md5.h"
#include "base/whole_file.h"

namespace varlo {
namespace {

// One running hash of any supported type.
class Hasher {
 public:
  explicit Hasher(std::int32_t type) : type_(type) {
    const EVP_MD* md = type == kHashMd5 ? EVP_md5() : type == kHashSha256 ? EVP_sha256() : nullptr;
    if (md) {
      ctx_.reset(EVP_MD_CTX_new());
      // A context that fails to initialise is dropped, so valid() turns false just as it does for
      // an unknown type.
      if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) ctx_.reset();
    }
    if (type == kHashSha1) sha1_ = std::make_unique<CSHA1>();
  }
  bool valid() const { return ctx_ || sha1_ || type_ == kHashCrc32; }
  void Update(const char* data, std::size_t length) {
    if (ctx_) EVP_DigestUpdate(ctx_.get(), data, length);
    if (sha1_) sha1_->Update(data, length);
    if (type_ == kHashCrc32) crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
  }
  std::string Final() {
    if (sha1_) return sha1_->FinalHex();
    if (type_ == kHashCrc32) {
      char text[9];
      // Zero padding keeps leading zeros: a CRC of 0, as for empty input, gives "00000000". The
      // buffer holds eight digits and the terminator.
      std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc_));
      return text;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return base::HexLower(digest, length);
  }

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::int32_t type_;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
  std::unique_ptr<CSHA1> sha1_;
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

}  // namespace

struct CSHA1::State {
  EVP_MD_CTX* ctx = nullptr;
};

CSHA1::CSHA1() : state_(new State) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr);
}

CSHA1::~CSHA1() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void CSHA1::Update(const void* data, std::size_t length) {
  if (state_->ctx) EVP_DigestUpdate(state_->ctx, data, length);
}

std::string CSHA1::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!state_->ctx || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) return {};
  return base::HexLower(digest, length);
}

std::optional<std::string> HashBytes(std::string_view bytes, std::int32_t hash_type) {
  Hasher hasher(hash_type);
  if (!hasher.valid()) return std::nullopt;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.Final();
}

std::optional<std::string> HashFile(const base::fs::path& path, std::int32_t hash_type,
                                    const std::function<bool()>& stop) {
  Hasher hasher(hash_type);
  if (!hasher.valid()) return std::nullopt;
  base::CFile in(path, "rb");
  if (!in) return std::nullopt;
  char block[1024];
  for (;;) {
    // Asked before each read, so even an empty file asks once.
    if (stop && stop()) return std::nullopt;
    const std::size_t n = in.Read(block, sizeof block);
    if (n > 0) hasher.Update(block, n);
    // A short block ends the loop: 5000 bytes are four full blocks and one of 904. A file of
    // exactly 1024 bytes takes a second read that returns 0.
    if (n < sizeof block) break;
  }
  // A failed read also comes back short, so the error flag is what tells it from the end of the
  // file.
  if (std::ferror(in.get())) return std::nullopt;
  return hasher.Final();
}

}  // namespace varlo
