// The event counter's and the timestamp's ini files (in the user's roaming
// folder, so anything): a value set is the value read back, the other
// sections keep theirs, setting twice changes nothing more, the bytes keep
// their encoding, and the counter is always a positive decimal number.
#include <string>

#include "fuzz/fuzz_input.h"
#include "telemetry/ini_text.h"

namespace {

bool PositiveDecimal(const std::string& text) {
  if (text.empty() || text == "0" || text[0] == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text.size() <= 19;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  bool utf16 = false;
  const std::wstring text = telemetry::IniBytesToText(bytes, &utf16);
  FUZZ_CHECK(telemetry::IniBytesToText(telemetry::IniTextToBytes(text, utf16)) == text);

  const std::wstring section = L"ZentrovaInstaller.exe";
  const std::optional<std::wstring> stored = telemetry::GetIniValue(text, section, L"logid");
  std::string narrow;
  for (const wchar_t c : stored.value_or(L"0")) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const std::string next = telemetry::NextCounterValue(narrow);
  FUZZ_CHECK(PositiveDecimal(next));

  const std::wstring value(next.begin(), next.end());
  const std::wstring written = telemetry::SetIniValue(text, section, L"logid", value);
  FUZZ_CHECK(telemetry::GetIniValue(written, section, L"LogId") == value);
  FUZZ_CHECK(telemetry::GetIniValue(written, L"seq_time", L"timestamp") ==
             telemetry::GetIniValue(text, L"seq_time", L"timestamp"));
  FUZZ_CHECK(telemetry::SetIniValue(written, section, L"logid", value) == written);
  return 0;
}
