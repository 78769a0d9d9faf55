// A zip archive in memory, written with libzip (deflate), for tests of code
// that reads archives.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Each name and data pair becomes one entry of an archive that grows in a memory buffer; once the
// archive is closed, the buffer is reopened and copied into the returned string.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The archive takes over one reference to the buffer and drops it in zip_close; this extra one
  // keeps the bytes readable until zip_source_free.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : entries) {
    // The entry's bytes are not copied here: libzip reads them during zip_close, so `entries` must
    // stay alive until then.
    zip_source_t* file = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), file, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  zip_close(archive);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  std::string out(static_cast<std::size_t>(zip_source_tell(buffer)), '\0');
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

}  // namespace test_support
