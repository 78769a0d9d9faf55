// The device identifier on Windows (under Wine in this build): hardware
// facts as far as the machine answers, and the shared block really shared
// between two processes started from the same file.
#include "env/device_id_win.h"
#include "env/nuvid_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/text.h"
#include "platform/folder_security_win.h"
#include "platform/system_folders_win.h"

namespace env {
namespace {

std::string g_child_mode;

TEST(DeviceIdWin, HardwareFactsAsFarAsTheMachineAnswers) {
  const HardwareFacts facts = CollectHardwareFacts();
  // The processor brand comes from the processor itself and is always there.
  EXPECT_FALSE(facts.processor_brand.empty());
  std::printf("adapter: %s, disk: %s, processor: %s\n", facts.adapter ? AdapterText(*facts.adapter).c_str() : "absent",
              facts.disk ? (facts.disk->serial + " / " + facts.disk->model).c_str() : "absent",
              facts.processor_brand.c_str());
}

TEST(DeviceIdWin, TheIdentifierIsNotZeroAndStable) {
  const std::string first = FormatId(TelemetryDeviceIdBytes());
  EXPECT_NE(first, std::string(32, '0'));
  EXPECT_EQ(FormatId(TelemetryDeviceIdBytes()), first);
  EXPECT_EQ(TelemetryBlockState(), 1);
  EXPECT_EQ(ZntvGuid().size(), 32u);
}

// The parent computes; a child started from this same file finds the block
// ready before it asks (state 1) and reads the same identifier.
TEST(DeviceIdWin, TwoProcessesOfOneFileShareTheBlock) {
  const std::string id = FormatId(TelemetryDeviceIdBytes());
  const std::wstring exe = platform::ModulePath();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring out = std::wstring(temp) + L"zv_device_id_child.txt";
  DeleteFileW(out.c_str());
  std::wstring command = L"\"" + exe + L"\" --gtest_filter=DeviceIdWin.ChildReport --child-out=\"" + out + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  FILE* f = _wfopen(out.c_str(), L"rb");
  ASSERT_NE(f, nullptr);
  char buffer[128] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buffer, n), "state-before=1 id=" + id);
}

// The maker's identity library is not on this machine: the identifier is
// empty. A library of that name in a folder others can change is never
// loaded; only an administrators-only folder qualifies.
TEST(NuvidWin, AbsentLibraryAndFolderRules) {
  EXPECT_EQ(GetNuvid([] { return FormatId(TelemetryDeviceIdBytes()); }), "");
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring open_folder = std::wstring(temp) + L"zv_nuvid_open";
  CreateDirectoryW(open_folder.c_str(), nullptr);
  const std::wstring dll = open_folder + L"\\nuvid.dll";
  FILE* f = _wfopen(dll.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a library", f);
  std::fclose(f);
  EXPECT_FALSE(FolderIsAdminsOnly(open_folder));
  EXPECT_FALSE(MakeNuvidLibrary(open_folder)->Load());
  const std::wstring admins_folder = std::wstring(temp) + L"zv_nuvid_admins";
  ASSERT_EQ(platform::EnsureAdminsOnlyFolder(admins_folder), 0u);
  // Wine keeps a folder's descriptor only where its file system can store it;
  // where it cannot, the folder reads back as the user's, and the library
  // must then stay unloaded: the decision follows what is read back.
  const std::wstring sddl = platform::ReadOwnerAndDaclSddl(admins_folder);
  EXPECT_EQ(FolderIsAdminsOnly(admins_folder), sddl.rfind(L"O:BA", 0) == 0) << base::WideToUtf8(sddl);
}

TEST(DeviceIdWin, ChildReport) {
  if (g_child_mode.empty()) GTEST_SKIP() << "runs as the child of TwoProcessesOfOneFileShareTheBlock";
  const int before = TelemetryBlockState();
  const std::string id = FormatId(TelemetryDeviceIdBytes());
  FILE* f = std::fopen(g_child_mode.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "state-before=%d id=%s", before, id.c_str());
  std::fclose(f);
}

}  // namespace
}  // namespace env

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--child-out=", 0) == 0) env::g_child_mode = arg.substr(12);
  }
  return RUN_ALL_TESTS();
}
