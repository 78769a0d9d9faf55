/*
 * Makes the diagnosis package and sends it. CollectDiagnosis picks the names and asks the throttle
 * on the window thread, then leaves the rest to a detached thread. There MakeDiagnosisPackage
 * fills the staging folder, packs it and copies the archive out for the user, and Upload sends the
 * packed one. The work folder goes last, since the upload reads from it. The caller already has
 * its path by then, so failures on the thread show only in the log. CopyToClipboard stands apart
 * from this sequence.
 */
#include "feedback/diagnosis_win.h"

#include <windows.h>

#include <cstdio>
#include <thread>

#include "base/file_util.h"
#include "base/log.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "net/curl_http.h"
#include "platform/checked_write_win.h"

namespace feedback {
namespace fs = base::fs;
namespace {

using EvtExportLogFn = BOOL(WINAPI*)(HANDLE session, LPCWSTR path, LPCWSTR query, LPCWSTR target, DWORD flags);
// Tells EvtExportLog that its path argument names a channel, not a log file.
constexpr DWORD kEvtExportLogChannelPath = 0x1;

}  // namespace

std::int64_t UnixTicksNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // The constant below is the 11644473600 seconds from 1601 to 1970 in 100-ns units.
  const std::int64_t since_1601 = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return since_1601 - 116444736000000000LL;
}

std::string LocalDateText() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[16];
  snprintf(text, sizeof text, "%04u/%02u/%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

std::string CollectDiagnosis(const DiagnosisEnv& env) {
  // Read and written by the window thread only.
  static PackageThrottle throttle;
  const std::int64_t now = UnixTicksNow();
  PackageNames names = MakePackageNames(now, LocalDateText(), env.device_id(), env.product_temp);
  if (!throttle.TryStart(now)) {
    ZV_LOG("diagnosis: a package was started less than a minute ago, path only: {}", names.remote_path);
    return names.remote_path;
  }
  ZV_LOG("diagnosis: making {}", base::WideToUtf8(names.archive.wstring()));
  // Captured by value, since the caller returns while the thread runs; mutable because work and
  // staging are set on the copy. Nothing waits for the thread, so a process that exits first cuts
  // the package short.
  std::thread([env, names]() mutable {
    names.work = env.make_work_folder ? env.make_work_folder() : fs::path();
    bool made = false, sent = false;
    if (names.work.empty()) {
      ZV_LOG_ERROR("diagnosis: no administrators-only folder to make the package in");
    } else {
      // Only staging moves; archive keeps its place in the product's temporary folder, and
      // Packed() now points into work.
      names.staging = names.work / names.staging.filename();
      made = MakeDiagnosisPackage(env, names);
      sent = made && Upload(env, names.remote_path, names.Packed());
      // The folder is forgotten only once it is really gone.
      if (base::RemoveAllWithRetry(names.work) && env.forget_work_folder) env.forget_work_folder(names.work);
    }
    ZV_LOG("diagnosis: package made: {}, uploaded: {}, remote path {}", made, sent, names.remote_path);
  }).detach();
  return names.remote_path;
}

bool WriteDiagnosisLog(const fs::path& folder, const DiagnosisFacts& facts) {
  return base::WriteWholeFile(folder / L"diagnosis.log", DiagnosisLogText(facts));
}

void ExportEventLogs(const fs::path& folder) {
  HMODULE wevtapi = LoadLibraryExW(L"wevtapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto exporter =
      wevtapi ? reinterpret_cast<EvtExportLogFn>(reinterpret_cast<void*>(GetProcAddress(wevtapi, "EvtExportLog")))
              : nullptr;
  for (const wchar_t* channel : {L"Application", L"System"}) {
    const std::wstring target = (folder / (std::wstring(channel) + L".evtx")).wstring();
    // The query takes the last three days: 3 * 24 * 3600 * 1000 = 259200000 ms. A null session
    // means this machine.
    const BOOL ok = exporter && exporter(nullptr, channel,
                                         L"Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]",
                                         target.c_str(), kEvtExportLogChannelPath);
    if (!ok) {
      // Without the function no call was made, so GetLastError would not describe this failure.
      const DWORD error = exporter ? GetLastError() : ERROR_PROC_NOT_FOUND;
      printf("EvtExportLog failed for initial export with %lu.\n", static_cast<unsigned long>(error));
      ZV_LOG_ERROR("EvtExportLog failed for initial export with {}.", error);
    }
  }
}

// Returns whether the archive was packed. A failed copy to the user's folder is only logged, so
// the upload still goes ahead.
bool MakeDiagnosisPackage(const DiagnosisEnv& env, const PackageNames& names,
                          const std::vector<fs::path>& extra_files) {
  base::RemoveAllWithRetry(names.staging);
  std::error_code ec;
  fs::create_directories(names.staging, ec);
  if (ec) {
    ZV_LOG_ERROR("diagnosis: cannot create {}: {}", base::WideToUtf8(names.staging.wstring()), ec.message());
    return false;
  }
  WriteDiagnosisLog(names.staging, env.facts());
  ExportEventLogs(names.staging);
  CollectSummary summary;
  CollectOptions options;
  options.summary = &summary;
  // The logs lie in folders users can change: a file is taken only when it
  // is where its path says, read through the handle that was checked.
  options.copy = [](const fs::path& from, const fs::path& to) {
    return platform::CopyFileWhereNamed(from.wstring(), true, to.wstring(), false) == 0;
  };
  CollectLogs(env.folders(), names.staging, extra_files, options);
  {
    // Appends to the facts already written. The block closes the file before it is packed.
    base::CFile log(names.staging / L"diagnosis.log", "ab");
    log.Write(CollectSummaryLine(summary) + "\n");
  }
  ZV_LOG("diagnosis: {}", CollectSummaryLine(summary));

  std::vector<std::pair<std::wstring, std::wstring>> files;
  for (fs::directory_iterator it(names.staging, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one unreadable entry does not end the loop, which stops on
    // ec.
    std::error_code ec2;
    if (it->is_regular_file(ec2)) files.emplace_back(it->path().wstring(), it->path().filename().wstring());
  }
  const fs::path packed = names.Packed();
  bool written = false;
  if (std::unique_ptr<archive::SevenZip> sevenzip = env.load_archiver(names.work)) {
    const archive::ArchiveResult r = sevenzip->Create(packed.wstring(), files);
    written = r.ok;
    if (!r.ok) ZV_LOG_ERROR("diagnosis: packing failed, code {}: {}", r.code, r.message);
  } else {
    ZV_LOG_ERROR("diagnosis: no archive library");
  }
  base::RemoveAllWithRetry(names.staging);
  // Without a work folder both paths are the same file and there is nothing to copy.
  if (written && packed != names.archive) {
    // The user's copy: written only where its path says.
    const DWORD error = platform::CopyFileWhereNamed(packed.wstring(), false, names.archive.wstring(), true);
    if (error != 0) {
      ZV_LOG_ERROR("diagnosis: cannot write {}, error {}", base::WideToUtf8(names.archive.wstring()), error);
    }
  }
  return written;
}

bool Upload(const DiagnosisEnv& env, const std::string& remote_path, const fs::path& archive) {
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec)) return false;
  const net::HttpResponse r = net::CurlUploadFile(env.upload_url(remote_path), archive);
  if (r.Failed()) {
    ZV_LOG_ERROR("upload diagnosis fail, error code [{}], http code [{}]", r.error_code, r.http_code);
    return false;
  }
  return true;
}

void CopyToClipboard(const std::string& text) {
  // The text is ours (a path, a number, codes): ASCII, so its UTF-8 bytes
  // are the ANSI text as well.
  const char* failed = nullptr;
  DWORD error = 0;
  HGLOBAL block = nullptr;
  bool open = false, handed_over = false;
  do {
    if (!OpenClipboard(nullptr)) { failed = "OpenClipboard fail"; break; }
    open = true;
    EmptyClipboard();
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    if (!block) { failed = "GlobalAlloc fail"; break; }
    void* data = GlobalLock(block);
    if (!data) { failed = "GlobalLock fail"; break; }
    memcpy(data, text.c_str(), text.size() + 1);
    // GlobalUnlock also returns zero on success, when the last lock is released; only the error
    // code tells the cases apart, so it is cleared first.
    SetLastError(NO_ERROR);
    if (!GlobalUnlock(block) && GetLastError() != NO_ERROR) { failed = "GlobalUnlock fail"; break; }
    if (!SetClipboardData(CF_TEXT, block)) { failed = "SetClipboardData fail"; break; }
    handed_over = true;
  } while (false);
  if (failed) {
    // Read before the clean-up below, whose calls may change it.
    error = GetLastError();
    ZV_LOG_ERROR("{}, error {}", failed, error);
  }
  // After a successful SetClipboardData the system owns the block, so it is freed here only when
  // that step was not reached or failed.
  if (block && !handed_over) GlobalFree(block);
  if (open) CloseClipboard();
}

}  // namespace feedback
