/*
 * Open wraps a byte buffer as a read-only libzip archive, and Read and Contains look entries up in
 * it under one lock. The buffer and the archive live in the same object because libzip reads from
 * the buffer for as long as the archive is open. SetSkin hands one archive to a process-wide slot,
 * from which Skin lends it out.
 */
#include "ui/kit/skin_archive.h"

#include <zip.h>

#include "base/log.h"

namespace kit {
namespace {

// Allocated once and not freed, so the skin is still usable while other statics are destroyed at
// exit.
std::unique_ptr<SkinArchive>& SkinSlot() {
  static auto* slot = new std::unique_ptr<SkinArchive>();
  return *slot;
}

}  // namespace

std::unique_ptr<SkinArchive> SkinArchive::Open(std::string bytes) {
  if (bytes.empty()) {
    ZV_LOG_ERROR("[kit] skin archive is empty");
    return nullptr;
  }
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the string the archive keeps; it never frees it.
  auto owned = std::unique_ptr<SkinArchive>(new SkinArchive(std::move(bytes), nullptr));
  zip_source_t* source = zip_source_buffer_create(owned->bytes_.data(), owned->bytes_.size(), 0, &error);
  if (source == nullptr) {
    ZV_LOG_ERROR("[kit] skin archive cannot be read: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return nullptr;
  }
  // On success the archive takes over the source; on failure it is still ours, which is why only
  // that branch frees it.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    ZV_LOG_ERROR("[kit] skin archive is not a zip archive: {}", zip_error_strerror(&error));
    zip_source_free(source);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_error_fini(&error);
  owned->archive_ = archive;
  return owned;
}

SkinArchive::~SkinArchive() {
  // Closes without writing and releases the source. This runs before bytes_ is destroyed, so
  // libzip never sees a dead buffer.
  if (archive_ != nullptr) zip_discard(archive_);
}

bool SkinArchive::Contains(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

std::optional<std::string> SkinArchive::Read(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive_, name.c_str(), 0, &stat) != 0) {
    ZV_LOG_ERROR("[kit] skin has no entry {}", name);
    return std::nullopt;
  }
  // The size has to be known and within the limit before memory is allocated for it; an entry of
  // exactly 16 MiB passes.
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > kMaxEntryBytes) {
    ZV_LOG_ERROR("[kit] skin entry {} is too large", name);
    return std::nullopt;
  }
  zip_file_t* file = zip_fopen_index(archive_, stat.index, 0);
  if (file == nullptr) {
    ZV_LOG_ERROR("[kit] skin entry {} cannot be opened: {}", name, zip_strerror(archive_));
    return std::nullopt;
  }
  std::string data(static_cast<std::size_t>(stat.size), '\0');
  std::size_t got = 0;
  bool ok = true;
  // zip_fread may return less than asked for. Zero here means the entry ended before its declared
  // size, and a negative value is an error.
  while (got < data.size()) {
    const zip_int64_t n = zip_fread(file, data.data() + got, data.size() - got);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Reading to the end makes libzip compare the CRC.
  char probe = 0;
  // Zero is the only good answer: a negative value is a failed check, and 1 means more data than
  // declared.
  if (ok && got == data.size() && zip_fread(file, &probe, 1) != 0) ok = false;
  if (got != data.size()) ok = false;
  // The error belongs to the file handle, so it is read before zip_fclose.
  if (!ok) ZV_LOG_ERROR("[kit] skin entry {} is damaged: {}", name, zip_error_strerror(zip_file_get_error(file)));
  zip_fclose(file);
  if (!ok) return std::nullopt;
  return data;
}

// Replacing the skin destroys the previous one, and pointers from Skin() with it. The slot has no
// lock.
void SetSkin(std::unique_ptr<SkinArchive> skin) { SkinSlot() = std::move(skin); }
const SkinArchive* Skin() { return SkinSlot().get(); }

}  // namespace kit
