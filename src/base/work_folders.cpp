/*
 * Keeps a list of folders in one settings string. Each change reads the whole list, edits it in
 * memory and writes it all back; a change that would alter nothing succeeds without writing.
 */
#include "base/work_folders.h"

#include <algorithm>
#include <cwctype>

#include "base/admin_settings.h"

namespace base {
namespace {

constexpr wchar_t kEnd = L'|';

// Compares letter by letter ignoring case, without normalizing: a trailing backslash makes a
// different folder.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

bool Write(const ProductPaths& paths, const std::vector<std::wstring>& folders) {
  std::wstring text;
  for (const std::wstring& f : folders) text += f + kEnd;
  return paths.WriteString(Hive::kLocalMachine, kAdminSettingsKey, kWorkFoldersValue, text);
}

}  // namespace

std::vector<std::wstring> RecordedWorkFolders(const ProductPaths& paths) {
  const std::wstring text = paths.ReadString(Hive::kLocalMachine, kAdminSettingsKey, kWorkFoldersValue, L"");
  std::vector<std::wstring> folders;
  // Only text ended by the mark counts: "A||B|C" gives A and B, dropping the empty entry and the
  // unfinished C.
  for (std::size_t start = 0, end; (end = text.find(kEnd, start)) != std::wstring::npos; start = end + 1) {
    if (end > start) folders.push_back(text.substr(start, end - start));
  }
  return folders;
}

bool RecordWorkFolder(const ProductPaths& paths, const std::wstring& folder) {
  // A name holding the mark would be read back as two folders.
  if (folder.empty() || folder.find(kEnd) != std::wstring::npos) return false;
  std::vector<std::wstring> folders = RecordedWorkFolders(paths);
  for (const std::wstring& f : folders) {
    if (SameFolder(f, folder)) return true;
  }
  folders.push_back(folder);
  return Write(paths, folders);
}

bool ForgetWorkFolder(const ProductPaths& paths, const std::wstring& folder) {
  std::vector<std::wstring> folders = RecordedWorkFolders(paths);
  // Drops every match and keeps the others in order.
  const auto end = std::remove_if(folders.begin(), folders.end(), [&](const std::wstring& f) { return SameFolder(f, folder); });
  if (end == folders.end()) return true;
  folders.erase(end, folders.end());
  return Write(paths, folders);
}

}  // namespace base
