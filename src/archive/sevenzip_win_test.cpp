// The 7-Zip layer with the real 7za.dll on real archives made by 7zz at
// build time (tools/make_test_archives.sh).
#include "archive/sevenzip_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;

const fs::path kArchives = fs::path(ZV_TEST_ARCHIVES);

// Gives each test a fresh folder and a newly loaded library.
class SevenZipTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_7z_");
    archive::ArchiveResult error;
    lib_ = archive::SevenZip::Load(ZV_SEVENZIP_DLL, &error);
    // A failed assertion here skips the test's body, so the tests can use lib_ without checking
    // it.
    ASSERT_TRUE(lib_) << error.message;
  }
  void TearDown() override {
    lib_.reset();
    fs::remove_all(dir_);
  }
  // Counts files and folders at every depth. A folder that cannot be opened gives an end iterator
  // and thus 0.
  static size_t CountEntries(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) ++n;
    return n;
  }

  std::unique_ptr<archive::SevenZip> lib_;
  fs::path dir_;
};

// Neither "Component" nor "engine" exists beforehand, so this also covers making the destination
// with its parents.
TEST_F(SevenZipTest, UnpacksTheWholeTreeByteForByte) {
  const fs::path out = dir_ / "Component" / "engine";
  const archive::ArchiveResult r = lib_->Extract((kArchives / "normal.7z").wstring(), out.wstring());
  ASSERT_TRUE(r.ok) << r.code << " " << r.message;
  for (const char* name : {"a.txt", "sub/b.bin", "sub/deeper/empty.txt"}) {
    EXPECT_EQ(ReadFile(out / name), ReadFile(kArchives / "tree" / name)) << name;
  }
  EXPECT_EQ(ReadFile(out / "sub" / L"名字.txt"), "unicode name\n");
  // No file lies in this folder, so it can only come from its own entry in the archive.
  EXPECT_TRUE(fs::is_directory(out / "emptydir"));
  // The fixed size, 200 * 1024, guards against the comparison above passing with two empty
  // strings.
  EXPECT_EQ(fs::file_size(out / "sub" / "b.bin"), 204800u);
  // Unpacking again over the same files replaces them.
  ASSERT_TRUE(lib_->Extract((kArchives / "normal.7z").wstring(), out.wstring()).ok);
}

TEST_F(SevenZipTest, NamesThatLeaveTheDestinationFailTheWholeArchive) {
  for (const char* archive : {"parent.7z", "absolute.7z"}) {
    SCOPED_TRACE(archive);
    // Three levels deep, so that a name climbing two or three folders would still land inside
    // dir_, where the checks below can see it.
    const fs::path out = dir_ / "deep" / "deeper" / "dest";
    const archive::ArchiveResult r = lib_->Extract((kArchives / archive).wstring(), out.wstring());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("unsafe name in archive: "), std::string::npos) << r.message;
    EXPECT_FALSE(fs::exists(dir_ / "deep" / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    // Not even the destination may exist: names are checked before any folder is made.
    EXPECT_EQ(CountEntries(dir_), 0u) << "something was written";
  }
}

TEST_F(SevenZipTest, BrokenOrForeignFilesFail) {
  const archive::ArchiveResult cut = lib_->Extract((kArchives / "corrupt.7z").wstring(), (dir_ / "a").wstring());
  EXPECT_FALSE(cut.ok);
  EXPECT_FALSE(cut.message.empty());
  // A plain text file stands for something that is no archive at all.
  const archive::ArchiveResult text = lib_->Extract((kArchives / "tree" / "a.txt").wstring(), (dir_ / "b").wstring());
  EXPECT_FALSE(text.ok);
  const archive::ArchiveResult missing = lib_->Extract((dir_ / "none.7z").wstring(), (dir_ / "c").wstring());
  EXPECT_FALSE(missing.ok);
  // The plain Windows code is passed on, not its HRESULT form 0x80070002.
  EXPECT_EQ(missing.code, 2);  // ERROR_FILE_NOT_FOUND
  archive::ArchiveResult error;
  EXPECT_FALSE(archive::SevenZip::Load((dir_ / "none.dll").wstring(), &error));
  EXPECT_EQ(error.code, 126);  // ERROR_MOD_NOT_FOUND
}

// A round trip through Create and Extract. One file gets a folder and one is empty; the "out"
// folder has to be made on the way.
TEST_F(SevenZipTest, PacksFilesThatUnpackAgain) {
  const fs::path archive = dir_ / "out" / "diag.7z";
  const archive::ArchiveResult made = lib_->Create(
      archive.wstring(), {{(kArchives / "tree" / "sub" / "b.bin").wstring(), L"logs/b.bin"},
                          {(kArchives / "tree" / "a.txt").wstring(), L"a.txt"},
                          {(kArchives / "tree" / "sub" / "deeper" / "empty.txt").wstring(), L"empty.txt"}});
  ASSERT_TRUE(made.ok) << made.code << " " << made.message;
  const fs::path back = dir_ / "back";
  ASSERT_TRUE(lib_->Extract(archive.wstring(), back.wstring()).ok);
  EXPECT_EQ(ReadFile(back / "logs" / "b.bin"), ReadFile(kArchives / "tree" / "sub" / "b.bin"));
  EXPECT_EQ(ReadFile(back / "a.txt"), ReadFile(kArchives / "tree" / "a.txt"));
  EXPECT_EQ(fs::file_size(back / "empty.txt"), 0u);

  const archive::ArchiveResult unsafe =
      lib_->Create((dir_ / "bad.7z").wstring(), {{(kArchives / "tree" / "a.txt").wstring(), L"..\\a.txt"}});
  EXPECT_FALSE(unsafe.ok);
  // The name is refused before the output is opened, so no empty archive is left.
  EXPECT_FALSE(fs::exists(dir_ / "bad.7z"));
  // Here the name is fine but the source does not exist.
  EXPECT_FALSE(lib_->Create((dir_ / "none.7z").wstring(), {{(dir_ / "missing").wstring(), L"m"}}).ok);
}

// The library as the installer writes it, into a folder of its own, which
// a "scanner" holds with no sharing at all the moment it is written.
TEST_F(SevenZipTest, AHeldLibraryIsWaitedForAndOneOutsideItsFolderRefused) {
  const fs::path folder = dir_ / "tools";
  fs::create_directories(folder);
  const fs::path dll = folder / "7za.dll";
  ASSERT_TRUE(CopyFileW(ZV_SEVENZIP_DLL, dll.c_str(), FALSE)) << GetLastError();
  HANDLE holder = CreateFileW(dll.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  int waits = 0;
  archive::ArchiveResult error;
  const auto let_go_at_third_wait = [&](std::chrono::milliseconds) {
    if (++waits == 3) CloseHandle(std::exchange(holder, INVALID_HANDLE_VALUE));
  };
  std::unique_ptr<archive::SevenZip> held =
      archive::SevenZip::LoadHeld(dll.wstring(), folder.wstring(), let_go_at_third_wait, &error);
  ASSERT_TRUE(held) << error.code << " " << error.message;
  EXPECT_EQ(waits, 3);
  EXPECT_TRUE(held->Extract((kArchives / "normal.7z").wstring(), (dir_ / "out").wstring()).ok);
  held.reset();

  // Kept: the wait ends with the sharing violation, nothing loaded.
  holder = CreateFileW(dll.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  std::chrono::milliseconds waited{0};
  EXPECT_FALSE(archive::SevenZip::LoadHeld(dll.wstring(), folder.wstring(),
                                           [&](std::chrono::milliseconds step) { waited += step; }, &error));
  EXPECT_EQ(error.code, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(waited, std::chrono::seconds(10));
  CloseHandle(holder);

  // A library outside the folder is not loaded, and not waited for.
  EXPECT_FALSE(archive::SevenZip::LoadHeld(ZV_SEVENZIP_DLL, folder.wstring(), [](auto) { FAIL(); }, &error));
  EXPECT_EQ(error.code, ERROR_ACCESS_DENIED);
}

}  // namespace
