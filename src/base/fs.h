// Paths and the few file-system queries the product makes.
//
// On the host this is std::filesystem itself. On Windows it is a small
// implementation over Win32 with the same names and the same results for what
// the product uses: libstdc++'s std::filesystem for this target is built into
// objects that also hold its narrow-string conversions and file copy, which
// bring the whole C++ locale and stream machinery (some 500 KB) into every
// program that names a path. Tests may still use std::filesystem; a
// std::filesystem::path converts to this one.
#pragma once

#ifndef _WIN32

#include <filesystem>

namespace base::fs {
using namespace std::filesystem;
}  // namespace base::fs

#else

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace base::fs {

// A path in Windows' syntax, kept as written (either separator). Its parts
// follow libstdc++'s std::filesystem for Windows, which the product was built
// on: a root name is "X:" (a leading "\\server" or "\\?" is a root directory
// and a file name), the root directory the first separator after it, then the
// file names; a trailing separator makes an empty last file name.
class path {
 public:
  using value_type = wchar_t;
  using string_type = std::wstring;
  static constexpr wchar_t preferred_separator = L'\\';

  path() = default;
  path(std::wstring s) : s_(std::move(s)) {}
  path(std::wstring_view s) : s_(s) {}
  path(const wchar_t* s) : s_(s) {}
  // Narrow text is UTF-8, as everywhere else in this code base (not the ANSI
  // code page std::filesystem would read it in).
  path(std::string_view utf8);
  path(const std::string& utf8) : path(std::string_view(utf8)) {}
  path(const char* utf8) : path(std::string_view(utf8)) {}
  // A std::filesystem::path (or anything else holding a native wide string).
  template <typename P, typename = std::enable_if_t<!std::is_same_v<std::decay_t<P>, path> &&
                                                    std::is_same_v<std::decay_t<decltype(std::declval<const P&>().native())>,
                                                                   std::wstring>>>
  path(const P& p) : s_(p.native()) {}

  // And back to a std::filesystem::path, for tests that mix the two.
  template <typename P, typename = std::enable_if_t<!std::is_same_v<P, path> &&
                                                    std::is_constructible_v<P, const std::wstring&> &&
                                                    std::is_same_v<std::decay_t<decltype(std::declval<const P&>().native())>,
                                                                   std::wstring>>>
  operator P() const {
    return P(s_);
  }

  const std::wstring& native() const noexcept { return s_; }
  const wchar_t* c_str() const noexcept { return s_.c_str(); }
  std::wstring wstring() const { return s_; }
  std::string string() const;  // UTF-8
  operator std::wstring() const { return s_; }
  bool empty() const noexcept { return s_.empty(); }
  void clear() noexcept { s_.clear(); }

  path& operator/=(const path& p);
  path& operator+=(const path& p) { s_ += p.s_; return *this; }
  path& operator+=(const std::wstring& s) { s_ += s; return *this; }
  path& operator+=(std::wstring_view s) { s_ += s; return *this; }
  path& operator+=(const wchar_t* s) { s_ += s; return *this; }
  path& operator+=(wchar_t c) { s_ += c; return *this; }

  path root_name() const;
  path root_directory() const;
  path root_path() const;
  path relative_path() const;
  path parent_path() const;
  path filename() const;
  path stem() const;
  path extension() const;
  bool has_root_name() const { return !root_name().empty(); }
  bool has_root_directory() const { return !root_directory().empty(); }
  bool has_root_path() const { return !root_path().empty(); }
  bool has_relative_path() const { return !relative_path().empty(); }
  bool has_parent_path() const { return !parent_path().empty(); }
  bool has_filename() const { return !filename().empty(); }
  bool has_stem() const { return !stem().empty(); }
  bool has_extension() const { return !extension().empty(); }
  bool is_absolute() const { return has_root_name() && has_root_directory(); }
  bool is_relative() const { return !is_absolute(); }

  path& remove_filename();
  path& replace_filename(const path& name);
  path& replace_extension(const path& extension = path());
  path& make_preferred();
  path lexically_normal() const;

  // Part by part, as std::filesystem compares: "a/b" equals "a\b".
  int compare(const path& other) const;

  friend path operator/(const path& a, const path& b) { path r = a; r /= b; return r; }
  friend bool operator==(const path& a, const path& b) { return a.compare(b) == 0; }
  friend bool operator!=(const path& a, const path& b) { return a.compare(b) != 0; }
  friend bool operator<(const path& a, const path& b) { return a.compare(b) < 0; }
  friend bool operator<=(const path& a, const path& b) { return a.compare(b) <= 0; }
  friend bool operator>(const path& a, const path& b) { return a.compare(b) > 0; }
  friend bool operator>=(const path& a, const path& b) { return a.compare(b) >= 0; }

  // Against a std::filesystem::path, as this path (tests).
  template <typename P>
  using IfStd = std::enable_if_t<!std::is_same_v<P, path> &&
                                     std::is_same_v<std::decay_t<decltype(std::declval<const P&>().native())>, std::wstring>,
                                 int>;
  template <typename P, IfStd<P> = 0>
  friend bool operator==(const path& a, const P& b) { return a == path(b); }
  template <typename P, IfStd<P> = 0>
  friend bool operator==(const P& a, const path& b) { return path(a) == b; }
  template <typename P, IfStd<P> = 0>
  friend bool operator!=(const path& a, const P& b) { return a != path(b); }
  template <typename P, IfStd<P> = 0>
  friend bool operator!=(const P& a, const path& b) { return path(a) != b; }
  template <typename P, IfStd<P> = 0>
  friend path operator/(const path& a, const P& b) { return a / path(b); }
  template <typename P, IfStd<P> = 0>
  friend path operator/(const P& a, const path& b) { return path(a) / b; }

 private:
  std::wstring s_;
};

std::size_t hash_value(const path& p) noexcept;

// Times as Windows keeps them: 100-nanosecond ticks since 1601.
struct file_clock {
  using rep = std::int64_t;
  using period = std::ratio<1, 10000000>;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<file_clock>;
  static constexpr bool is_steady = false;
  static time_point now() noexcept;
};
using file_time_type = file_clock::time_point;

// Each query has std::filesystem's two forms: one that reports a failure in
// `ec` (a Win32 error in the system category) and one that throws it as a
// std::system_error. A missing file is an answer, not a failure.
bool exists(const path& p, std::error_code& ec) noexcept;
bool exists(const path& p);
bool is_directory(const path& p, std::error_code& ec) noexcept;
bool is_directory(const path& p);
bool is_regular_file(const path& p, std::error_code& ec) noexcept;
bool is_regular_file(const path& p);
// Creates p and any missing parents; true when it created p.
bool create_directories(const path& p, std::error_code& ec);
bool create_directories(const path& p);
std::uintmax_t file_size(const path& p, std::error_code& ec) noexcept;
std::uintmax_t file_size(const path& p);
void resize_file(const path& p, std::uintmax_t size, std::error_code& ec) noexcept;
void resize_file(const path& p, std::uintmax_t size);
file_time_type last_write_time(const path& p, std::error_code& ec) noexcept;
file_time_type last_write_time(const path& p);
path absolute(const path& p, std::error_code& ec);
path absolute(const path& p);

// One entry of a folder, with what the listing said about it.
class directory_entry {
 public:
  directory_entry() = default;
  directory_entry(fs::path p, std::uint32_t attributes) : path_(std::move(p)), attributes_(attributes) {}
  const fs::path& path() const noexcept { return path_; }
  operator const fs::path&() const noexcept { return path_; }
  bool is_directory(std::error_code& ec) const noexcept;
  bool is_directory() const noexcept;
  bool is_regular_file(std::error_code& ec) const noexcept;
  bool is_regular_file() const noexcept;

 private:
  fs::path path_;
  std::uint32_t attributes_ = 0;
};

// The entries of one folder, without "." and "..", in the order Windows
// lists them. A default one is the end.
class directory_iterator {
 public:
  directory_iterator() noexcept = default;
  directory_iterator(const path& folder, std::error_code& ec);
  explicit directory_iterator(const path& folder);
  const directory_entry& operator*() const noexcept;
  const directory_entry* operator->() const noexcept { return &**this; }
  directory_iterator& increment(std::error_code& ec);
  directory_iterator& operator++();
  friend bool operator==(const directory_iterator& a, const directory_iterator& b) noexcept {
    return a.state_ == b.state_;
  }
  friend bool operator!=(const directory_iterator& a, const directory_iterator& b) noexcept {
    return !(a == b);
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline directory_iterator begin(directory_iterator it) noexcept { return it; }
inline directory_iterator end(const directory_iterator&) noexcept { return directory_iterator(); }

}  // namespace base::fs

template <>
struct std::hash<base::fs::path> {
  std::size_t operator()(const base::fs::path& p) const noexcept { return base::fs::hash_value(p); }
};

#endif
