#include <windows.h>

#include <string>
#include <vector>

#include "base/final_path_win.h"
#include "base/relative_open_win.h"
#include "base/remove_tree.h"
#include "base/scoped_handle_win.h"

namespace base {
namespace {

constexpr ACCESS_MASK kReadAccess = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
constexpr ACCESS_MASK kAccess = kReadAccess | DELETE | FILE_WRITE_ATTRIBUTES;
constexpr ULONG kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(TreeHandle h) { return reinterpret_cast<HANDLE>(h); }

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The handle must be the entry its name says. Windows opens a link itself
// (FILE_OPEN_REPARSE_POINT), whose final path is its own name; Wine 8
// follows links whatever the flag says, and a handle it opened through a
// link has the target's final path: such an entry is left alone, since
// whatever is done through the handle would reach the target.
//
// An entry this process may not delete is still opened to be described and
// listed (a walk that only reads, as the diagnosis collector's); its removal
// then fails.
TreeNode Open(TreeHandle parent, const base::fs::path& name) {
  ScopedHandle h;
  bool where = false;
  if (parent == 0) {
    for (const ACCESS_MASK access : {kAccess, kReadAccess}) {
      h.reset(CreateFileW(name.c_str(), access, kShare, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (h || GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (!h) {
      const DWORD error = GetLastError();
      const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      return {missing ? TreeNode::State::kMissing : TreeNode::State::kRefused};
    }
    where = IsWhereNamed(h.get(), name.wstring());
  } else {
    LONG status = 0;
    for (const ACCESS_MASK access : {kAccess, kReadAccess}) {
      h.reset(OpenInsideFolder(AsHandle(parent), name.wstring(), access, kShare, status));
      if (h || status != kStatusAccessDenied) break;
    }
    if (!h) {
      const bool missing = status == kStatusNameNotFound || status == kStatusPathNotFound;
      return {missing ? TreeNode::State::kMissing : TreeNode::State::kRefused};
    }
    const std::wstring folder = FinalPathOf(AsHandle(parent));
    where = !folder.empty() && SameText(FinalPathOf(h.get()), folder + L"\\" + name.wstring());
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!where || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return {TreeNode::State::kRefused};
  }
  const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {TreeNode::State::kOpened, reinterpret_cast<TreeHandle>(h.release()), folder, link};
}

// The folder's entries, read from its handle.
std::vector<base::fs::path> List(TreeHandle folder) {
  std::vector<base::fs::path> out;
  std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(AsHandle(folder), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    kind = FileIdBothDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") out.emplace_back(name);
      if (e->NextEntryOffset == 0) break;
      offset += e->NextEntryOffset;
    }
  }
  return out;
}

bool MarkDeleted(HANDLE h) {
  FILE_DISPOSITION_INFO gone{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != FALSE;
}

// Deletion through the entry's own handle (a link's handle is the link's);
// it happens when the handle closes. A read-only entry refuses it until its
// flag is cleared, through the same handle.
bool Remove(TreeHandle, const base::fs::path&, const TreeNode& node) {
  HANDLE h = AsHandle(node.handle);
  if (MarkDeleted(h)) return true;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) && MarkDeleted(h);
}

void Close(TreeHandle handle) {
  if (handle != 0) CloseHandle(AsHandle(handle));
}

}  // namespace

const TreeFs& SystemTreeFs() {
  static const TreeFs fs{Open, List, Remove, Close};
  return fs;
}

}  // namespace base
