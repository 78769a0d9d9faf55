// Deleting a folder tree without ever following a link, and without ever
// looking a path up twice.
//
// The elevated installer deletes trees in places a standard user can change
// (%TEMP%, a chosen download folder). Whoever can change a folder on the way
// can swap a subfolder for a link between two look-ups of the same path, so
// the walk never rebuilds a path: the root is opened once, each child is
// opened relative to its parent's open handle, what it is is read from the
// child's own handle, and it is deleted through that handle (POSIX: by name
// relative to the parent's descriptor). An entry that is a link is removed
// as a link, never entered; an entry that is not what its name says (a
// platform that followed a link while opening it) is left alone.
//
// The file system is reached through `TreeFs`, a seam of open handles, so
// that the walk runs against a fake in tests; `SystemTreeFs()` is this
// platform's. Thread-safe: no state of its own.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <vector>

namespace base {

// An open file or folder of a `TreeFs`; 0 is none.
using TreeHandle = std::intptr_t;

struct TreeNode {
  enum class State {
    kMissing,  // nothing by that name
    kOpened,   // `handle` is open: close it
    kRefused,  // there, but not opened: no access, or not what its name says
  };
  State state = State::kMissing;
  TreeHandle handle = 0;
  bool folder = false;  // a real folder, to be emptied first
  bool link = false;    // a link (to a file or a folder): removed itself
};

struct TreeFs {
  // Opens `name` inside the open folder `parent` without following a link at
  // the name; with `parent` 0, `name` is the full path of the root.
  std::function<TreeNode(TreeHandle parent, const base::fs::path& name)> open;
  // The names inside an open folder (not "." and "..").
  std::function<std::vector<base::fs::path>(TreeHandle folder)> list;
  // Removes the opened `node`, `name` inside `parent` (0 for the root): a
  // link alone, a folder once it is empty. True when the system said done.
  std::function<bool(TreeHandle parent, const base::fs::path& name, const TreeNode& node)> remove;
  std::function<void(TreeHandle)> close;
};

const TreeFs& SystemTreeFs();

// Depth of real folders below the start at which a walk stops: a deeper
// nesting (hostile or not) is left in place rather than risking the stack.
inline constexpr int kMaxTreeDepth = 256;

// Removes `path` and, when it is a real folder, everything below it, links
// removed as links. True when nothing is left at `path` (also when nothing
// was there). Entries that cannot be removed are left and the walk goes on;
// an entry the system reported removed but that is still listed afterwards
// (a file another program holds open is only marked for deletion) counts as
// not removed.
bool RemoveTree(const base::fs::path& path, const TreeFs& fs = SystemTreeFs());

}  // namespace base
