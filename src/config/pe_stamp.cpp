#include "config/pe_stamp.h"

#include <cstdint>
#include <cstring>

#include "config/config_block.h"

namespace config {
namespace {

std::uint32_t U32(std::string_view s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
std::uint16_t U16(std::string_view s, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// Bytes of a valid block (with its trailer) at the end of `image`; 0 when none.
std::size_t TrailingBlockSize(std::string_view image) {
  if (ReadConfigBlock(image).status != BlockStatus::kOk) return 0;
  return U32(image, image.size() - kTrailerSize + 2) + kTrailerSize;
}

constexpr std::size_t kSecurityDirectory = 4;

}  // namespace

std::uint32_t PeChecksum(std::string_view image, std::size_t checksum_offset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i == checksum_offset || i == checksum_offset + 2) continue;
    std::uint32_t word = static_cast<unsigned char>(image[i]);
    if (i + 1 < image.size()) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

PeStampResult StampImage(std::string image, std::string_view block) {
  PeStampResult r;
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return r.error = "not a PE file (too short, or no MZ header)", r;
  const std::uint32_t pe = U32(image, 0x3C);
  if (pe > image.size() || image.size() - pe < 24 + 2 || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) {
    return r.error = "not a PE file (no PE signature)", r;
  }
  const std::size_t optional = pe + 24;
  if (U16(image, optional) != 0x20B) return r.error = "not a PE32+ executable", r;
  if (image.size() < optional + 112) return r.error = "truncated optional header", r;
  const std::uint32_t directories = U32(image, optional + 108);
  const std::size_t entry = optional + 112 + 8 * kSecurityDirectory;
  const bool has_entry = directories > kSecurityDirectory;
  // The entry must lie inside the image: one that ran past its end would be
  // made of the appended block's bytes on the next stamp.
  if (has_entry && image.size() < entry + 8) return r.error = "truncated data directories", r;
  std::uint32_t table = has_entry ? U32(image, entry) : 0;
  std::uint32_t table_size = has_entry ? U32(image, entry + 4) : 0;

  if (table == 0 && table_size == 0) {  // unsigned: the block goes at the end
    image.resize(image.size() - TrailingBlockSize(image));
    image.append(block);
    r.ok = true;
    r.image = std::move(image);
    return r;
  }
  if (table > image.size() || table_size > image.size() - table) return r.error = "truncated certificate table", r;
  // A table without a single entry has no last entry to grow (the size would
  // be written over the image's first bytes).
  if (table_size < 8) return r.error = "truncated certificate table", r;
  if (static_cast<std::uint64_t>(table) + table_size != image.size()) {
    return r.error = "the certificate table does not end the file", r;
  }
  if (block.size() % 8 != 0) return r.error = "a block inside the certificate table must fill a multiple of 8 bytes", r;
  // The table's last entry (each one 8-byte aligned) grows with the table:
  // verifiers that check the table's size against its entries' accept it,
  // and the signature's DER structure inside ends where it always did.
  std::size_t last = 0;
  for (std::size_t at = table; at < image.size();) {
    if (image.size() - at < 8) return r.error = "truncated certificate table", r;
    const std::uint32_t length = U32(image, at);
    if (length < 8 || length > image.size() - at) return r.error = "truncated certificate table", r;
    last = at;
    at += (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
  }
  // A block stamped earlier lies inside the table, after the signature.
  const std::size_t old = TrailingBlockSize(std::string_view(image).substr(last + 8));
  image.resize(image.size() - old);
  image.append(block);
  table_size = table_size - static_cast<std::uint32_t>(old) + static_cast<std::uint32_t>(block.size());
  Put32(image, entry + 4, table_size);
  Put32(image, last, static_cast<std::uint32_t>(image.size() - last));
  Put32(image, optional + 64, PeChecksum(image, optional + 64));
  r.ok = true;
  r.signed_image = true;
  r.image = std::move(image);
  return r;
}

}  // namespace config
