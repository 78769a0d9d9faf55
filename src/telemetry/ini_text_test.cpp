/*
 * Checks the ini text functions against whole expected texts, so that spacing, line ends and the
 * order of untouched lines are covered along with the values. The cases take in lookup, the ways
 * of setting a key, both encodings and the limits of the counter.
 */
#include "telemetry/ini_text.h"

#include <gtest/gtest.h>

namespace {

using telemetry::GetIniValue;
using telemetry::SetIniValue;

TEST(IniText, ReadsAndEditsLikeTheProfileFunctions) {
  const std::wstring text = L"; note\r\n[ZentrovaInstaller.exe]\r\nlogid = 41\r\n\r\n[seq_time]\r\ntimestamp=7\r\n";
  // Section and key differ from the text in case, and the blanks around '=' are not part of the
  // value.
  EXPECT_EQ(GetIniValue(text, L"zentrovainstaller.EXE", L"LOGID"), L"41");
  EXPECT_EQ(GetIniValue(text, L"seq_time", L"timestamp"), L"7");
  EXPECT_EQ(GetIniValue(text, L"seq_time", L"logid"), std::nullopt);
  EXPECT_EQ(GetIniValue(L"", L"a", L"b"), std::nullopt);

  // Replaced in place; added to its section; a new section at the end.
  EXPECT_EQ(SetIniValue(text, L"ZentrovaInstaller.exe", L"logid", L"42"),
            L"; note\r\n[ZentrovaInstaller.exe]\r\nlogid=42\r\n\r\n[seq_time]\r\ntimestamp=7\r\n");
  // The untouched logid line keeps its blanks around '=', and the new key goes before the empty
  // line.
  EXPECT_EQ(SetIniValue(text, L"ZentrovaInstaller.exe", L"other", L"x"),
            L"; note\r\n[ZentrovaInstaller.exe]\r\nlogid = 41\r\nother=x\r\n\r\n[seq_time]\r\ntimestamp=7\r\n");
  EXPECT_EQ(SetIniValue(text, L"new", L"k", L"v"),
            L"; note\r\n[ZentrovaInstaller.exe]\r\nlogid = 41\r\n\r\n[seq_time]\r\ntimestamp=7\r\n[new]\r\nk=v\r\n");
  EXPECT_EQ(SetIniValue(L"", L"seq_time", L"timestamp", L"0"), L"[seq_time]\r\ntimestamp=0\r\n");
  const std::wstring set = SetIniValue(text, L"seq_time", L"timestamp", L"8");
  EXPECT_EQ(GetIniValue(set, L"seq_time", L"timestamp"), L"8");
  EXPECT_EQ(GetIniValue(set, L"ZentrovaInstaller.exe", L"logid"), L"41");
}

TEST(IniText, BytesKeepTheirEncoding) {
  // Starts out true, so the check below proves that the call cleared it.
  bool utf16 = true;
  EXPECT_EQ(telemetry::IniBytesToText("[a]\r\nb=1\r\n", &utf16), L"[a]\r\nb=1\r\n");
  EXPECT_FALSE(utf16);
  const std::string wide = telemetry::IniTextToBytes(L"[a]\r\nb=1\r\n", true);
  // The length is given because the expected bytes contain a zero, at which a plain literal would
  // end.
  EXPECT_EQ(wide.substr(0, 4), std::string("\xFF\xFE[\0", 4));
  EXPECT_EQ(telemetry::IniBytesToText(wide, &utf16), L"[a]\r\nb=1\r\n");
  EXPECT_TRUE(utf16);
  EXPECT_EQ(telemetry::IniTextToBytes(L"b=1", false), "b=1");
}

TEST(IniText, CounterNeverPassesTheMaximum) {
  struct Case {
    const char* stored;
    const char* next;
  };
  // Digits before other text still count; the largest value but one steps up to the maximum, and
  // the maximum itself starts again at 1.
  for (const Case& c : {Case{"0", "1"}, Case{"41", "42"}, Case{"12abc", "13"}, Case{"", "1"}, Case{"abc", "1"},
                        Case{"-5", "1"}, Case{"9223372036854775806", "9223372036854775807"},
                        Case{"9223372036854775807", "1"}, Case{"99999999999999999999999", "1"}}) {
    EXPECT_EQ(telemetry::NextCounterValue(c.stored), c.next) << c.stored;
  }
}

}  // namespace
