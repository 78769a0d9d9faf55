#include "env/graphic_info.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/option_string.h"
#include "base/text.h"
#include "base/whole_file.h"

namespace env {
namespace {

constexpr const wchar_t* kMainProgram = L"Zentrovant.exe";
constexpr const wchar_t* kOpenglKey = L"Zentrovant.exe";  // the OpenGL facts
constexpr const wchar_t* kAdapterKey = L"dxdiag.exe";     // the adapter facts

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool ContainsNoCase(const std::string& text, const std::string& word) {
  return Lower(text).find(Lower(word)) != std::string::npos;
}
std::wstring LowerWide(std::wstring s) {
  for (wchar_t& c : s) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  return s;
}
std::wstring GraphicKey(const wchar_t* name) { return base::ProductPaths::EnvKey() + L"\\GraphicInfo\\" + name; }
std::wstring DurationKey() { return std::wstring(base::ProductPaths::kProductKey) + L"\\Duration"; }
std::wstring DurationValue() { return std::wstring(L"FetchOpenglInfo") + kMainProgram; }

}  // namespace

std::vector<DxdiagCard> ParseDxdiagReport(const std::string& report) {
  std::vector<DxdiagCard> cards;
  std::string line;
  bool in_section = false;
  bool open = false;
  DxdiagCard card;  // fields a card lacks keep the previous card's
  auto value = [&line] {
    const size_t colon = line.find(':');
    std::string v = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (!v.empty() && v.back() == '\r') v.pop_back();
    return v;
  };
  for (const std::string_view raw : base::SplitLines(report)) {
    line.assign(raw);
    if (!in_section) {
      in_section = ContainsNoCase(line, "Display Devices");
      continue;
    }
    if (ContainsNoCase(line, "Card name:")) {
      card.name = value();
      open = true;
    } else if (ContainsNoCase(line, "Manufacturer:")) {
      if (open) card.manufacturer = value();
    } else if (ContainsNoCase(line, "Driver Version:")) {
      if (open) card.driver_version = value();
    } else if (ContainsNoCase(line, "Driver Date/Size:")) {
      if (open) {
        const std::string v = value();
        card.driver_date = v.substr(0, v.find(','));
        cards.push_back(card);
        open = false;
      }
    } else if (ContainsNoCase(line, "Sound Devices")) {
      break;
    }
  }
  return cards;
}

std::string ClassifyGpuVendor(const std::string& vendor, const std::string& renderer) {
  const std::string t = vendor + " " + renderer;
  auto has = [&t](const char* word) { return t.find(word) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  // Case matters: "Corporation" contains "ati", so a search that ignored case would class "Intel
  // Corporation" as AMD.
  if (has("AMD") || has("ATI") || has("Radeon")) return "AMD";
  if (has("Intel")) return "Intel";
  if (has("Qualcomm")) return "Qualcomm";
  if (ContainsNoCase(t, "microsoft")) return "Microsoft";
  return "UNKNOWN";
}

GraphicInfoDetector::GraphicInfoDetector(GraphicPlatform platform) : platform_(std::move(platform)) {
  LoadOpenglInfo();
  LoadDxdiagInfo();
}

GraphicInfoDetector::~GraphicInfoDetector() { StopDelayedTask(); }

// The flag is set under stop_lock_ before the signal, so the waiting task can't miss it. The
// thread is moved out under adapter_lock_ but joined without it, so ClaimAdapterWork on another
// thread isn't held up by a dxdiag run. A second call finds nothing to join.
void GraphicInfoDetector::StopDelayedTask() {
  {
    std::lock_guard guard(stop_lock_);
    stop_requested_ = true;
  }
  stop_signal_.notify_all();
  std::thread task;
  {
    std::lock_guard guard(adapter_lock_);
    task = std::move(delayed_task_);
  }
  if (task.joinable()) task.join();
}

GraphicInfo GraphicInfoDetector::Info() const {
  std::lock_guard guard(lock_);
  return info_;
}

bool GraphicInfoDetector::IsStoreProcess() const {
  return LowerWide(platform_.executable_name).find(L"quillonstore") != std::wstring::npos;
}

// Texts: HKCU, then HKLM when HKCU gives nothing; numbers: HKCU, then HKLM
// when HKCU gives 0. Writes go to both hives.
std::wstring GraphicInfoDetector::ReadText(const wchar_t* key_name, const wchar_t* value) const {
  const std::wstring key = GraphicKey(key_name);
  std::wstring text = platform_.paths->ReadString(base::Hive::kCurrentUser, key, value, L"");
  if (text.empty()) text = platform_.paths->ReadString(base::Hive::kLocalMachine, key, value, L"");
  return text;
}
std::uint64_t GraphicInfoDetector::ReadNumber(const wchar_t* key_name, const wchar_t* value) const {
  const std::wstring key = GraphicKey(key_name);
  std::uint64_t n = platform_.paths->ReadQword(base::Hive::kCurrentUser, key, value, 0);
  if (n == 0) n = platform_.paths->ReadQword(base::Hive::kLocalMachine, key, value, 0);
  return n;
}
void GraphicInfoDetector::WriteText(const wchar_t* key_name, const wchar_t* value, const std::string& text) const {
  const std::wstring key = GraphicKey(key_name), wide = base::Utf8ToWide(text);
  platform_.paths->WriteString(base::Hive::kCurrentUser, key, value, wide);
  platform_.paths->WriteString(base::Hive::kLocalMachine, key, value, wide);
}
void GraphicInfoDetector::WriteNumber(const wchar_t* key_name, const wchar_t* value, std::uint64_t number) const {
  const std::wstring key = GraphicKey(key_name);
  platform_.paths->WriteQword(base::Hive::kCurrentUser, key, value, number);
  platform_.paths->WriteQword(base::Hive::kLocalMachine, key, value, number);
}

std::wstring GraphicInfoDetector::MainProgramPath() const {
  const std::wstring path = platform_.paths->ProductFolder(base::kEmulatorKind) + L"\\" + kMainProgram;
  return platform_.exists(path) ? path : std::wstring();
}

// Reads everything first and takes lock_ for the assignments alone, so a copy from Info never
// mixes old and new facts. A 0 in either version number counts as missing; the false result makes
// FetchOpenglInfo start the program again.
bool GraphicInfoDetector::LoadOpenglInfo() {
  const std::string vendor = base::WideToUtf8(ReadText(kOpenglKey, L"OpenglVendor"));
  const std::string renderer = base::WideToUtf8(ReadText(kOpenglKey, L"OpenglRenderer"));
  const std::string version = base::WideToUtf8(ReadText(kOpenglKey, L"OpenglVersion"));
  const auto major = static_cast<std::int32_t>(ReadNumber(kOpenglKey, L"OpenglMajorVersion"));
  const auto minor = static_cast<std::int32_t>(ReadNumber(kOpenglKey, L"OpenglMinorVersion"));
  std::lock_guard guard(lock_);
  info_.opengl_vendor = vendor;
  info_.opengl_renderer = renderer;
  info_.opengl_version = version;
  info_.opengl_major_version = major;
  info_.opengl_minor_version = minor;
  info_.vendor = ClassifyGpuVendor(vendor, renderer);
  info_.info_complete = !vendor.empty() && !renderer.empty() && !version.empty() && !info_.vendor.empty() &&
                        major != 0 && minor != 0;
  return info_.info_complete;
}

void GraphicInfoDetector::LoadDxdiagInfo() {
  auto text = [this](const wchar_t* name) { return base::WideToUtf8(ReadText(kAdapterKey, name)); };
  GraphicInfo loaded;
  loaded.driver_version = text(L"OpenglDriverVersion");
  loaded.driver_date = text(L"OpenglDriverPublishDate");
  loaded.second_vendor = text(L"SecondGCVendor");
  loaded.second_renderer = text(L"SecondGCRenderer");
  loaded.second_driver_version = text(L"SecondGCDriverVersion");
  loaded.second_driver_date = text(L"SecondGCDriverPublishDate");
  const std::uint64_t count = ReadNumber(kAdapterKey, L"GraphicCardCount");
  std::lock_guard guard(lock_);
  info_.driver_version = loaded.driver_version;
  info_.driver_date = loaded.driver_date;
  info_.second_vendor = loaded.second_vendor;
  info_.second_renderer = loaded.second_renderer;
  info_.second_driver_version = loaded.second_driver_version;
  info_.second_driver_date = loaded.second_driver_date;
  // A missing count reads as 0 and becomes 1.
  info_.card_count = count >= 2 ? static_cast<std::int32_t>(count) : 1;
}

// Works on a copy, so the pointers below stay valid while other threads load. Info takes lock_,
// which isn't recursive: the caller must not hold it.
void GraphicInfoDetector::SaveDxdiagInfo() {
  const GraphicInfo v = Info();
  const std::pair<const wchar_t*, const std::string*> texts[] = {
      {L"OpenglDriverVersion", &v.driver_version},     {L"OpenglDriverPublishDate", &v.driver_date},
      {L"SecondGCVendor", &v.second_vendor},           {L"SecondGCRenderer", &v.second_renderer},
      {L"SecondGCDriverVersion", &v.second_driver_version}, {L"SecondGCDriverPublishDate", &v.second_driver_date}};
  for (const auto& [name, text] : texts) {
    if (!text->empty()) WriteText(kAdapterKey, name, *text);
  }
  // Written even for a single card: its presence is what HasStoredCardCount looks for, and that
  // keeps Detect from scheduling the delayed task again.
  WriteNumber(kAdapterKey, L"GraphicCardCount", static_cast<std::uint64_t>(v.card_count));
}

// Asks the registry store directly because ReadNumber gives 0 for a missing value too. A count
// present just in HKCU doesn't count as stored.
bool GraphicInfoDetector::HasStoredCardCount() const {
  return platform_.paths->registry()
      .ReadQword(base::Hive::kLocalMachine, GraphicKey(kAdapterKey), L"GraphicCardCount", base::RegView::k64)
      .has_value();
}

// Returns 1000 for a missing program as well as for a good measurement. The facts arrive through
// the registry, so the first start is accepted when it exits with 1000 and LoadOpenglInfo finds a
// complete set. Otherwise the program starts again without the restricted token, and that exit
// code is returned without loading the facts; Detect does so later.
std::uint32_t GraphicInfoDetector::FetchOpenglInfo() {
  const std::wstring program = MainProgramPath();
  if (program.empty()) return 1000;
  platform_.prefer_high_performance_gpu(program);
  platform_.apply_nvidia_profile(program);
  const std::wstring options = base::BuildOptionString(
      std::map<std::wstring, std::wstring>{{L"check-opengl-process", platform_.executable_name}});
  std::uint32_t exit_code = 0;
  platform_.run_without_admin(program, options, &exit_code);
  if (exit_code == 1000 && LoadOpenglInfo()) return 1000;
  return platform_.run_briefly(program, options);
}

void GraphicInfoDetector::Detect() {
  if (MainProgramPath().empty()) {
    {
      std::lock_guard guard(lock_);
      info_.done = true;
    }
    done_signal_.notify_all();
    return;
  }
  const std::wstring key = DurationKey(), value = DurationValue();
  const auto last = static_cast<std::int64_t>(platform_.paths->ReadQword(base::Hive::kCurrentUser, key, value, 0));
  const std::int64_t now = platform_.now_ms();
  // Strict: at exactly 1,296,000,000 ms the facts are still fresh, one ms later they aren't. A
  // missing time reads as 0, the start of 1970, and so leads to a measurement.
  if (last + kMeasureIntervalMs < now) {
    FetchOpenglInfo();
    // The time is recorded whatever FetchOpenglInfo returned, so a failed measurement also waits
    // out the interval. If the program vanished meanwhile, the old time stays.
    if (!MainProgramPath().empty()) {
      platform_.paths->WriteQword(base::Hive::kCurrentUser, key, value, static_cast<std::uint64_t>(now));
    }
    if (IsStoreProcess() && ClaimAdapterWork()) {
      std::lock_guard guard(adapter_lock_);
      delayed_task_ = std::thread([this] { RunAdapterWork(); });
    }
  } else {
    const GraphicInfo v = Info();
    // An empty second renderer may just mean a one-card machine; the stored count tells that apart
    // from cards never matched. Without an OpenGL renderer there is nothing to schedule.
    if (!v.opengl_renderer.empty() && v.second_renderer.empty() && IsStoreProcess() && !HasStoredCardCount()) {
      DelayGetSecondGraphicCardInfo();
    }
  }
  LoadOpenglInfo();
  {
    std::lock_guard guard(lock_);
    info_.done = true;
  }
  done_signal_.notify_all();
}

void GraphicInfoDetector::WaitForDetection() {
  if (MainProgramPath().empty()) return;
  Detect();
  std::unique_lock guard(lock_);
  done_signal_.wait(guard, [this] { return info_.done; });
}

// The claim is never given back, so one thread start at most follows from it. Assigning to
// delayed_task_ while it holds a joinable thread would terminate the process.
bool GraphicInfoDetector::ClaimAdapterWork() {
  std::lock_guard guard(adapter_lock_);
  if (adapter_claimed_) return false;
  adapter_claimed_ = true;
  return true;
}

void GraphicInfoDetector::RunAdapterWork() {
  const std::vector<DxdiagCard> cards = RunDxdiag();
  // Checked after the slow run, since Detect may load the facts meanwhile. Without a vendor the
  // once flag in MatchDxdiagCards stays unspent.
  if (!Info().opengl_vendor.empty()) MatchDxdiagCards(cards);
}

void GraphicInfoDetector::DelayGetSecondGraphicCardInfo() {
  if (!ClaimAdapterWork()) return;
  std::lock_guard guard(adapter_lock_);
  delayed_task_ = std::thread([this] {
    {
      std::unique_lock stop(stop_lock_);
      // The predicate is tested before sleeping too, so a stop requested before the thread got
      // here is honoured. Once the wait is over, a stop no longer prevents the dxdiag run.
      if (stop_signal_.wait_for(stop, platform_.adapter_delay, [this] { return stop_requested_; })) return;
    }
    RunAdapterWork();
  });
}

std::wstring GraphicInfoDetector::DxdiagReportPath() const {
  std::wstring name = platform_.executable_name;
  // "QuillonStore.exe" gives "QuillonStore_dxdiag.log". The search resumes at the replacement,
  // which can't match again, so the loop ends.
  for (size_t at = 0; (at = name.find(L".exe", at)) != std::wstring::npos;) name.replace(at, 4, L"_");
  return platform_.paths->TempFolder(base::kTempRoot) + L"\\" + name + L"dxdiag.log";
}

std::vector<DxdiagCard> GraphicInfoDetector::RunDxdiag() {
  const std::wstring report = DxdiagReportPath();
  if (platform_.run_process(L"dxdiag", L"/t " + report, true, L"", false) != 0) return {};
  const std::optional<std::string> text = platform_.read_report(report);
  return text ? ParseDxdiagReport(*text) : std::vector<DxdiagCard>{};
}

// The first word found in the OpenGL vendor or renderer decides; later ones aren't tried. With
// NVIDIA facts and [Intel, NVIDIA], i ends at 1 and card 0 is the second adapter; with [NVIDIA,
// Intel], i is 0 and card 1 is. If no card matches, i equals the size and the driver facts stay.
// SaveDxdiagInfo runs after the block has released lock_, which it takes again through Info.
void GraphicInfoDetector::MatchDxdiagCards(const std::vector<DxdiagCard>& cards) {
  std::call_once(match_once_, [&] {
    const GraphicInfo v = Info();
    for (const char* word : {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"}) {
      if (!ContainsNoCase(v.opengl_vendor, word) && !ContainsNoCase(v.opengl_renderer, word)) continue;
      size_t i = 0;
      while (i < cards.size() && !ContainsNoCase(cards[i].name, word) && !ContainsNoCase(cards[i].manufacturer, word)) {
        ++i;
      }
      {
        std::lock_guard guard(lock_);
        if (i < cards.size()) {
          info_.driver_version = cards[i].driver_version;
          info_.driver_date = cards[i].driver_date;
        }
        if (cards.size() >= 2) {
          const DxdiagCard& other = cards[i == 0 ? 1 : 0];
          info_.second_vendor = other.manufacturer;
          info_.second_renderer = other.name;
          info_.second_driver_version = other.driver_version;
          info_.second_driver_date = other.driver_date;
          info_.card_count = 2;
        }
      }
      SaveDxdiagInfo();
      return;
    }
  });
}

std::int64_t GraphicInfoDetector::RunOpenglDemoCheck() {
  const std::wstring env_key = base::ProductPaths::EnvKey();
  // A missing result reads as 1, so the first check runs. A stored 0 ends the matter; a nonzero
  // one lets the checker run again at the next call.
  if (platform_.paths->ReadQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", 1) == 0) return 0;
  const std::wstring folder = platform_.paths->ProductFolder(base::kEmulatorKind);
  const std::wstring checker = folder + L"\\opengl_checker.exe";
  if (!platform_.exists(checker)) return 0;
  const std::uint32_t result = platform_.run_process(checker, L"", true, folder, true);
  platform_.paths->WriteQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", result);
  return result;
}

}  // namespace env
