#include "base/remove_tree.h"

namespace base {
namespace {

// Depth of real folders below the start; deeper trees are left in place
// rather than risking the stack on a hostile nesting.
constexpr int kMaxDepth = 256;

bool Remove(const std::filesystem::path& path, const TreeFs& fs, int depth) {
  const TreeEntry e = fs.entry(path);
  if (!e.exists) return true;
  if (e.link) return e.folder ? fs.remove_folder(path) : fs.remove_file(path);
  if (!e.folder) return fs.remove_file(path);
  if (depth >= kMaxDepth) return false;
  bool all = true;
  for (const std::filesystem::path& child : fs.list(path)) all = Remove(child, fs, depth + 1) && all;
  return all && fs.remove_folder(path);
}

}  // namespace

bool RemoveTree(const std::filesystem::path& path, const TreeFs& fs) {
  return Remove(path, fs, 0) && !fs.entry(path).exists;
}

}  // namespace base
