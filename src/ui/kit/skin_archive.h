// The skin: a zip archive held in memory (the executable's resource
// "ZIPRES" 102) from which windows read their layouts and pictures by name.
// Reading is libzip's: entries are inflated and their CRC checked there.
//
// Threads: windows read the skin on their own thread; a lock keeps two windows
// on different threads (the start-up box, the main window) from sharing the
// archive's read state.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct zip;

namespace kit {

class SkinArchive {
 public:
  // Opens `bytes` (kept by the archive). A buffer that is not a zip archive
  // gives nullptr and one log line.
  static std::unique_ptr<SkinArchive> Open(std::string bytes);
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  // The entry's bytes; nullopt (and one log line, naming the reason) when it
  // is missing, larger than kMaxEntryBytes or damaged.
  std::optional<std::string> Read(const std::string& name) const;
  bool Contains(const std::string& name) const;

  // No layout or picture comes near this; a bigger entry is refused rather
  // than inflated.
  static constexpr std::size_t kMaxEntryBytes = 16u << 20;

 private:
  SkinArchive(std::string bytes, struct zip* archive) : bytes_(std::move(bytes)), archive_(archive) {}
  std::string bytes_;
  struct zip* archive_;
  mutable std::mutex lock_;
};

// The process's skin, registered once at start-up (before any window); null
// when the executable carries none or it does not open.
void SetSkin(std::unique_ptr<SkinArchive> skin);
const SkinArchive* Skin();

}  // namespace kit
