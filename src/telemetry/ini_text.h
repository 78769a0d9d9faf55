// The text of a small ini file, read and edited in memory: what the Windows
// profile functions do, without their following links (the files lie in the
// user's roaming folder; the elevated installer reads and writes them only
// through final-path-checked handles). Sections and keys compare without
// regard to ASCII case; a value is the text after '=' with surrounding
// blanks removed. Pure, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

std::optional<std::wstring> GetIniValue(std::wstring_view text, std::wstring_view section, std::wstring_view key);

// `text` with `key` of `section` set to `value`: the key's line replaced in
// place, or added at the end of its section, or a new section at the end.
// Lines end in "\r\n" as the profile functions write them.
std::wstring SetIniValue(std::wstring_view text, std::wstring_view section, std::wstring_view key,
                         std::wstring_view value);

// A file's bytes as text and back: UTF-16 (little-endian, byte-order mark)
// stays UTF-16, anything else is taken as bytes of ASCII-compatible text
// (each byte one character; what this client writes is ASCII).
std::wstring IniBytesToText(std::string_view bytes, bool* utf16 = nullptr);
std::string IniTextToBytes(std::wstring_view text, bool utf16);

// The next value of an event counter stored as text: the stored decimal
// number plus one; 1 after anything that is not a number from 0 up to the
// largest 63-bit one (so the counter never passes the 64-bit maximum).
std::string NextCounterValue(std::string_view stored);

}  // namespace telemetry
