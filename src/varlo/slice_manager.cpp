#include "varlo/slice_manager.h"

#include "base/last_error.h"
#include "base/remove_tree.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "base/text.h"
#include "base/whole_file.h"
#include "varlo/file_hash.h"
#include "varlo/prefix_hasher.h"
#include "varlo/slice_plan.h"

namespace varlo {
namespace {

base::fs::path PathOf(const std::string& utf8) { return base::fs::path(base::Utf8ToWide(utf8)); }

bool ReadWrite(const base::fs::path& path) {
  return static_cast<bool>(base::CFile(path, "r+b"));
}

}  // namespace

std::string FormatLine(const char* format, ...) {
  std::string out(1024, '\0');
  for (;;) {
    va_list args;
    // Restarted on each pass, because vsnprintf uses up the argument list.
    va_start(args, format);
    const int n = std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    if (n < 0) return {};
    // The count excludes the terminating zero, so it must be smaller than the buffer: a text of
    // exactly 1024 characters needs a second pass with 2048.
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(out.size() + 1024);
  }
}

SliceManager::SliceManager(const Options& options, std::string url, std::string target, std::string redirect_url,
                           Environment environment)
    : options_(options),
      url_(std::move(url)),
      target_(std::move(target)),
      redirect_url_(std::move(redirect_url)),
      env_(std::move(environment)),
      index_path_(IndexFilePath(target_)),
      tmp_path_(TempFilePath(target_)) {}

void SliceManager::Say(const std::string& text) const {
  if (env_.verbose) env_.verbose(text);
}

std::int64_t SliceManager::Now() const {
  // Index timestamps and the expiry check both use this clock, so a replacement has to count in
  // seconds on a scale that holds across runs.
  if (env_.now_seconds) return env_.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result SliceManager::MakeSlices(bool accepts_ranges) {
  hasher_.reset();
  slices_.clear();
  auto file = std::make_shared<TargetFile>(PathOf(tmp_path_));
  {
    std::lock_guard lock(file->mutex());
    if (!file->is_open() &&
        (!TargetFile::Create(file->path(), file_size_ < 0 ? 0 : file_size_) || !file->Open())) {
      Say(FormatLine("Create target file failed, GLE: %d.\n", static_cast<int>(base::LastSystemError())));
      return CREATE_TARGET_FILE_FAILED;
    }
  }
  target_file_ = file;
  for (const SliceRange& r : CutSlices(file_size_, accepts_ranges, options_.slice_policy, options_.slice_policy_value)) {
    slices_.push_back(std::make_shared<Slice>(r.index, r.begin, r.end, 0, &buffers_));
  }
  Say(DebugDump());
  return SUCCESSED;
}

Result SliceManager::LoadIndex(std::int64_t file_size, const std::string& content_md5, const std::string& validator) {
  hasher_.reset();
  base::CFile in(PathOf(index_path_), "rb");
  if (!in) return OPEN_INDEX_FILE_FAILED;
  // An index is a few hundred bytes per slice: anything past 1 MiB is not one.
  constexpr std::size_t kMaxIndexBytes = 1 << 20;
  std::string bytes(kMaxIndexBytes + 1, '\0');
  bytes.resize(in.Read(bytes.data(), bytes.size()));
  if (bytes.size() > kMaxIndexBytes) return INVALID_INDEX_FORMAT;
  const DecodedIndex decoded = DecodeIndex(bytes);
  if (decoded.result != SUCCESSED) {
    if (!decoded.error.empty()) {
      Say(FormatLine("Load exist slice exception: %s.\n", decoded.error.c_str()));
      slices_.clear();
    }
    return INVALID_INDEX_FORMAT;
  }
  const IndexRecord& r = decoded.record;
  if (options_.tmp_file_expire_seconds >= 0 && Now() - r.update_time > options_.tmp_file_expire_seconds) {
    return TMP_FILE_EXPIRED;
  }
  if (r.file_size != file_size) {
    Say(FormatLine("File size has changed, tmp file expired: %lld -> %lld.\n", static_cast<long long>(r.file_size),
                      static_cast<long long>(file_size)));
    return TMP_FILE_EXPIRED;
  }
  if (r.content_md5 != content_md5 && options_.use_content_md5) {
    Say(FormatLine("Content md5 has changed, tmp file expired: %s -> %s.\n", r.content_md5.c_str(),
                      content_md5.c_str()));
    return TMP_FILE_EXPIRED;
  }
  if (!r.validator.empty() && r.validator != validator) {
    Say(FormatLine("File has changed on the server, tmp file expired: %s -> %s.\n", r.validator.c_str(),
                   validator.c_str()));
    return TMP_FILE_EXPIRED;
  }
  if (r.target_tmp_file_path.empty() || !ReadWrite(PathOf(r.target_tmp_file_path))) return TMP_FILE_CANNOT_RW;
  auto file = std::make_shared<TargetFile>(PathOf(r.target_tmp_file_path));
  if (!file->Open()) return OPEN_TMP_FILE_FAILED;
  if (file->Length() != file_size) return TMP_FILE_SIZE_ERROR;
  if (r.url != url_) return URL_DIFFERENT;
  if (r.redirect_url != redirect_url_ && options_.check_redirect_url) return REDIRECT_URL_DIFFERENT;

  slices_.clear();
  for (const IndexedSlice& s : r.slices) {
    auto slice = std::make_shared<Slice>(s.index, s.begin, s.end, s.capacity, &buffers_);
    if (slice->length() >= 0 && s.capacity == slice->length()) slice->set_status(kSliceComplete);
    slices_.push_back(std::move(slice));
  }
  target_file_ = std::move(file);
  content_md5_ = content_md5;
  validator_ = validator;
  file_size_ = file_size;
  Say("Load exist slice success.\n");
  Say(DebugDump());
  return SUCCESSED;
}

bool SliceManager::SaveIndex() {
  if (index_path_.empty()) return false;
  IndexRecord r;
  r.content_md5 = content_md5_;
  r.file_size = file_size_;
  r.redirect_url = redirect_url_;
  for (const auto& s : slices_) r.slices.push_back({s->begin(), s->written(), s->end(), s->index()});
  r.target_tmp_file_path = tmp_path_;
  r.update_time = Now();
  r.url = url_;
  r.validator = validator_;
  // Written beside the index and moved over it: a process killed while
  // saving leaves the previous index whole, never a torn one.
  const base::fs::path index = PathOf(index_path_);
  base::fs::path fresh = index;
  fresh += L".new";
  if (!base::WriteWholeFile(fresh, EncodeIndex(r))) return false;
  return MoveReplacing(fresh, index);
}

bool SliceManager::FlushAll() {
  bool all = true;
  for (const auto& s : slices_) {
    if (!s->has_buffer()) continue;
    std::int64_t expected = 0, stored = 0;
    if (!s->Flush(target_file_.get(), &expected, &stored)) {
      Say(FormatLine("Slice[%d] flush to disk failed: %lld/%lld.\n", s->index(), static_cast<long long>(stored),
                        static_cast<long long>(expected)));
      // Carries on after a failure, so one bad slice does not keep the others from reaching the
      // disk.
      all = false;
    }
  }
  return all;
}

Result SliceManager::CheckSlices(bool check_hash) {
  Result answer = NOT_CLEARLY_RESULT;
  if (file_size_ >= 0) {
    std::int64_t sum = 0;
    for (const auto& s : slices_) sum += s->written() + s->buffered();
    if (sum != file_size_) {
      Say(FormatLine("Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(sum),
                        static_cast<long long>(file_size_)));
      return SLICE_DOWNLOAD_FAILED;
    }
    answer = SUCCESSED;
  }
  const bool policy = options_.hash_policy == 0 || (options_.hash_policy == 1 && file_size_ < 0);
  const bool have_md5 = !content_md5_.empty() && options_.use_content_md5;
  if (!check_hash || !policy || (options_.hash_value.empty() && !have_md5)) return answer;

  auto stopped = [this] { return env_.stopped && env_.stopped(); };
  const base::fs::path tmp = target_file_ ? target_file_->path() : PathOf(tmp_path_);
  std::optional<std::string> hash;
  const bool by_value = !options_.hash_value.empty();
  if (by_value && !target_file_) return NOT_CLEARLY_RESULT;
  Say(by_value ? "Start calculate temp file hash.\n" : "Start calculate temp file md5.\n");
  {
    std::unique_lock<std::recursive_mutex> lock;
    if (target_file_) lock = std::unique_lock(target_file_->mutex());
    hash = HashFile(tmp, by_value ? options_.hash_type : kHashMd5, stopped);
  }
  if (!hash) {
    Say(by_value ? "Calculate temp file hash failed.\n" : "Calculate temp file md5 failed.\n");
    return CALCULATE_HASH_FAILED;
  }
  Say(FormatLine(by_value ? "Temp file hash: %s.\n" : "Temp file md5: %s.\n", hash->c_str()));
  if (*hash == (by_value ? options_.hash_value : content_md5_)) {
    Say("Hash check passed.\n");
    return SUCCESSED;
  }
  Say("Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

// Either drops the slice's progress or flushes it, then gives up the buffer. Dropped progress sets
// written to 0, so the index saved afterwards makes a resume fetch the slice from its beginning.
Result SliceManager::CloseSlice(Slice& slice) {
  const std::int32_t status = slice.status();
  // A transfer that ended normally without a known end keeps what it
  // received: dropping it would throw away a whole unknown-length download.
  const bool loses = options_.slice_save_policy == 0 ? (status == kSliceTransferring || status == kSliceFailed)
                                                     : (options_.slice_save_policy == 1 && status == kSliceFailed);
  Result result = SUCCESSED;
  if (loses) {
    slice.ResetProgress();
  } else {
    std::int64_t expected = 0, stored = 0;
    if (!slice.Flush(target_file_.get(), &expected, &stored)) {
      Say(FormatLine("Slice[%d] flush to disk failed: %lld/%lld.\n", slice.index(), static_cast<long long>(stored),
                        static_cast<long long>(expected)));
      result = FLUSH_TMP_FILE_FAILED;
    }
  }
  // Has to follow the flush, since freeing discards whatever the buffer still holds.
  slice.FreeBuffer();
  return result;
}

Result SliceManager::Finish(bool check_hash) {
  Say("Start flushing cache to disk.\n");
  Result slice_error = SUCCESSED;
  for (const auto& s : slices_) {
    const Result r = CloseSlice(*s);
    if (r != SUCCESSED) slice_error = r;
  }
  if (!SaveIndex()) Say("Flush index file failed.\n");
  if (slice_error != SUCCESSED) return slice_error;
  if (check_hash) {
    const Result checked = CheckSlices(true);
    if (checked != SUCCESSED) return checked;
  }
  if (hasher_) {
    // Everything is written now: hash the tail the thread had not reached.
    const std::int64_t size = file_size_ >= 0 ? file_size_ : (target_file_ ? target_file_->Length() : -1);
    const std::int64_t ahead = hasher_->hashed();
    md5_ = size >= 0 ? hasher_->Finish(size) : std::string();
    hasher_.reset();
    Say(FormatLine("MD5 while downloading: %lld of %lld bytes hashed before the end%s.\n",
                   static_cast<long long>(ahead), static_cast<long long>(size), md5_.empty() ? ", failed" : ""));
  }
  if (!target_file_ || !target_file_->Rename(PathOf(target_))) {
    Say(FormatLine("Rename file failed, GLE: %u, %s => %s.\n", static_cast<unsigned>(base::LastSystemError()),
                   tmp_path_.c_str(), target_.c_str()));
    return RENAME_TMP_FILE_FAILED;
  }
  std::error_code ec;
  const bool index_there = !index_path_.empty() && base::fs::exists(PathOf(index_path_), ec);
  if (!index_there || !base::RemoveTree(PathOf(index_path_))) Say("Remove index file failed.\n");
  if (!index_path_.empty()) {
    base::fs::path leftover = PathOf(index_path_);
    leftover += L".new";  // from a save that was cut short
    base::RemoveTree(leftover);
  }
  Say("Flush cache to disk successful.\n");
  return SUCCESSED;
}

void SliceManager::Discard() {
  hasher_.reset();
  for (const auto& s : slices_) s->FreeBuffer();
  slices_.clear();
  if (target_file_) target_file_->Close();
  target_file_.reset();
  base::RemoveTree(PathOf(tmp_path_));
  if (!index_path_.empty()) base::RemoveTree(PathOf(index_path_));
}

bool SliceManager::AllComplete() const {
  for (const auto& s : slices_) {
    if (s->status() != kSliceComplete) return false;
  }
  // An empty list means nothing has been set up yet, which must not pass for a finished download.
  return !slices_.empty();
}

// Defined where PrefixHasher is a complete type, which destroying hasher_ requires.
SliceManager::~SliceManager() = default;

// Counts bytes on disk without a gap from offset 0. With 0-99 full and 40 bytes of 100-199
// written, the answer is 140, whatever a third slice holds. It runs on the hashing thread, so
// slices_ must not be changed while a hasher exists.
std::int64_t SliceManager::WrittenPrefix() const {
  // Slices are cut in file order; they meet end to start.
  std::int64_t prefix = 0;
  for (const auto& s : slices_) {
    if (s->begin() != prefix) break;
    const std::int64_t written = s->written();
    prefix += written;
    // The first slice that is not full ends the prefix, as does an open-ended one, which has no
    // known end to be followed from.
    if (s->length() < 0 || written < s->length()) break;
  }
  return prefix;
}

void SliceManager::StartHashing() {
  // Ends any earlier hashing thread before a new one starts, and the old digest is cleared so it
  // cannot be taken for this run's. A target file must already have been set by MakeSlices or
  // LoadIndex.
  hasher_.reset();
  md5_.clear();
  if (!options_.md5_while_downloading || !target_file_) return;
  // A stream of its own: reading never holds up the slices' writes.
  auto reader = std::make_shared<FileReader>(target_file_->path());
  if (!reader->is_open()) {
    Say("Open the temporary file for hashing failed.\n");
    return;
  }
  hasher_ = std::make_unique<PrefixHasher>(
      [reader](std::int64_t offset, char* out, std::int64_t length) { return reader->ReadAt(offset, out, length); },
      [this] { return WrittenPrefix(); });
  hasher_->Start();
}

// Includes bytes still in memory and those beyond gaps, so it can exceed both WrittenPrefix and
// what a saved index records.
std::int64_t SliceManager::BytesPresent() const {
  std::int64_t sum = 0;
  for (const auto& s : slices_) sum += s->written() + s->buffered();
  return sum;
}

std::string SliceManager::DebugDump() const {
  std::string out;
  for (const auto& s : slices_) {
    // An open-ended slice has no length to print, so an asterisk takes its place.
    if (s->end() < 0) {
      out += FormatLine("<%d> [%lld~%lld] (*), Disk: %lld, Buffer: %lld\n", s->index(),
                           static_cast<long long>(s->begin()), static_cast<long long>(s->end()),
                           static_cast<long long>(s->written()), static_cast<long long>(s->buffered()));
    } else {
      out += FormatLine("<%d> [%lld~%lld] (%lld), Disk: %lld, Buffer: %lld\n", s->index(),
                           static_cast<long long>(s->begin()), static_cast<long long>(s->end()),
                           static_cast<long long>(s->length()), static_cast<long long>(s->written()),
                           static_cast<long long>(s->buffered()));
    }
  }
  return out;
}

}  // namespace varlo
