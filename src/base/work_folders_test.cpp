#include "base/work_folders.h"

#include <gtest/gtest.h>

#include "base/memory_registry_store.h"

namespace {

using Folders = std::vector<std::wstring>;

TEST(WorkFolders, RecordedOnceRemovedOnlyWhenGoneAndOnlyThoseRecorded) {
  base::MemoryRegistryStore reg;
  base::ProductPaths paths{reg, {L"D:\\PF", L"", L"C:\\Temp"}, /*create_folders=*/false};
  EXPECT_EQ(base::RecordedWorkFolders(paths), Folders{});
  EXPECT_TRUE(base::RecordWorkFolder(paths, L"C:\\ProgramData\\ZentrovaUpdate-{1}"));
  EXPECT_TRUE(base::RecordWorkFolder(paths, L"C:\\ProgramData\\ZentrovaDiagnosis-{2}"));
  EXPECT_TRUE(base::RecordWorkFolder(paths, L"c:\\programdata\\zentrovaupdate-{1}"));
  EXPECT_FALSE(base::RecordWorkFolder(paths, L"C:\\a|b"));
  EXPECT_EQ(base::RecordedWorkFolders(paths),
            (Folders{L"C:\\ProgramData\\ZentrovaUpdate-{1}", L"C:\\ProgramData\\ZentrovaDiagnosis-{2}"}));

  // The clean-up is asked about exactly the recorded folders; one still held
  // stays recorded for the next run.
  Folders asked;
  const Folders removed = base::RemoveRecordedWorkFolders(paths, [&](const std::wstring& f) {
    asked.push_back(f);
    return f.find(L"Update") != std::wstring::npos;
  });
  EXPECT_EQ(asked, (Folders{L"C:\\ProgramData\\ZentrovaUpdate-{1}", L"C:\\ProgramData\\ZentrovaDiagnosis-{2}"}));
  EXPECT_EQ(removed, Folders{L"C:\\ProgramData\\ZentrovaUpdate-{1}"});
  EXPECT_EQ(base::RecordedWorkFolders(paths), Folders{L"C:\\ProgramData\\ZentrovaDiagnosis-{2}"});
  EXPECT_TRUE(base::ForgetWorkFolder(paths, L"C:\\PROGRAMDATA\\ZENTROVADIAGNOSIS-{2}"));
  EXPECT_EQ(base::RecordedWorkFolders(paths), Folders{});
}

}  // namespace
