#include "base/fs.h"

#include <windows.h>

#include "base/scoped_handle_win.h"
#include "base/text.h"

#include <algorithm>
#include <functional>
#include <stack>

namespace base::fs {
namespace {

constexpr std::size_t npos = std::wstring::npos;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Where a path's parts are in its text.
struct Parts {
  std::size_t root_name = 0;    // length of the root name; 0 when there is none
  std::size_t root_dir = npos;  // the root directory's one character, or npos
  struct Element {
    std::size_t pos, len;
  };
  // The file names, and an empty last one when the text ends in a separator
  // after a file name.
  std::vector<Element> elements;
};

Parts Split(std::wstring_view s) {
  Parts parts;
  const std::size_t len = s.size();
  std::size_t pos = 0;
  if (len && IsSeparator(s[0])) {
    // As libstdc++ reads it on Windows, "\\server" and "\\?" are no root
    // names: the first separator is the root directory, the rest is skipped.
    parts.root_dir = 0;
    pos = 1;
    while (pos < len && IsSeparator(s[pos])) ++pos;
  } else if (len > 1 && s[1] == L':') {
    parts.root_name = 2;
    if (len > 2 && IsSeparator(s[2])) parts.root_dir = 2;
    pos = 2;
    while (pos < len && IsSeparator(s[pos])) ++pos;
  }
  while (pos < len) {
    const std::size_t start = pos;
    while (pos < len && !IsSeparator(s[pos])) ++pos;
    parts.elements.push_back({start, pos - start});
    while (pos < len && IsSeparator(s[pos])) ++pos;
    if (pos == len && pos != start + parts.elements.back().len) parts.elements.push_back({len, 0});
  }
  return parts;
}

// Whether `e` is the root name or the root directory rather than a file name.
bool IsRootPart(const Parts& parts, const Parts::Element& e) {
  return (parts.root_name && e.pos == 0 && e.len == parts.root_name) || e.pos == parts.root_dir;
}

// The parts in order, root name and root directory included, as
// std::filesystem iterates them.
std::vector<Parts::Element> Components(const Parts& parts) {
  std::vector<Parts::Element> out;
  if (parts.root_name) out.push_back({0, parts.root_name});
  if (parts.root_dir != npos) out.push_back({parts.root_dir, 1});
  out.insert(out.end(), parts.elements.begin(), parts.elements.end());
  return out;
}

// Where the extension of the last file name starts in `s`, or npos.
std::size_t ExtensionPos(std::wstring_view s, const Parts& parts) {
  if (parts.elements.empty()) return npos;
  const Parts::Element& last = parts.elements.back();
  const std::wstring_view name = s.substr(last.pos, last.len);
  if (name.empty()) return npos;
  if (name.size() <= 2 && name[0] == L'.') return npos;
  const std::size_t dot = name.rfind(L'.');
  if (dot == 0 || dot == npos) return npos;
  return last.pos + dot;
}

bool IsDot(const path& p) { return p.native() == L"."; }
bool IsDotDot(const path& p) { return p.native() == L".."; }

bool IsNotFound(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

// What Windows' attributes say of a plain file: neither a folder nor a device.
bool IsRegular(DWORD attributes) { return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)); }

std::error_code LastError() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

// The attributes of p: true when it is there; false with `ec` clear when it is
// not, with `ec` set when Windows could not tell.
bool Attributes(const path& p, WIN32_FILE_ATTRIBUTE_DATA& data, std::error_code& ec) {
  if (GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    ec.clear();
    return true;
  }
  const DWORD error = GetLastError();
  if (IsNotFound(error)) {
    ec.clear();
  } else {
    ec = std::error_code(static_cast<int>(error), std::system_category());
  }
  return false;
}

template <typename T>
T OrThrow(T value, const std::error_code& ec, const char* what) {
  if (ec) throw std::system_error(ec, what);
  return value;
}

}  // namespace

path::path(std::string_view utf8) : s_(Utf8ToWide(utf8)) {}

std::string path::string() const { return WideToUtf8(s_); }

path& path::operator/=(const path& p) {
  if (p.is_absolute() || (p.has_root_name() && p.root_name() != root_name())) return *this = p;
  const Parts mine = Split(s_);
  const Parts theirs = Split(p.s_);
  std::wstring_view lhs = s_;
  bool add_separator = false;
  if (theirs.root_dir != npos) {
    // Their root directory replaces everything after our root name.
    lhs = lhs.substr(0, mine.root_name);
  } else if (has_filename()) {
    add_separator = true;
  }
  std::wstring out(lhs);
  if (add_separator) out += preferred_separator;
  out += std::wstring_view(p.s_).substr(theirs.root_name);
  s_ = std::move(out);
  return *this;
}

path path::root_name() const { return std::wstring_view(s_).substr(0, Split(s_).root_name); }

namespace {

// A path of separators only: std::filesystem gives its root directory as
// the preferred separator, not as written.
bool OnlyRootDirectory(const Parts& parts) {
  return parts.root_dir != npos && !parts.root_name && parts.elements.empty();
}

}  // namespace

path path::root_directory() const {
  const Parts parts = Split(s_);
  if (OnlyRootDirectory(parts)) return path(L"\\");
  return parts.root_dir == npos ? path() : path(std::wstring_view(s_).substr(parts.root_dir, 1));
}

path path::root_path() const {
  const Parts parts = Split(s_);
  if (OnlyRootDirectory(parts)) return path(L"\\");
  return std::wstring_view(s_).substr(0, parts.root_dir == npos ? parts.root_name : parts.root_dir + 1);
}

path path::relative_path() const {
  const Parts parts = Split(s_);
  return parts.elements.empty() ? path() : path(std::wstring_view(s_).substr(parts.elements.front().pos));
}

path path::parent_path() const {
  const Parts parts = Split(s_);
  if (parts.elements.empty()) return *this;
  const std::vector<Parts::Element> all = Components(parts);
  if (all.size() < 2) return path();
  const Parts::Element& parent = all[all.size() - 2];
  return std::wstring_view(s_).substr(0, parent.pos + parent.len);
}

path path::filename() const {
  const Parts parts = Split(s_);
  if (parts.elements.empty()) return path();
  return std::wstring_view(s_).substr(parts.elements.back().pos, parts.elements.back().len);
}

path path::stem() const {
  const Parts parts = Split(s_);
  if (parts.elements.empty()) return path();
  const Parts::Element& last = parts.elements.back();
  const std::size_t dot = ExtensionPos(s_, parts);
  return std::wstring_view(s_).substr(last.pos, (dot == npos ? last.pos + last.len : dot) - last.pos);
}

path path::extension() const {
  const Parts parts = Split(s_);
  const std::size_t dot = ExtensionPos(s_, parts);
  if (dot == npos) return path();
  const Parts::Element& last = parts.elements.back();
  return std::wstring_view(s_).substr(dot, last.pos + last.len - dot);
}

path& path::remove_filename() {
  const Parts parts = Split(s_);
  if (!parts.elements.empty() && parts.elements.back().len) s_.erase(parts.elements.back().pos);
  return *this;
}

path& path::replace_filename(const path& name) {
  remove_filename();
  return *this /= name;
}

path& path::replace_extension(const path& extension) {
  const std::size_t dot = ExtensionPos(s_, Split(s_));
  if (dot != npos) s_.erase(dot);
  if (!extension.empty() && extension.s_[0] != L'.') s_ += L'.';
  s_ += extension.s_;
  return *this;
}

path& path::make_preferred() {
  std::replace(s_.begin(), s_.end(), L'/', preferred_separator);
  return *this;
}

path path::lexically_normal() const {
  path ret;
  if (empty()) return ret;
  const Parts parts = Split(s_);
  // Appends one file name as a file name: "C:" inside a path is no drive.
  const auto append = [&ret](std::wstring_view name) {
    if (ret.has_filename()) ret.s_ += preferred_separator;
    ret.s_ += name;
  };
  if (OnlyRootDirectory(parts)) return path(std::wstring(s_.size(), preferred_separator));
  for (const Parts::Element& e : Components(parts)) {
    path p(std::wstring_view(s_).substr(e.pos, e.len));
    if (IsRootPart(parts, e)) {
      p.make_preferred();
      ret /= p;
    } else if (IsDotDot(p)) {
      if (ret.has_filename()) {
        // "name\.." goes away; "..\.." stays.
        if (!IsDotDot(ret.filename())) {
          ret.remove_filename();
        } else {
          append(p.s_);
        }
      } else if (!ret.has_relative_path()) {
        // ".." right after the root directory names the root itself.
        if (!ret.has_root_directory()) append(p.s_);
      } else {
        // ret ends in a separator after a file name: "x\name\" + ".." is "x\".
        const Parts kept = Split(ret.s_);
        const std::vector<Parts::Element> all = Components(kept);
        const Parts::Element before = all[all.size() - 2];
        const path name(std::wstring_view(ret.s_).substr(before.pos, before.len));
        if (!IsRootPart(kept, before) && !IsDotDot(name)) {
          if (all.size() == 2) {
            ret.clear();
          } else {
            ret.s_.erase(before.pos);
          }
        } else {
          append(p.s_);
        }
      }
    } else if (IsDot(p)) {
      append(L"");
    } else {
      append(p.s_);
    }
  }
  const Parts result = Split(ret.s_);
  const std::vector<Parts::Element> all = Components(result);
  if (all.size() >= 2) {
    const Parts::Element& back = all.back();
    const Parts::Element& before = all[all.size() - 2];
    if (back.len == 0 && std::wstring_view(ret.s_).substr(before.pos, before.len) == L"..") ret = ret.parent_path();
  } else if (ret.empty()) {
    ret = path(L".");
  }
  return ret;
}

int path::compare(const path& other) const {
  if (s_ == other.s_) return 0;
  const Parts a = Split(s_);
  const Parts b = Split(other.s_);
  const std::wstring_view ra = std::wstring_view(s_).substr(0, a.root_name);
  const std::wstring_view rb = std::wstring_view(other.s_).substr(0, b.root_name);
  if (const int c = ra.compare(rb)) return c;
  const bool da = a.root_dir != npos;
  const bool db = b.root_dir != npos;
  if (!da && db) return -1;
  if (da && !db) return 1;
  const std::size_t n = std::min(a.elements.size(), b.elements.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::wstring_view x = std::wstring_view(s_).substr(a.elements[i].pos, a.elements[i].len);
    const std::wstring_view y = std::wstring_view(other.s_).substr(b.elements[i].pos, b.elements[i].len);
    if (const int c = x.compare(y)) return c;
  }
  if (a.elements.size() == b.elements.size()) return 0;
  return a.elements.size() < b.elements.size() ? -1 : 1;
}

std::size_t hash_value(const path& p) noexcept {
  // The parts as compare() sees them, so that equal paths hash alike.
  const Parts parts = Split(p.native());
  std::wstring key(p.native().substr(0, parts.root_name));
  key += parts.root_dir == npos ? L'|' : L'\\';
  for (const Parts::Element& e : parts.elements) {
    key.append(p.native(), e.pos, e.len);
    key += L'\\';
  }
  return std::hash<std::wstring>()(key);
}

file_clock::time_point file_clock::now() noexcept {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return time_point(duration((static_cast<rep>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}

bool exists(const path& p, std::error_code& ec) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(p, data, ec);
}

bool exists(const path& p) {
  std::error_code ec;
  return OrThrow(exists(p, ec), ec, "exists");
}

bool is_directory(const path& p, std::error_code& ec) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(p, data, ec) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const path& p) {
  std::error_code ec;
  return OrThrow(is_directory(p, ec), ec, "is_directory");
}

bool is_regular_file(const path& p, std::error_code& ec) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(p, data, ec) && IsRegular(data.dwFileAttributes);
}

bool is_regular_file(const path& p) {
  std::error_code ec;
  return OrThrow(is_regular_file(p, ec), ec, "is_regular_file");
}

namespace {

// One folder whose parent is there; false with `ec` clear when it already was.
bool MakeOneFolder(const path& p, std::error_code& ec) {
  ec.clear();
  if (CreateDirectoryW(p.c_str(), nullptr)) return true;
  const std::error_code failure = LastError();
  std::error_code ignored;
  if (failure.value() == ERROR_ALREADY_EXISTS && is_directory(p, ignored)) return false;
  ec = failure;
  return false;
}

}  // namespace

bool create_directories(const path& p, std::error_code& ec) {
  if (p.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (Attributes(p, data, ec)) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  if (ec) return false;
  // Walk up to the nearest folder that is there, then create downwards.
  std::stack<path> missing;
  path pp = p;
  if (pp.has_relative_path() && !pp.has_filename()) pp = pp.parent_path();
  bool found = false;
  do {
    const path name = pp.filename();
    if (IsDot(name) || IsDotDot(name)) {
      pp = pp.parent_path();
    } else {
      missing.push(pp);
      if (missing.size() > 1000) {
        ec = std::make_error_code(std::errc::filename_too_long);
        return false;
      }
      pp = missing.top().parent_path();
    }
    if (pp.empty()) break;
    std::error_code status;
    found = Attributes(pp, data, status);
    if (found && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    // A parent Windows cannot tell about (no right to look, a device): its
    // creation below says what is wrong.
    if (status) break;
  } while (!found);
  bool created = false;
  while (!missing.empty()) {
    created = MakeOneFolder(missing.top(), ec);
    if (ec) return false;
    missing.pop();
  }
  return created;
}

bool create_directories(const path& p) {
  std::error_code ec;
  return OrThrow(create_directories(p, ec), ec, "create_directories");
}

std::uintmax_t file_size(const path& p, std::error_code& ec) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(p, data, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return static_cast<std::uintmax_t>(-1);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return static_cast<std::uintmax_t>(-1);
  }
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::uintmax_t file_size(const path& p) {
  std::error_code ec;
  return OrThrow(file_size(p, ec), ec, "file_size");
}

void resize_file(const path& p, std::uintmax_t size, std::error_code& ec) noexcept {
  ec.clear();
  if (size > static_cast<std::uintmax_t>(INT64_MAX)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  // Shared like the C runtime's open: a writer that holds the file open may
  // still have it resized.
  const base::ScopedHandle h(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    ec = LastError();
    return;
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(h.get())) ec = LastError();
}

void resize_file(const path& p, std::uintmax_t size) {
  std::error_code ec;
  resize_file(p, size, ec);
  if (ec) throw std::system_error(ec, "resize_file");
}

file_time_type last_write_time(const path& p, std::error_code& ec) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(p, data, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return file_time_type::min();
  }
  const FILETIME& t = data.ftLastWriteTime;
  return file_time_type(file_clock::duration((static_cast<file_clock::rep>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

file_time_type last_write_time(const path& p) {
  std::error_code ec;
  return OrThrow(last_write_time(p, ec), ec, "last_write_time");
}

path absolute(const path& p, std::error_code& ec) {
  if (p.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return path();
  }
  ec.clear();
  if (p.is_absolute()) return p;
  std::wstring_view s = p.native();
  if (p.has_root_directory()) {
    // GetFullPathNameW reads "\\x" as a network name: keep one separator.
    const std::size_t first = s.find_first_not_of(L"/\\");
    s.remove_prefix(std::min(s.size(), first) - 1);
  }
  const std::wstring text(s);
  std::wstring buffer(1024, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length <= buffer.size()) break;
    buffer.resize(length);
  }
  if (length == 0) {
    ec = LastError();
    return path();
  }
  buffer.resize(length);
  return path(std::move(buffer));
}

path absolute(const path& p) {
  std::error_code ec;
  return OrThrow(absolute(p, ec), ec, "absolute");
}

bool directory_entry::is_directory(std::error_code& ec) const noexcept {
  ec.clear();
  return attributes_ & FILE_ATTRIBUTE_DIRECTORY;
}

bool directory_entry::is_directory() const noexcept { return attributes_ & FILE_ATTRIBUTE_DIRECTORY; }

bool directory_entry::is_regular_file(std::error_code& ec) const noexcept {
  ec.clear();
  return is_regular_file();
}

bool directory_entry::is_regular_file() const noexcept {
  return IsRegular(attributes_);
}

struct directory_iterator::State {
  path folder;
  HANDLE find = INVALID_HANDLE_VALUE;
  directory_entry entry;
  ~State() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
};

namespace {

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

directory_iterator::directory_iterator(const path& folder, std::error_code& ec) {
  ec.clear();
  auto state = std::make_shared<State>();
  state->folder = folder;
  WIN32_FIND_DATAW data;
  state->find = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (state->find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // An empty drive lists nothing, not even "." and "..".
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) {
      ec = std::error_code(static_cast<int>(error), std::system_category());
    }
    return;
  }
  for (;;) {
    if (!IsDotOrDotDot(data.cFileName)) {
      state->entry = directory_entry(folder / data.cFileName, data.dwFileAttributes);
      state_ = std::move(state);
      return;
    }
    if (!FindNextFileW(state->find, &data)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) ec = std::error_code(static_cast<int>(error), std::system_category());
      return;
    }
  }
}

directory_iterator::directory_iterator(const path& folder) {
  std::error_code ec;
  *this = directory_iterator(folder, ec);
  if (ec) throw std::system_error(ec, "directory_iterator");
}

const directory_entry& directory_iterator::operator*() const noexcept { return state_->entry; }

directory_iterator& directory_iterator::increment(std::error_code& ec) {
  ec.clear();
  if (!state_) return *this;
  WIN32_FIND_DATAW data;
  for (;;) {
    if (!FindNextFileW(state_->find, &data)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) ec = std::error_code(static_cast<int>(error), std::system_category());
      state_.reset();
      return *this;
    }
    if (!IsDotOrDotDot(data.cFileName)) {
      state_->entry = directory_entry(state_->folder / data.cFileName, data.dwFileAttributes);
      return *this;
    }
  }
}

directory_iterator& directory_iterator::operator++() {
  std::error_code ec;
  increment(ec);
  if (ec) throw std::system_error(ec, "directory_iterator");
  return *this;
}

}  // namespace base::fs
