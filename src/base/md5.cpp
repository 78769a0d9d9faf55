#include "base/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/whole_file.h"

namespace base {
namespace {

// Lets unique_ptr free the context on every return path of Md5HexOfFile.
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

}  // namespace

std::string HexLower(const unsigned char* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: byte 0xAF gives "af".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return HexLower(digest, len);
}

std::optional<std::string> Md5HexOfFile(const base::fs::path& path) {
  CFile in(path, "rb");
  if (!in) return std::nullopt;
  return Md5HexOfReader([&in](char* data, std::size_t size) -> std::optional<std::size_t> {
    const std::size_t got = in.Read(data, size);
    if (got == 0 && std::ferror(in.get())) return std::nullopt;
    return got;
  });
}

std::optional<std::string> Md5HexOfReader(
    const std::function<std::optional<std::size_t>(char* data, std::size_t size)>& read) {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const std::optional<std::size_t> got = read(buffer.data(), buffer.size());
    if (!got) return std::nullopt;
    if (*got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
  return HexLower(digest, len);
}

}  // namespace base
