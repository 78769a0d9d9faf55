#include "archive/archive_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ArchivePath, OnlyNamesInsideTheDestination) {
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
      {L"CON", nullptr},
      {L"sub/nul.txt", nullptr},
      {L"Aux.tar.gz", nullptr},
      {L"prn", nullptr},
      {L"nul .txt", nullptr},
      {L"COM1", nullptr},
      {L"lpt9.log", nullptr},
      {L"COM\u00B9", nullptr},
      {L"conout$", nullptr},
      {L"x/CON/y", nullptr},
      {L"COM0", L"COM0"},
      {L"LPT10", L"LPT10"},
      {L"console.txt", L"console.txt"},
      {L"nullable/aux_data", L"nullable\\aux_data"},
      {L"CON_x", L"CON_x"},
  };
  for (const auto& c : cases) {
    const auto got = archive::SafeRelativePath(c.name);
    if (c.safe) {
      ASSERT_TRUE(got) << testing::PrintToString(std::wstring(c.name));
      EXPECT_EQ(*got, c.safe);
    } else {
      EXPECT_FALSE(got) << testing::PrintToString(std::wstring(c.name));
    }
  }
}

}  // namespace
