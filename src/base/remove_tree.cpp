#include "base/remove_tree.h"

namespace base {
namespace {

bool RemoveOpened(TreeHandle parent, const base::fs::path& name, const TreeNode& node, const TreeFs& fs,
                  int depth);

// The children of the open folder `folder`, each opened relative to it.
bool RemoveChildren(TreeHandle folder, const TreeFs& fs, int depth) {
  bool all = true;
  for (const base::fs::path& name : fs.list(folder)) {
    const TreeNode child = fs.open(folder, name);
    if (child.state == TreeNode::State::kMissing) continue;  // gone meanwhile
    if (child.state == TreeNode::State::kRefused) {
      all = false;
      continue;
    }
    all = RemoveOpened(folder, name, child, fs, depth + 1) && all;
    fs.close(child.handle);
  }
  // A child that is only marked for deletion is still there: the folder is
  // not empty, whatever each removal said.
  return all && fs.list(folder).empty();
}

bool RemoveOpened(TreeHandle parent, const base::fs::path& name, const TreeNode& node, const TreeFs& fs,
                  int depth) {
  if (node.folder && !node.link) {
    if (depth >= kMaxTreeDepth) return false;
    if (!RemoveChildren(node.handle, fs, depth)) return false;
  }
  return fs.remove(parent, name, node);
}

}  // namespace

bool RemoveTree(const base::fs::path& path, const TreeFs& fs) {
  const TreeNode root = fs.open(0, path);
  if (root.state == TreeNode::State::kMissing) return true;
  if (root.state == TreeNode::State::kRefused) return false;
  const bool removed = RemoveOpened(0, path, root, fs, 0);
  fs.close(root.handle);
  const TreeNode after = fs.open(0, path);
  if (after.state == TreeNode::State::kOpened) fs.close(after.handle);
  return removed && after.state == TreeNode::State::kMissing;
}

}  // namespace base
