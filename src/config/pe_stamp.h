// Placing the install configuration block in an executable image so that an
// Authenticode signature stays valid: in a signed PE32+ file the block and
// its trailer go inside the certificate table, after the signature (the
// security directory's size grows to cover them and the header checksum is
// recomputed; the signature's digest covers neither). An unsigned file gets
// the block appended. A block the file already carries is replaced, never
// stacked. Pure: works on the image's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace config {

struct PeStampResult {
  bool ok = false;
  std::string error;  // why the image was refused
  std::string image;  // the stamped image when ok
  bool signed_image = false;  // the block went inside the certificate table
};

// `block` is BuildConfigBlock's output (block plus trailer).
PeStampResult StampImage(std::string image, std::string_view block);

// The PE header checksum of an image (the checksum field counted as zero).
std::uint32_t PeChecksum(std::string_view image, std::size_t checksum_offset);

}  // namespace config
