#include "feedback/diagnosis.h"

#include <algorithm>
#include <regex>
#include <set>
#include <system_error>

#include "base/format.h"

namespace feedback {
namespace fs = std::filesystem;
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string NameOf(const fs::path& p) {
  const std::u8string u = p.filename().u8string();
  return std::string(u.begin(), u.end());
}

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void CopyOne(const std::string& tag, const fs::path& file, const fs::path& folder, std::vector<std::string>* written) {
  const std::string name = tag + NameOf(file);
  std::error_code ec;
  fs::copy_file(file, folder / PathOf(name), fs::copy_options::overwrite_existing, ec);
  if (!ec && written) written->push_back(name);
}

// The immediate subfolders of `dir`, sorted (an order that does not depend
// on the file system).
std::vector<fs::path> Subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsDir(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_regular_file(ec2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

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
  names.archive = product_temp / (stem + ".7z");
  names.staging = product_temp / stem;
  return names;
}

std::string ClipboardText(const std::string& remote_path, std::uint64_t channel_id, const std::string& codes) {
  return base::Format("Diagnosis Path: {}\nChannel Id: {}\n{}", remote_path, channel_id, codes);
}

bool IsCollectedLogName(const std::string& name) {
  return EndsWith(name, ".log") || EndsWith(name, ".xlog") || StartsWith(name, "logcatd") ||
         StartsWith(name, "tombstone") || StartsWith(name, "context_menu");
}

bool IsFourPartVersion(const std::string& name) {
  static const std::regex pattern(R"(\d+(\.\d+){3})");
  return std::regex_match(name, pattern);
}

bool PackageThrottle::TryStart(std::int64_t now_ticks) {
  constexpr std::int64_t kMinute = 60LL * 10'000'000;
  if (last_start_ && now_ticks - *last_start_ < kMinute) return false;
  last_start_ = now_ticks;
  return true;
}

void CopyTaggedFolder(const std::string& tag, const fs::path& source, const fs::path& folder, bool recursive,
                      std::vector<std::string>* written) {
  std::error_code ec;
  if (fs::is_regular_file(source, ec)) {
    if (IsCollectedLogName(NameOf(source))) CopyOne(tag, source, folder, written);
    return;
  }
  if (!IsDir(source)) return;
  std::vector<fs::path> files;
  if (recursive) {
    for (fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (it->is_regular_file(ec2)) files.push_back(it->path());
    }
  } else {
    files = FilesIn(source);
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    if (IsCollectedLogName(NameOf(f))) CopyOne(tag, f, folder, written);
  }
}

std::vector<std::string> CollectLogs(const DiagnosisFolders& d, const fs::path& staging,
                                     const std::vector<fs::path>& extra_files) {
  std::vector<std::string> written;
  auto tagged = [&](const std::string& tag, const fs::path& source) {
    CopyTaggedFolder(tag, source, staging, true, &written);
  };

  // Every folder below Component, at any depth, with a "logs" subfolder.
  const fs::path component = d.data_root / "Component";
  if (IsDir(component)) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(component, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (IsDir(it->path())) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& f : folders) {
      if (IsDir(f / "logs")) tagged("[setup-" + NameOf(f) + "]", f / "logs");
    }
  }

  // The product's version folders: their logs, render logs and engine logs.
  std::vector<fs::path> versions;
  for (const fs::path& f : Subfolders(d.install_dir / "Application")) {
    if (IsFourPartVersion(NameOf(f))) versions.push_back(f);
  }
  for (const fs::path& v : versions) tagged("[quillon-" + NameOf(v) + "]", v / "logs");
  for (const fs::path& v : versions) {
    const std::string tag = "[qln-" + NameOf(v) + "]";
    tagged(tag, v / "render");
    for (const fs::path& f : FilesIn(v)) {
      const std::string name = NameOf(f);
      if ((StartsWith(name, "qln") || StartsWith(name, "quillon_drv")) && EndsWith(name, ".log")) {
        CopyOne(tag, f, staging, &written);
      }
    }
  }
  for (const fs::path& f : FilesIn(d.data_root / "app")) {
    if (StartsWith(NameOf(f), "logcatd")) CopyOne("[qln_android]", f, staging, &written);
  }

  if (!d.box_version.empty()) tagged("[ruvi]", d.box_dir / PathOf(d.box_version) / "logs");
  if (!d.image_version.empty()) tagged("[image]", d.install_dir / "Image" / PathOf(d.image_version) / "logs");
  tagged("[qln]", d.data_root / "app" / "logs");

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
  for (const auto& [name, tag] : kTempFiles) tagged(tag, d.product_temp / name);

  tagged("[render]", d.system_temp / "AndroidEmulator");
  tagged("[lnpx]", d.data_root / "lnpx_data" / "log");
  tagged("[cloud_sdk]", d.system_temp / "gbus_cgsdk");
  tagged("[context_menu]", d.product_data / "context_menu");

  constexpr std::uintmax_t kExtraLimit = 52'428'800;
  for (const fs::path& f : extra_files) {
    std::error_code ec;
    if (fs::is_regular_file(f, ec) && fs::file_size(f, ec) < kExtraLimit && !ec) CopyOne("", f, staging, &written);
  }
  return written;
}

std::string DiagnosisLogText(const DiagnosisFacts& f) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("CPU: " + f.cpu);
  line("windows version: " + f.windows_version);
  line("GPU: ");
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
  const std::string nickname = "隐士" + (id.size() > 4 ? id.substr(id.size() - 4) : id);
  std::string gpus;
  {
    const std::set<std::string> distinct(f.gpus.begin(), f.gpus.end());
    for (const std::string& g : distinct) gpus += (gpus.empty() ? "" : ";") + g;
  }
  const std::string client_info = base::Format("{}|{}|{}", f.cpu, gpus, f.memory_gib);
  const std::string client_version =
      !f.installer_version.empty() ? f.installer_version
                                   : base::Format("{}|{}|{}", f.product_version, f.application_version, "Corvell");
  const std::string custom_info =
      base::Format("{}|{}|{}|{}|{}|{}", "quillon-install", custom.empty() ? "null" : custom, "null", "null", "null", 0);
  return site.base + base::Format("/product/{}", site.product_id) +
         base::Format("?nickname={}&avatar=\"{}\"&openid={}&clientInfo={}&clientVersion={}&osVersion={}&customInfo={}",
                      nickname, site.avatar, id, client_info, client_version, "windows|" + f.windows_version,
                      custom_info);
}

}  // namespace feedback
