#include "feedback/diagnosis.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text.h"
#include "base/format.h"
#include "base/path_rules.h"
#include "base/remove_tree.h"

namespace feedback {
namespace fs = base::fs;
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the suffix.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string NameOf(const fs::path& p) { return base::PathToUtf8(p.filename()); }

fs::path PathOf(const std::string& utf8) { return base::PathFromUtf8(utf8); }

// What an entry is, links described rather than followed: a junction or a
// symbolic link planted among the logs is never entered or copied (the files
// themselves are read later through handles that are checked again).
base::TreeNode Describe(const fs::path& p) {
  const base::TreeFs& tree = base::SystemTreeFs();
  const base::TreeNode node = tree.open(0, p);
  if (node.state == base::TreeNode::State::kOpened) tree.close(node.handle);
  return node;
}

bool IsDir(const fs::path& p) {
  const base::TreeNode e = Describe(p);
  return e.state == base::TreeNode::State::kOpened && e.folder && !e.link;
}

bool IsPlainFile(const fs::path& p) {
  const base::TreeNode e = Describe(p);
  return e.state == base::TreeNode::State::kOpened && !e.folder && !e.link;
}

// The entries of the real folder `dir`, full paths.
std::vector<fs::path> EntriesOf(const fs::path& dir) {
  const base::TreeFs& tree = base::SystemTreeFs();
  std::vector<fs::path> out;
  const base::TreeNode node = tree.open(0, dir);
  if (node.state != base::TreeNode::State::kOpened) return out;
  if (node.folder && !node.link) {
    for (const fs::path& name : tree.list(node.handle)) out.push_back(dir / name);
  }
  tree.close(node.handle);
  return out;
}

// The immediate subfolders of `dir`, sorted (an order that does not depend
// on the file system).
std::vector<fs::path> Subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!IsDir(dir)) return out;
  for (const fs::path& p : EntriesOf(dir)) {
    if (IsDir(p)) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!IsDir(dir)) return out;
  for (const fs::path& p : EntriesOf(dir)) {
    if (IsPlainFile(p)) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every real folder below `dir` (not `dir` itself), depth first in sorted
// order; links are not entered and the depth is bounded.
void FoldersBelow(const fs::path& dir, std::vector<fs::path>& out, int depth = 0) {
  // Depth 0 lists the direct subfolders of the starting folder, so folders down to the 33rd level
  // are listed and nothing deeper.
  if (depth > 32) return;
  for (const fs::path& sub : Subfolders(dir)) {
    out.push_back(sub);
    FoldersBelow(sub, out, depth + 1);
  }
}

// What the package would take, in source order, before anything is copied.
class Plan {
 public:
  // Does not test the name itself; callers that bypass AddTagged apply their own rule. The tag and
  // bare file name form the staged name: "[image]" and "a.log" give "[image]a.log".
  void Add(const std::string& tag, const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // Without a size the file cannot be counted against the cap, so it is dropped. A missing time
    // is tolerated: the file then ranks as the oldest and is the last to be considered.
    if (ec) return;
    const fs::file_time_type time = fs::last_write_time(file, ec);
    files_.push_back({tag + NameOf(file), file, size, ec ? fs::file_time_type::min() : time});
  }
  // The files of `source` whose names pass the log test, under `tag`;
  // `recursive`: the whole tree. A single file source when it passes.
  void AddTagged(const std::string& tag, const fs::path& source, bool recursive = true) {
    if (IsPlainFile(source)) {
      if (IsCollectedLogName(NameOf(source))) Add(tag, source);
      return;
    }
    if (!IsDir(source)) return;
    std::vector<fs::path> files = FilesIn(source);
    if (recursive) {
      std::vector<fs::path> folders;
      FoldersBelow(source, folders);
      for (const fs::path& f : folders) {
        for (fs::path& file : FilesIn(f)) files.push_back(std::move(file));
      }
    }
    // FilesIn sorts within one folder only; this puts the files of the whole tree in one path
    // order.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      if (IsCollectedLogName(NameOf(f))) Add(tag, f);
    }
  }
  std::vector<LogFile>& files() { return files_; }

 private:
  std::vector<LogFile> files_;
};

}  // namespace

// Error 7 with details 1, 2, 3, 4 gives "code-7-d0-1-d1-2-d2-3-d3-4".
std::string FormatErrorCodes(std::int32_t error_code, const std::array<std::int32_t, 4>& d) {
  return base::Format("code-{}-d0-{}-d1-{}-d2-{}-d3-{}", error_code, d[0], d[1], d[2], d[3]);
}

std::string RemotePath(std::int64_t ticks, const std::string& date, const std::string& device_id) {
  return base::Format("zentrova/diagnosis/{}/{}/{}.7z", date, device_id, ticks);
}

PackageNames MakePackageNames(std::int64_t ticks, const std::string& date, const std::string& device_id,
                              const fs::path& product_temp) {
  PackageNames names;
  names.remote_path = RemotePath(ticks, date, device_id);
  const std::string stem = base::Format("{}-{}", "ZentrovaDiagnosis", ticks);
  names.archive = product_temp / base::PathFromUtf8(stem + ".7z");
  names.staging = product_temp / base::PathFromUtf8(stem);
  return names;
}

std::string ClipboardText(const std::string& remote_path, std::uint64_t channel_id, const std::string& codes) {
  return base::Format("Diagnosis Path: {}\nChannel Id: {}\n{}", remote_path, channel_id, codes);
}

// Case matters, and the suffix must end the name: "app.log.1" and "app.LOG" fail, while
// "logcatd.1" passes because the prefixes accept any ending.
bool IsCollectedLogName(const std::string& name) {
  return EndsWith(name, ".log") || EndsWith(name, ".xlog") || StartsWith(name, "logcatd") ||
         StartsWith(name, "tombstone") || StartsWith(name, "context_menu");
}

bool PackageThrottle::TryStart(std::int64_t now_ticks) {
  // Ticks are 100 ns units, so a minute is 600,000,000 of them. A refused call leaves last_start_
  // alone, so repeated attempts do not lengthen the wait.
  constexpr std::int64_t kMinute = 60LL * 10'000'000;
  if (last_start_ && now_ticks - *last_start_ < kMinute) return false;
  last_start_ = now_ticks;
  return true;
}

// Returns indexes into `files`, in ascending order, which the single pass in CollectLogs relies
// on. With a cap of 100 and sizes 60, 50, 30 from newest to oldest, 60 is kept, 50 exceeds the
// remaining 40, and 30 still fits, for a total of 90.
std::vector<std::size_t> SelectWithinCap(const std::vector<LogFile>& files, std::uintmax_t cap) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so files with equal times are considered in source order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].time > files[b].time; });
  std::vector<std::size_t> kept;
  std::uintmax_t total = 0;
  for (const std::size_t i : order) {
    // `total` never exceeds the cap, so the subtraction cannot wrap; adding the size to `total`
    // first could overflow.
    if (files[i].size > cap - total) continue;  // too large for what is left; a smaller one may fit
    total += files[i].size;
    kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::string CollectSummaryLine(const CollectSummary& s) {
  std::string line = base::Format("Collected: {} files, {} bytes (cap {} bytes)", s.files, s.bytes, s.cap_bytes);
  if (s.left_out > 0) {
    line += base::Format("; {} files, {} bytes, left out over the cap (the newest kept)", s.left_out,
                         s.left_out_bytes);
  }
  if (s.refused > 0) line += base::Format("; {} files not copied", s.refused);
  return line;
}

std::vector<std::string> CollectLogs(const DiagnosisFolders& d, const fs::path& staging,
                                     const std::vector<fs::path>& extra_files, const CollectOptions& options) {
  Plan plan;

  // Every folder below Component, at any depth, with a "logs" subfolder.
  std::vector<fs::path> component_folders;
  FoldersBelow(d.data_root / L"Component", component_folders);
  std::sort(component_folders.begin(), component_folders.end());
  for (const fs::path& f : component_folders) {
    if (IsDir(f / L"logs")) plan.AddTagged("[setup-" + NameOf(f) + "]", f / L"logs");
  }

  // The product's version folders: their logs, render logs and engine logs.
  std::vector<fs::path> versions;
  for (const fs::path& f : Subfolders(d.install_dir / L"Application")) {
    if (base::IsFourPartVersion(NameOf(f))) versions.push_back(f);
  }
  for (const fs::path& v : versions) plan.AddTagged("[quillon-" + NameOf(v) + "]", v / L"logs");
  for (const fs::path& v : versions) {
    const std::string tag = "[qln-" + NameOf(v) + "]";
    plan.AddTagged(tag, v / L"render");
    for (const fs::path& f : FilesIn(v)) {
      const std::string name = NameOf(f);
      if ((StartsWith(name, "qln") || StartsWith(name, "quillon_drv")) && EndsWith(name, ".log")) plan.Add(tag, f);
    }
  }
  for (const fs::path& f : FilesIn(d.data_root / L"app")) {
    if (StartsWith(NameOf(f), "logcatd")) plan.Add("[qln_android]", f);
  }

  if (!d.box_version.empty()) plan.AddTagged("[ruvi]", d.box_dir / PathOf(d.box_version) / L"logs");
  if (!d.image_version.empty()) plan.AddTagged("[image]", d.install_dir / L"Image" / PathOf(d.image_version) / L"logs");
  plan.AddTagged("[qln]", d.data_root / L"app" / L"logs");

  static const std::pair<const char*, const char*> kTempFiles[] = {
      {"uninstall.log", "[temp-uninstall]"},
      {"launcher.log", "[temp-launcher]"},
      {"quillon_install.log", "[temp-install]"},
      {"QuillonStore_dxdiag.log", "[temp-dxdiag]"},
      {"PC_AVR_SDK.log", "[temp-PC_AVR_SDK]"},
      {"QuillonVfs.exe.log", "[temp-vfs]"},
      {"context_menu_ext.dll.log", "[temp-win10menu]"},
      {"VErurContextMenu.dll.log", "[temp-win11menu]"},
      {"silent_process.log", "[temp-silent_process]"},
      {"CEF_Quillon.log", "[temp-cef]"},
      {"CEF_QuillonStore.log", "[temp-cef]"},
      {"CEF_QuillonAiAssistant.log", "[temp-cef]"},
      {"QuillonAiAssistant.log", "[temp-aiassistant]"},
  };
  for (const auto& [name, tag] : kTempFiles) plan.AddTagged(tag, d.product_temp / base::PathFromUtf8(name));

  plan.AddTagged("[render]", d.system_temp / L"AndroidEmulator");
  plan.AddTagged("[lnpx]", d.data_root / L"lnpx_data" / L"log");
  plan.AddTagged("[cloud_sdk]", d.system_temp / L"gbus_cgsdk");
  plan.AddTagged("[context_menu]", d.product_data / L"context_menu");

  constexpr std::uintmax_t kExtraLimit = 52'428'800;
  for (const fs::path& f : extra_files) {
    std::error_code ec;
    if (IsPlainFile(f) && fs::file_size(f, ec) < kExtraLimit && !ec) plan.Add("", f);
  }

  // Within the cap, the newest files first; then copied in source order.
  const std::vector<LogFile>& files = plan.files();
  const std::vector<std::size_t> kept = SelectWithinCap(files, options.cap_bytes);
  CollectSummary summary;
  summary.cap_bytes = options.cap_bytes;
  std::vector<std::string> written;
  std::size_t next = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (next < kept.size() && kept[next] == i) {
      ++next;
      const fs::path to = staging / PathOf(files[i].name);
      const bool copied = options.copy && options.copy(files[i].source, to);
      if (copied) {
        written.push_back(files[i].name);
        ++summary.files;
        summary.bytes += files[i].size;
      } else {
        ++summary.refused;
      }
    } else {
      ++summary.left_out;
      summary.left_out_bytes += files[i].size;
    }
  }
  if (options.summary) *options.summary = summary;
  return written;
}

std::string DiagnosisLogText(const DiagnosisFacts& f) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("CPU: " + f.cpu);
  line("windows version: " + f.windows_version);
  line("GPU: ");
  // The set sorts the names and merges duplicates, so two identical adapters give one line.
  const std::set<std::string> gpus(f.gpus.begin(), f.gpus.end());
  for (const std::string& g : gpus) line(g);
  line("MainVersion: " + f.main_version);
  line("QuillonVersion: " + f.quillon_version);
  line("ImageVersion: " + f.image_version);
  line("RuviVersion: " + f.ruvi_version);
  line("GUID: " + f.guid);
  line("ChannelId: " + std::to_string(f.channel_id));
  line("env detect desc: ");
  for (const auto& [name, value] : f.env_description) line(name + ": " + value);
  for (const ProcessFacts& p : f.processes) {
    line(base::Format("{} cpu:{} private memory:{}", p.name, p.cpu, p.private_memory_kb));
  }
  line("system cpu usage:" + std::to_string(f.system_cpu_usage));
  return out;
}

std::string BuildSupportUrl(const SupportSite& site, const SupportFacts& f, const std::string& custom) {
  const std::string id = f.device_id;
  // The last four bytes of the id, so "abcdef12" gives "ef12"; an id of four or fewer is used
  // whole.
  const std::string nickname = "隐士" + (id.size() > 4 ? id.substr(id.size() - 4) : id);
  std::string gpus;
  {
    const std::set<std::string> distinct(f.gpus.begin(), f.gpus.end());
    // Distinct names in sorted order: B, A, A becomes "A;B". The separator differs from the "|"
    // between the fields of client_info.
    for (const std::string& g : distinct) gpus += (gpus.empty() ? "" : ";") + g;
  }
  const std::string client_info = base::Format("{}|{}|{}", f.cpu, gpus, f.memory_gib);
  // A known installer version replaces the whole three-field text instead of becoming one of its
  // fields.
  const std::string client_version =
      !f.installer_version.empty() ? f.installer_version
                                   : base::Format("{}|{}|{}", f.product_version, f.application_version, "Corvell");
  // Empty custom text becomes "null", so each of the six positions is filled.
  const std::string custom_info =
      base::Format("{}|{}|{}|{}|{}|{}", "quillon-install", custom.empty() ? "null" : custom, "null", "null", "null", 0);
  return site.base + base::Format("/product/{}", site.product_id) +
         base::Format("?nickname={}&avatar=\"{}\"&openid={}&clientInfo={}&clientVersion={}&osVersion={}&customInfo={}",
                      nickname, site.avatar, id, client_info, client_version, "windows|" + f.windows_version,
                      custom_info);
}

}  // namespace feedback
