#include "platform/resource_win.h"

#include <gtest/gtest.h>

#include "base/inflate.h"
#include "resource_ids.h"

namespace {

// The installer built in this tree (a Z: path under Wine), opened as data only.
class InstallerResources : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(ZV_INSTALLER_EXE, nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open " << ZV_INSTALLER_EXE;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the handle is still null.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(InstallerResources, SevenZipLibraryLoadsFromResource) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  const std::wstring path = std::wstring(dir) + L"zv_test_7za_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  // Stored deflated: the library is what it inflates to.
  const auto packed = platform::ResourceBytes(module_, ZV_IDR_SEVENZIP_DLL, L"CUSTOM");
  ASSERT_TRUE(packed);
  const std::optional<std::string> library = base::Inflate(*packed, 16u << 20);
  ASSERT_TRUE(library);
  EXPECT_LT(packed->size(), library->size() * 6 / 10);
  EXPECT_EQ(library->substr(0, 2), "MZ");
  ASSERT_EQ(platform::WriteBytesToFile(path, *library), 0u);

  HMODULE lib = LoadLibraryW(path.c_str());
  ASSERT_NE(lib, nullptr) << "LoadLibraryW failed: " << GetLastError();
  // The archive handler interface: object creation and format enumeration.
  EXPECT_NE(GetProcAddress(lib, "CreateObject"), nullptr);
  EXPECT_NE(GetProcAddress(lib, "GetNumberOfFormats"), nullptr);
  FreeLibrary(lib);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST_F(InstallerResources, ManifestRequiresAdministrator) {
  const auto manifest = platform::ResourceBytes(module_, ZV_IDR_MANIFEST, MAKEINTRESOURCEW(24));
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string_view::npos);
  EXPECT_NE(manifest->find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string_view::npos);
}

TEST_F(InstallerResources, VersionAndIconGroup) {
  ASSERT_TRUE(platform::ResourceBytes(module_, ZV_IDR_VERSION, MAKEINTRESOURCEW(16)));
  const auto group = platform::ResourceBytes(module_, ZV_IDI_APP, MAKEINTRESOURCEW(14));
  ASSERT_TRUE(group);
  // GRPICONDIR: 6-byte header, then 14-byte entries (width, height, ..., bit count, size, id).
  ASSERT_GE(group->size(), 6u + 5 * 14);
  const auto* p = reinterpret_cast<const unsigned char*>(group->data());
  // Bytes 4 and 5 hold the entry count, low byte first: 5 and 0 give 5.
  EXPECT_EQ(p[4] | (p[5] << 8), 5);
  const int expected_sizes[] = {48, 128, 64, 48, 32};
  for (int i = 0; i < 5; ++i) {
    // Counting from 0, entry 2 starts at 6 + 14 * 2 = 34; its width is byte 34 and its icon id, 3,
    // is in bytes 46 and 47.
    const unsigned char* e = p + 6 + 14 * i;
    EXPECT_EQ(e[0], expected_sizes[i]) << "entry " << i;
    EXPECT_EQ(e[6] | (e[7] << 8), 32) << "bit count of entry " << i;
    EXPECT_EQ(e[12] | (e[13] << 8), i + 1) << "icon id of entry " << i;
    EXPECT_TRUE(platform::ResourceBytes(module_, i + 1, MAKEINTRESOURCEW(3))) << "icon " << i + 1;
  }
}

TEST_F(InstallerResources, MissingResourceIsReported) {
  EXPECT_FALSE(platform::ResourceBytes(module_, 999, L"CUSTOM"));
  EXPECT_FALSE(platform::WriteResourceToFile(module_, 999, L"CUSTOM", L"C:\\never_written.bin"));
  // A failed lookup must not leave an empty file behind.
  EXPECT_EQ(GetFileAttributesW(L"C:\\never_written.bin"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
