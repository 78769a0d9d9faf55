/*
 * Runs SafeRelativePath over a table of names, each paired with the path expected back or with
 * null for a refusal.
 */
#include "archive/archive_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ArchivePath, OnlyNamesInsideTheDestination) {
  // Rows such as "a..b/c" guard against a check that looks for ".." anywhere and not just as a
  // whole segment.
  const struct {
    const wchar_t* name;
    const wchar_t* safe;  // nullptr: refused
  } cases[] = {
      {L"a.txt", L"a.txt"},
      {L"sub/b.bin", L"sub\\b.bin"},
      {L"sub\\deeper\\c", L"sub\\deeper\\c"},
      {L"./x//y/./z", L"x\\y\\z"},
      {L"名字.txt", L"名字.txt"},
      {L"a..b/c", L"a..b\\c"},
      {L"", nullptr},
      {L".", nullptr},
      {L"../evil.txt", nullptr},
      {L"..\\evil.txt", nullptr},
      {L"sub/../../evil", nullptr},
      {L"sub/..", nullptr},
      {L"/tmp/evil", nullptr},
      {L"\\Windows\\evil", nullptr},
      {L"//server/share/x", nullptr},
      {L"C:evil", nullptr},
      {L"C:\\evil", nullptr},
      {L"file.txt:stream", nullptr},
      {L"sub/name./x", nullptr},
      {L"sub/name /x", nullptr},
      {L"new\nline", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = archive::SafeRelativePath(c.name);
    if (c.safe) {
      // Ends the test on an unexpected refusal, since the next line reads through the optional;
      // the name is printed to tell which row it was.
      ASSERT_TRUE(got) << testing::PrintToString(std::wstring(c.name));
      EXPECT_EQ(*got, c.safe);
    } else {
      EXPECT_FALSE(got) << testing::PrintToString(std::wstring(c.name));
    }
  }
}

}  // namespace
