#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/remove_tree.h"

namespace base {
namespace {

// A handle is its descriptor plus one, so that descriptor 0 (a process
// started without standard input) is not taken for "none".
int Fd(TreeHandle handle) { return handle == 0 ? AT_FDCWD : static_cast<int>(handle - 1); }

// Descriptors relative to their parent's (openat with O_NOFOLLOW): a link
// at a name is never followed; a folder is opened as O_DIRECTORY only after
// fstatat without following said it is one.
TreeNode Open(TreeHandle parent, const base::fs::path& name) {
  const int at = Fd(parent);
  struct stat st {};
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno == ENOENT ? TreeNode::State::kMissing : TreeNode::State::kRefused};
  }
  if (S_ISLNK(st.st_mode)) return {TreeNode::State::kOpened, 0, false, true};
  if (!S_ISDIR(st.st_mode)) return {TreeNode::State::kOpened, 0, false, false};
  const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? TreeNode::State::kMissing : TreeNode::State::kRefused};
  return {TreeNode::State::kOpened, fd + 1, true, false};
}

std::vector<base::fs::path> List(TreeHandle folder) {
  std::vector<base::fs::path> out;
  const int fd = dup(Fd(folder));
  if (fd < 0) return out;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  rewinddir(dir);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  closedir(dir);
  return out;
}

bool Remove(TreeHandle parent, const base::fs::path& name, const TreeNode& node) {
  const int at = Fd(parent);
  return unlinkat(at, name.c_str(), node.folder && !node.link ? AT_REMOVEDIR : 0) == 0;
}

void Close(TreeHandle handle) {
  if (handle != 0) ::close(Fd(handle));
}

}  // namespace

const TreeFs& SystemTreeFs() {
  static const TreeFs fs{Open, List, Remove, Close};
  return fs;
}

}  // namespace base
