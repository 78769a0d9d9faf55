/*
 * Runs the drive queries against the real machine, so the checks hold only where C: is a fixed,
 * writable drive that is not on USB.
 */
#include "platform/drives_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// What every Windows (and Wine) system drive answers.
TEST(Drives, SystemDriveFacts) {
  platform::Win32DriveProbe probe;
  const auto letters = probe.PresentLetters();
  ASSERT_FALSE(letters.empty());
  EXPECT_NE(std::find(letters.begin(), letters.end(), L'C'), letters.end());
  EXPECT_TRUE(probe.IsFixed(L'C'));
  EXPECT_TRUE(platform::IsDriveWritable(L'C'));
  EXPECT_EQ(GetFileAttributesW(L"C:\\quillon_temp.txt"), INVALID_FILE_ATTRIBUTES);  // test file removed again
  // Asserted first, because the next line dereferences the optional.
  ASSERT_TRUE(probe.FreeBytes(L'C'));
  EXPECT_GT(*probe.FreeBytes(L'C'), 0u);
  EXPECT_FALSE(platform::IsUsbBusDrive(L'C'));
}

TEST(Drives, InvalidLettersAreNo) {
  // Refused for its lower case alone, even though drive C exists.
  EXPECT_FALSE(platform::IsNtfsOrRefs(L'c'));
  EXPECT_FALSE(platform::IsNtfsOrRefs(L'1'));
  EXPECT_FALSE(platform::IsDriveWritable(L'Q'));  // no such drive in a test prefix
  EXPECT_FALSE(platform::IsUsbBusDrive(L'Q'));
}

// Which drive wins depends on the machine, so substr(1) drops the letter and only the rest of each
// path is compared.
TEST(Drives, ChoiceOnThisMachineIsWellFormed) {
  platform::Win32DriveProbe probe;
  const auto choice = base::ChooseDirectories(probe);
  ASSERT_GE(choice.install_dir.size(), 3u);
  EXPECT_EQ(choice.install_dir.substr(1), L":\\Program Files\\Corvell\\Zentrova");
  EXPECT_EQ(choice.data_dir.substr(1), L":\\ZentrovaData");
}

}  // namespace
