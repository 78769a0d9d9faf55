// Deleting a folder tree without ever following a link.
//
// The elevated installer deletes trees in places a standard user can change
// (%TEMP%, a chosen download folder). A link planted there (a junction, a
// symbolic link, a mount point) would otherwise be walked into and its
// target's files deleted with administrator rights. Here an entry that is a
// link is removed as a link, never descended into.
//
// The file system is reached through `TreeFs` so that the walk runs against
// a fake in tests; `SystemTreeFs()` is this platform's (Win32 attributes on
// Windows, where the standard library's walk does not know reparse points;
// lstat-based elsewhere). Thread-safe: no state of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace base {

struct TreeEntry {
  bool exists = false;
  bool folder = false;  // a folder, or a link that presents itself as one
  bool link = false;    // a reparse point or symbolic link: never entered
};

struct TreeFs {
  // What `path` itself is (a link is described, not its target).
  std::function<TreeEntry(const std::filesystem::path&)> entry;
  // The entries of a real folder (not "." and ".."), full paths.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> list;
  // Removes a file, or a link to a file (the link alone).
  std::function<bool(const std::filesystem::path&)> remove_file;
  // Removes an empty folder, or a link to a folder (the link alone).
  std::function<bool(const std::filesystem::path&)> remove_folder;
};

const TreeFs& SystemTreeFs();

// Removes `path` and, when it is a real folder, everything below it, links
// removed as links. True when nothing is left at `path` (also when nothing
// was there). Entries that cannot be removed are left and the walk goes on.
bool RemoveTree(const std::filesystem::path& path, const TreeFs& fs = SystemTreeFs());

}  // namespace base
