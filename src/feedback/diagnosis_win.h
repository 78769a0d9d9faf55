// The diagnosis package on Windows: started from a feedback click on the
// window thread (CollectDiagnosis returns at once with the remote path), made
// and uploaded on a detached thread of its own: staging folder, diagnosis.log,
// the event-log export, the tagged logs (each copied only when it is where
// its path says), a 7z archive made with our 7-Zip layer, all in a fresh
// administrators-only folder; the finished archive is written to the
// product's temporary folder (only where its path says) and the made one
// uploaded to the log-collection service. And the clipboard text.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <memory>
#include <string>

#include "archive/sevenzip_win.h"
#include "feedback/diagnosis.h"

namespace feedback {

// What the package needs of the rest of the installer. Copied into the
// package's thread: every function must be safe to call from it.
struct DiagnosisEnv {
  base::fs::path product_temp;                  // the archive and its staging folder go here
  std::function<DiagnosisFolders()> folders;
  std::function<DiagnosisFacts()> facts;
  std::function<std::string()> device_id;
  std::function<std::string(const std::string& remote_path)> upload_url;
  // The packing library, from a folder only administrators can write; a
  // copy it has to write goes into `work` (the package's folder, removed
  // with it).
  std::function<std::unique_ptr<archive::SevenZip>(const base::fs::path& work)> load_archiver;
  // A fresh folder only administrators can write, for the staging folder
  // and the archive while it is made ("" when none can be made: the
  // package is then not made).
  std::function<base::fs::path()> make_work_folder;
  // Called once the work folder is gone (it stays recorded for a later
  // run's clean-up until then).
  std::function<void(const base::fs::path& work)> forget_work_folder;
};

// Window thread. At most one package per minute; the path is built from the
// call's own time either way.
std::string CollectDiagnosis(const DiagnosisEnv& env);

bool MakeDiagnosisPackage(const DiagnosisEnv& env, const PackageNames& names,
                          const std::vector<base::fs::path>& extra_files = {});
bool Upload(const DiagnosisEnv& env, const std::string& remote_path, const base::fs::path& archive);
bool WriteDiagnosisLog(const base::fs::path& folder, const DiagnosisFacts& facts);
void ExportEventLogs(const base::fs::path& folder);

// Puts the text on the clipboard as CF_TEXT (system ANSI code page); a
// failing step is logged and the clipboard left closed.
void CopyToClipboard(const std::string& text);

// 100-ns units since 1970-01-01, and the local date "YYYY/MM/DD".
std::int64_t UnixTicksNow();
std::string LocalDateText();

}  // namespace feedback
