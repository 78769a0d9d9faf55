// SliceManager owns a download's slices, its temporary file and its resume
// index: it cuts fresh slices or restores them from the index, writes the
// buffers out, saves the index, checks the result and renames the temporary
// file onto the target. Every failure is a Result plus, where the downloader
// has always said so, a message through `verbose`. Runs on the job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "varlo/index_file.h"
#include "varlo/options.h"
#include "varlo/result.h"
#include "varlo/slice.h"
#include "varlo/target_file.h"

namespace varlo {

class PrefixHasher;

using Verbose = std::function<void(const std::string&)>;

// printf-style formatting for the downloader's messages.
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class SliceManager {
 public:
  struct Environment {
    Verbose verbose;                        // may be empty
    std::function<bool()> stopped;          // the job's stop events; may be empty
    std::function<std::int64_t()> now_seconds;  // seconds since 1970; empty: the system clock
  };

  // `target`: the full path of the file to produce (UTF-8).
  SliceManager(const Options& options, std::string url, std::string target, std::string redirect_url,
               Environment environment);
  ~SliceManager();

  // `validator`: the entity tag or Last-Modified the server gives the file
  // now ("" when none); an index saved with another one has expired.
  Result LoadIndex(std::int64_t file_size, const std::string& content_md5, const std::string& validator = "");
  Result MakeSlices(bool accepts_ranges);
  bool FlushAll();
  bool SaveIndex();
  Result CheckSlices(bool check_hash);
  // Closes every slice (slice_save_policy decides who keeps its progress),
  // saves the index, checks when asked, renames and deletes the index.
  Result Finish(bool check_hash);

  // Ends a slice's transfer: slice_save_policy decides whether it keeps its
  // progress (its buffer is written out) or loses it. Frees the buffer.
  Result CloseSlice(Slice& slice);

  bool AllComplete() const;
  std::int64_t BytesPresent() const;  // written + buffered over all slices
  // Bytes from the file's start that are all written to the temporary file.
  std::int64_t WrittenPrefix() const;
  // With md5_while_downloading, starts hashing the temporary file as its
  // leading bytes land (again from its start when called again). Finish
  // completes the digest before the rename.
  void StartHashing();
  // The digest Finish computed ("" when none was asked for or it failed).
  const std::string& md5() const { return md5_; }
  std::string DebugDump() const;

  void set_file_size(std::int64_t size) { file_size_ = size; }
  void set_content_md5(std::string md5) { content_md5_ = std::move(md5); }
  void set_validator(std::string validator) { validator_ = std::move(validator); }
  // Removes the temporary file and the index: the file on the server changed,
  // so nothing received so far belongs to it.
  void Discard();
  std::int64_t file_size() const { return file_size_; }
  const std::vector<std::shared_ptr<Slice>>& slices() const { return slices_; }
  TargetFile* target_file() const { return target_file_.get(); }
  const std::string& index_path() const { return index_path_; }
  const std::string& tmp_path() const { return tmp_path_; }

 private:
  void Say(const std::string& text) const;
  std::int64_t Now() const;

  const Options& options_;
  std::string url_, target_, redirect_url_;
  Environment env_;
  std::int64_t file_size_ = -1;
  std::string content_md5_;
  std::string validator_;
  std::string index_path_, tmp_path_;
  BufferPool buffers_;  // before slices_: the slices give their buffers back when they go
  std::vector<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_file_;
  std::string md5_;
  // Last: it reads the slices and the file, so it goes first.
  std::unique_ptr<PrefixHasher> hasher_;
};

}  // namespace varlo
