#include "base/long_path.h"

#include <gtest/gtest.h>

namespace {

TEST(LongPath, OnlyLongAbsolutePathsTakeTheExtendedForm) {
  const std::wstring deep(300, L'd');
  const struct {
    std::wstring path, form;
  } cases[] = {
      {L"C:\\short\\x.log", L"C:\\short\\x.log"},
      {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"c:/" + deep + L"/x", L"\\\\?\\c:\\" + deep + L"\\x"},
      {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},          // already extended
      {L"\\\\.\\pipe\\" + deep, L"\\\\.\\pipe\\" + deep},      // a device
      {L"relative\\" + deep, L"relative\\" + deep},            // resolved against the current folder
      {L"C:" + deep, L"C:" + deep},                            // relative to the drive's current folder
      {L"/tmp/" + deep, L"/tmp/" + deep},
      {std::wstring(L"C:\\") + std::wstring(base::kLongPathFrom - 4, L'x'),
       std::wstring(L"C:\\") + std::wstring(base::kLongPathFrom - 4, L'x')},
      {std::wstring(L"C:\\") + std::wstring(base::kLongPathFrom - 3, L'x'),
       std::wstring(L"\\\\?\\C:\\") + std::wstring(base::kLongPathFrom - 3, L'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::ExtendedLengthPath(c.path), c.form) << c.path.size();
    if (c.path.rfind(L"\\\\?\\", 0) != 0) {
      EXPECT_EQ(base::WithoutLongPathPrefix(base::ExtendedLengthPath(c.path)), c.form == c.path ? c.path : [&] {
        std::wstring back = c.path;
        for (auto& ch : back) ch = ch == L'/' ? L'\\' : ch;
        return back;
      }());
    }
  }
  EXPECT_EQ(base::WithoutLongPathPrefix(L"\\\\?\\UNC\\s\\x"), L"\\\\s\\x");
  EXPECT_EQ(base::WithoutLongPathPrefix(L"\\\\?\\C:\\x"), L"C:\\x");
}

}  // namespace
