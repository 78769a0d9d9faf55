// base::fs on Windows against the std::filesystem it stands in for: every
// path operation on a table of paths, and the queries on a real folder.
#include "base/fs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = base::fs;
namespace sfs = std::filesystem;

const std::vector<std::wstring> kPaths = {
    L"", L"a", L"a.txt", L".profile", L".", L"..", L".a", L"a.", L"a.b.c", L"a/b", L"a\\b", L"a/b/", L"a\\b\\\\",
    L"a//b", L"/", L"\\", L"//", L"///", L"/a", L"\\a\\b.exe", L"C:", L"C:a", L"C:/", L"C:\\", L"C:\\a",
    L"C:\\a\\b\\", L"c:/a/./b/../c", L"C:\\..", L"C:\\a\\..\\..", L"\\\\server", L"\\\\server\\share",
    L"\\\\server\\share\\x.dll", L"//server/share/", L"\\\\?\\C:\\Program Files\\Zentrova", L"\\\\?\\C:\\a\\..\\b",
    L"a/./b/../../c", L"../a/..", L"./.", L"a/../..", L"..\\..\\a", L"C:\\a\\.\\", L"x/y/../", L"\\\\/a",
    L"C:\\Users\\root\\AppData\\Local\\Temp\\setup.exe.partial",
};


std::string Describe(const std::wstring& input, const char* what) {
  std::string out(what);
  out += " of \"";
  for (wchar_t c : input) out += c < 128 ? static_cast<char>(c) : '?';
  return out + "\"";
}

TEST(FsPath, EveryPartMatchesStdFilesystem) {
  for (const std::wstring& s : kPaths) {
    const fs::path p(s);
    const sfs::path q(s);
    EXPECT_EQ(p.root_name().native(), q.root_name().native()) << Describe(s, "root_name");
    EXPECT_EQ(p.root_directory().native(), q.root_directory().native()) << Describe(s, "root_directory");
    EXPECT_EQ(p.root_path().native(), q.root_path().native()) << Describe(s, "root_path");
    EXPECT_EQ(p.relative_path().native(), q.relative_path().native()) << Describe(s, "relative_path");
    EXPECT_EQ(p.parent_path().native(), q.parent_path().native()) << Describe(s, "parent_path");
    EXPECT_EQ(p.filename().native(), q.filename().native()) << Describe(s, "filename");
    EXPECT_EQ(p.stem().native(), q.stem().native()) << Describe(s, "stem");
    EXPECT_EQ(p.extension().native(), q.extension().native()) << Describe(s, "extension");
    EXPECT_EQ(p.has_parent_path(), q.has_parent_path()) << Describe(s, "has_parent_path");
    EXPECT_EQ(p.has_filename(), q.has_filename()) << Describe(s, "has_filename");
    EXPECT_EQ(p.has_relative_path(), q.has_relative_path()) << Describe(s, "has_relative_path");
    EXPECT_EQ(p.is_absolute(), q.is_absolute()) << Describe(s, "is_absolute");
    EXPECT_EQ(p.lexically_normal().native(), q.lexically_normal().native()) << Describe(s, "lexically_normal");
    EXPECT_EQ(fs::path(p).remove_filename().native(), sfs::path(q).remove_filename().native())
        << Describe(s, "remove_filename");
    EXPECT_EQ(fs::path(p).replace_extension(L"log").native(), sfs::path(q).replace_extension(L"log").native())
        << Describe(s, "replace_extension");
    EXPECT_EQ(fs::path(p).replace_filename(L"n.ini").native(), sfs::path(q).replace_filename(L"n.ini").native())
        << Describe(s, "replace_filename");
    EXPECT_EQ(fs::path(p).make_preferred().native(), sfs::path(q).make_preferred().native())
        << Describe(s, "make_preferred");
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(FsPath, JoiningAndComparingMatchStdFilesystem) {
  for (const std::wstring& a : kPaths) {
    for (const std::wstring& b : kPaths) {
      EXPECT_EQ((fs::path(a) / fs::path(b)).native(), (sfs::path(a) / sfs::path(b)).native())
          << Describe(a, "join") << " and " << Describe(b, "");
      EXPECT_EQ(Sign(fs::path(a).compare(fs::path(b))), Sign(sfs::path(a).compare(sfs::path(b))))
          << Describe(a, "compare") << " and " << Describe(b, "");
      if (fs::path(a) == fs::path(b)) {
        EXPECT_EQ(fs::hash_value(fs::path(a)), fs::hash_value(fs::path(b))) << Describe(a, "hash");
      }
    }
  }
}

TEST(FsPath, ConvertsFromStdFilesystemAndBack) {
  const sfs::path q = sfs::path(L"C:\\a") / L"b.txt";
  const fs::path p = q;
  EXPECT_EQ(p.native(), q.native());
  EXPECT_EQ(sfs::path(p.native()), q);
  const std::wstring text = p;
  EXPECT_EQ(text, L"C:\\a\\b.txt");
}

class FsQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = fs::path(temp) / (L"fs-test-" + std::to_wstring(GetCurrentProcessId()));
    sfs::remove_all(root_.native());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }
  void TearDown() override { sfs::remove_all(root_.native()); }

  fs::path Write(const std::wstring& name, const std::string& data) {
    const fs::path p = root_ / name;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return p;
  }

  fs::path root_;
};

TEST_F(FsQueries, TellFilesFoldersAndMissingApart) {
  const fs::path file = Write(L"setup.exe", "MZ-body");
  const fs::path missing = root_ / L"missing" / L"x";
  std::error_code ec;

  EXPECT_TRUE(fs::exists(file, ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::is_regular_file(file, ec));
  EXPECT_FALSE(fs::is_directory(file, ec));
  EXPECT_TRUE(fs::is_directory(root_, ec));
  EXPECT_FALSE(fs::is_regular_file(root_, ec));
  EXPECT_FALSE(fs::exists(missing, ec));
  EXPECT_FALSE(ec) << "a missing file is an answer, not a failure";
  EXPECT_FALSE(fs::exists(missing));

  EXPECT_EQ(fs::file_size(file, ec), 7u);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs::file_size(missing, ec), static_cast<std::uintmax_t>(-1));
  EXPECT_TRUE(ec);
  fs::file_size(root_, ec);
  EXPECT_EQ(ec, std::make_error_code(std::errc::is_a_directory));
  EXPECT_THROW(fs::file_size(missing), std::system_error);

  fs::resize_file(file, 3, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(sfs::file_size(file.native()), 3u);
  fs::resize_file(missing, 3, ec);
  EXPECT_TRUE(ec);
}

TEST_F(FsQueries, CreateDirectoriesMakesEveryMissingParentOnce) {
  const fs::path deep = root_ / L"a" / L"b" / L"c";
  std::error_code ec;
  EXPECT_TRUE(fs::create_directories(deep, ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(sfs::is_directory(deep.native()));
  EXPECT_FALSE(fs::create_directories(deep, ec)) << "already there";
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::create_directories(fs::path(deep.native() + L"\\"), ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::create_directories(root_ / L"d" / L"." / L"e", ec));
  EXPECT_TRUE(sfs::is_directory((root_ / L"d" / L"e").native()));

  // A file where a folder should be is an error, at the end or on the way.
  const fs::path file = Write(L"file", "x");
  EXPECT_FALSE(fs::create_directories(file, ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
  EXPECT_FALSE(fs::create_directories(file / L"sub", ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
  EXPECT_THROW(fs::create_directories(file / L"sub"), std::system_error);
  EXPECT_FALSE(fs::create_directories(fs::path(), ec));
  EXPECT_TRUE(ec);

  // The extended-length form the installer gives long paths.
  const fs::path extended = fs::path(L"\\\\?\\" + root_.native()) / L"long" / L"form";
  EXPECT_TRUE(fs::create_directories(extended, ec)) << ec.message();
  EXPECT_TRUE(sfs::is_directory((root_ / L"long" / L"form").native()));
}

TEST_F(FsQueries, ListsAFolderWithoutDotEntries) {
  Write(L"one.txt", "1");
  Write(L"two.bin", "22");
  ASSERT_TRUE(fs::create_directories(root_ / L"sub"));
  std::set<std::wstring> names;
  std::set<std::wstring> folders;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().native());
    if (it->is_directory()) folders.insert(it->path().filename().native());
    EXPECT_EQ(it->path().parent_path(), root_);
  }
  EXPECT_FALSE(ec);
  EXPECT_EQ(names, (std::set<std::wstring>{L"one.txt", L"two.bin", L"sub"}));
  EXPECT_EQ(folders, (std::set<std::wstring>{L"sub"}));

  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_ / L"sub")) {
    static_cast<void>(entry);
    ++count;
  }
  EXPECT_EQ(count, 0u);

  fs::directory_iterator missing(root_ / L"missing", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(missing, fs::directory_iterator());
}

TEST_F(FsQueries, LastWriteTimeOrdersFilesAndAbsoluteMatchesStd) {
  const fs::path older = Write(L"older", "a");
  const fs::path newer = Write(L"newer", "b");
  // Set by Windows' own clock: one file a day before the other.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart -= 24ull * 3600 * 10000000;
  const FILETIME day_before{t.LowPart, t.HighPart};
  for (const auto& [file, time] : {std::pair{older, day_before}, std::pair{newer, now}}) {
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
    CloseHandle(h);
  }
  std::error_code ec;
  const fs::file_time_type a = fs::last_write_time(older, ec);
  EXPECT_FALSE(ec);
  const fs::file_time_type b = fs::last_write_time(newer, ec);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(b - a).count(), 24);
  EXPECT_EQ(a.time_since_epoch().count(), static_cast<std::int64_t>(t.QuadPart));
  EXPECT_EQ(fs::last_write_time(root_ / L"missing", ec), fs::file_time_type::min());
  EXPECT_TRUE(ec);

  for (const wchar_t* relative : {L"x.txt", L"..\\y", L"\\z", L"C:w", L"C:\\already"}) {
    EXPECT_EQ(fs::absolute(relative).native(), sfs::absolute(relative).native()) << Describe(relative, "absolute");
  }
  fs::absolute(fs::path(), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
