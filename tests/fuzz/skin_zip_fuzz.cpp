// The skin archive: any bytes open as an archive or not; every entry it lists
// reads within the entry limit or gives nothing, and its layouts parse or fail
// cleanly.
#include <zip.h>

#include "fuzz/fuzz_input.h"
#include "ui/kit/layout.h"
#include "ui/kit/skin_archive.h"

namespace {

// The names in the archive's central directory, as libzip lists them.
std::vector<std::string> EntryNames(const std::string& bytes) {
  std::vector<std::string> names;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return names;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    return names;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && i < 64; ++i) {
    if (const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW)) names.emplace_back(name);
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(fuzz::Text(data, size));
  const auto names = EntryNames(bytes);
  const auto skin = kit::SkinArchive::Open(std::move(bytes));
  if (!skin) return 0;
  for (const auto& name : names) {
    const auto entry = skin->Read(name);
    if (!entry) continue;
    FUZZ_CHECK(entry->size() <= kit::SkinArchive::kMaxEntryBytes);
    FUZZ_CHECK(skin->Contains(name));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) (void)kit::ParseLayout(name, *entry);
  }
  (void)skin->Read("quillo_install_ui.xml");
  return 0;
}
