#include <windows.h>

#include "base/remove_tree.h"

namespace base {
namespace {

// Attributes of the entry itself: GetFileAttributesW does not follow a
// reparse point, so a junction or symbolic link shows
// FILE_ATTRIBUTE_REPARSE_POINT (with FILE_ATTRIBUTE_DIRECTORY for a folder
// link; Wine presents a Unix symbolic link the same way).
TreeEntry Describe(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  return {true, (a & FILE_ATTRIBUTE_DIRECTORY) != 0, (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

std::vector<std::filesystem::path> List(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (folder / L"*").wstring();
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") out.push_back(folder / name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return out;
}

bool RemoveFile(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  // A read-only file refuses deletion; its flag is cleared only on a real
  // file (setting attributes through a link would reach the target).
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) || !(a & FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  return SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY) && DeleteFileW(path.c_str());
}

bool RemoveFolder(const std::filesystem::path& path) {
  // RemoveDirectoryW removes a junction or folder link itself, not its
  // target's contents; DeleteFileW is the other way a link can go.
  if (RemoveDirectoryW(path.c_str())) return true;
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && DeleteFileW(path.c_str());
}

}  // namespace

const TreeFs& SystemTreeFs() {
  static const TreeFs fs{Describe, List, RemoveFile, RemoveFolder};
  return fs;
}

}  // namespace base
