// Our small layer over the 7-Zip library (7za.dll, written to disk from the
// executable's resource): open a 7z archive and unpack it into a folder, or
// pack a list of files into a new 7z archive. It speaks the library's
// exported handler interface (CreateObject with the 7z format's class id,
// IInArchive / IOutArchive and their callbacks), declared here from that
// interface's published layout.
//
// Unpacking checks every name in the archive first (archive/archive_path.h):
// one that is absolute, has a drive or stream colon, or climbs out with ".."
// makes the whole archive fail before anything is written.
//
// Threads: one SevenZip object per thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace archive {

struct ArchiveResult {
  bool ok = false;
  std::int32_t code = 0;  // HRESULT or Windows error code of the failure
  std::string message;
};

class SevenZip {
 public:
  // Loads the library; nothing (and `error` filled) when it cannot be loaded
  // or lacks CreateObject.
  static std::unique_ptr<SevenZip> Load(const std::wstring& dll_path, ArchiveResult* error = nullptr);
  // As Load for a library the elevated installer wrote into `root` (its
  // administrators-only folder): checked with platform::RefusalOutside and
  // held unchangeable from that check until it is loaded. A scanner holding
  // the fresh file, or refusing the load for a moment, is waited out through
  // `sleep` (base::RetryWhileBusy, one log line per series).
  static std::unique_ptr<SevenZip> LoadHeld(const std::wstring& dll_path, const std::wstring& root,
                                            const std::function<void(std::chrono::milliseconds)>& sleep,
                                            ArchiveResult* error = nullptr);
  ~SevenZip();
  SevenZip(const SevenZip&) = delete;
  SevenZip& operator=(const SevenZip&) = delete;

  // Unpacks every item of `archive` below `destination` (created as needed).
  ArchiveResult Extract(const std::wstring& archive, const std::wstring& destination);
  // The same from an archive the caller opened (a Windows file handle with
  // read access), read through that handle from its start: what the caller
  // checked on it is what is unpacked. The handle stays the caller's.
  // (A name of its own: a wchar_t* path would otherwise take the handle
  // overload, a pointer conversion beating the one to std::wstring.)
  ArchiveResult ExtractOpened(void* archive_file, const std::wstring& destination);

  // Packs each (file on disk, name inside the archive) into a new `archive`,
  // replacing one that exists. Names follow the same rules as on unpacking.
  ArchiveResult Create(const std::wstring& archive,
                       const std::vector<std::pair<std::wstring, std::wstring>>& files);

 private:
  explicit SevenZip(void* module, void* create_object) : module_(module), create_object_(create_object) {}
  void* module_;
  void* create_object_;
};

}  // namespace archive
