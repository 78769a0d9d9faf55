// UTF-8 <-> UTF-16 conversion. Narrow strings in this code base hold UTF-8
// (configuration, JSON, reports); wide strings hold UTF-16 on Windows (paths,
// registry, window texts). In the host build wchar_t is 32 bits wide, so the
// wide helpers there speak UTF-32: the same code then runs in both builds.
//
// Conversion never fails: every ill-formed sequence becomes U+FFFD, one per
// maximal ill-formed subpart (the Unicode recommendation, which is also what
// MultiByteToWideChar does without MB_ERR_INVALID_CHARS). Thread-safe: pure.
#pragma once

#include "base/fs.h"
#include <string>
#include <string_view>

namespace base {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// A path from UTF-8 text, and a path's UTF-8 text. On Windows paths are wide
// (std::filesystem would read narrow text in the ANSI code page; base::fs
// reads it as UTF-8 too); elsewhere paths are bytes, taken as they are.
base::fs::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const base::fs::path& path);

}  // namespace base
