// The diagnosis package a user may send with a feedback request: its names,
// what it collects (the product's logs, flat in one staging folder, each
// under its source's tag), the facts file, the clipboard text, the support
// page address, and the rule that one package at most is started per minute.
// Pure (base/fs.h and the link-aware tree walk of base/remove_tree.h);
// the Windows side copies through checked handles, gathers the facts,
// exports the event logs, packs, uploads and fills the clipboard
// (diagnosis_win.*).
#pragma once

#include <array>
#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace feedback {

// "code-{}-d0-{}-d1-{}-d2-{}-d3-{}": the run's exit code and its four detail codes.
std::string FormatErrorCodes(std::int32_t error_code, const std::array<std::int32_t, 4>& detail_code);

struct PackageNames {
  std::string remote_path;           // "zentrova/diagnosis/{Y/m/d}/{device id}/{t}.7z"
  base::fs::path archive;     // <product temp>\ZentrovaDiagnosis-{t}.7z
  base::fs::path staging;     // <product temp>\ZentrovaDiagnosis-{t}: one per package, so
                                     // a second package never touches the first's files
  // Where the package is made when set (the caller then moves `staging`
  // into it): a folder only administrators can change, so that nothing of
  // the package passes through the user's folders but the finished archive.
  base::fs::path work;
  // The archive as made in `work` (what is uploaded), else `archive`.
  base::fs::path Packed() const { return work.empty() ? archive : work / archive.filename(); }
};
// `ticks`: 100-ns units since 1970-01-01; `date`: the local date "YYYY/MM/DD".
PackageNames MakePackageNames(std::int64_t ticks, const std::string& date, const std::string& device_id,
                              const base::fs::path& product_temp);
std::string RemotePath(std::int64_t ticks, const std::string& date, const std::string& device_id);

// "Diagnosis Path: {}\nChannel Id: {}\n{}".
std::string ClipboardText(const std::string& remote_path, std::uint64_t channel_id, const std::string& codes);

// A file name the folder sources collect: ends in ".log" or ".xlog", or
// starts with "logcatd", "tombstone" or "context_menu".
bool IsCollectedLogName(const std::string& name);

// One package at most per 60 s in a process (the first always starts).
class PackageThrottle {
 public:
  // `now_ticks`: 100-ns units. True (and remembered) when a package may start.
  bool TryStart(std::int64_t now_ticks);

 private:
  std::optional<std::int64_t> last_start_;
};

// The folders the sources are looked for in (the product's folders).
struct DiagnosisFolders {
  base::fs::path install_dir;        // "Application", "Image" below it
  base::fs::path data_root;          // "Component", "app", "lnpx_data" below it
  base::fs::path product_data;       // "context_menu" below it
  base::fs::path product_temp;       // the installer's and the product's temporary logs
  base::fs::path box_dir;            // "ZentrovaBox" under the program-files folder
  base::fs::path system_temp;        // "AndroidEmulator", "gbus_cgsdk" below it
  std::string application_version;          // the installed Application version folder ("" none)
  std::string image_version;                // the installed image version ("" none)
  std::string box_version;                  // the installed box version ("" none)
};

// One file the package would take: its name in the package (tag + file
// name), where it is, its size and time.
struct LogFile {
  std::string name;
  base::fs::path source;
  std::uintmax_t size = 0;
  base::fs::file_time_type time;
};

// Which of `files` fit in `cap` bytes, the newest first (a file too large
// for what is left is passed over for smaller older ones); indices in
// ascending order.
std::vector<std::size_t> SelectWithinCap(const std::vector<LogFile>& files, std::uintmax_t cap);

// What a collection took and left, for diagnosis.log.
struct CollectSummary {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::size_t left_out = 0;  // over the cap
  std::uintmax_t left_out_bytes = 0;
  std::size_t refused = 0;  // the copy refused or failed
  std::uintmax_t cap_bytes = 0;
};
// "Collected: N files, B bytes (cap C bytes)[; L files, LB bytes, left out
// over the cap (the newest kept)][; R files not copied]".
std::string CollectSummaryLine(const CollectSummary& summary);

inline constexpr std::uintmax_t kDiagnosisCapBytes = 128ull << 20;

struct CollectOptions {
  std::uintmax_t cap_bytes = kDiagnosisCapBytes;
  // Copies one file into the staging folder; none given: nothing is copied.
  // The Windows side copies only a file that is where its path says, through
  // the handle it checked (the logs lie in folders users can change).
  std::function<bool(const base::fs::path& from, const base::fs::path& to)> copy;
  CollectSummary* summary = nullptr;
};

// Copies every source of the package, in its order, flat into `staging`
// with its tag in front of each file name; links (files or folders) are
// neither copied nor entered, missing sources and failed copies are
// skipped, and past `options.cap_bytes` the oldest files are left out.
// Returns the names written.
std::vector<std::string> CollectLogs(const DiagnosisFolders& folders, const base::fs::path& staging,
                                     const std::vector<base::fs::path>& extra_files = {},
                                     const CollectOptions& options = {});

// The machine facts of diagnosis.log.
struct ProcessFacts {
  std::string name;
  double cpu = 0;
  std::uint64_t private_memory_kb = 0;
};
struct DiagnosisFacts {
  std::string cpu;
  std::string windows_version;
  std::vector<std::string> gpus;  // distinct descriptions, any order (written in byte order)
  std::string main_version, quillon_version, image_version, ruvi_version;
  std::string guid;
  std::uint64_t channel_id = 0;
  std::vector<std::pair<std::string, std::string>> env_description;
  std::vector<ProcessFacts> processes;
  int system_cpu_usage = 0;
};
std::string DiagnosisLogText(const DiagnosisFacts& facts);

// The feedback site's page for a support request (product data: site,
// product id, avatar link); values inserted without percent-encoding.
struct SupportSite {
  std::string base = "https://support.zentrova.corvell.com";
  std::string product_id = "7301";
  std::string avatar = "https://support.zentrova.corvell.com/static/avatar-default.png";
};
struct SupportFacts {
  std::string device_id;
  std::string cpu;
  std::vector<std::string> gpus;
  std::uint64_t memory_gib = 0;
  std::string installer_version;
  std::string product_version, application_version;
  std::string windows_version;
};
std::string BuildSupportUrl(const SupportSite& site, const SupportFacts& facts, const std::string& custom);

}  // namespace feedback
