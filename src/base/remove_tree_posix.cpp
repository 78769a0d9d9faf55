/*
 * Supplies the file system functions for RemoveTree on POSIX systems, built once on first use.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "base/remove_tree.h"

namespace base {

const TreeFs& SystemTreeFs() {
  static const TreeFs fs = [] {
    TreeFs f;
    f.entry = [](const std::filesystem::path& path) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return TreeEntry{};
      const bool link = S_ISLNK(st.st_mode);
      // lstat describes the link itself, so a link to a folder has folder false and goes to
      // unlink, as rmdir would refuse it.
      return TreeEntry{true, S_ISDIR(st.st_mode), link};
    };
    f.list = [](const std::filesystem::path& path) {
      std::vector<std::filesystem::path> out;
      std::error_code ec;
      // An error ends the listing early with the entries found so far.
      for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path());
      }
      return out;
    };
    f.remove_file = [](const std::filesystem::path& path) { return unlink(path.c_str()) == 0; };
    f.remove_folder = [](const std::filesystem::path& path) { return rmdir(path.c_str()) == 0; };
    return f;
  }();
  return fs;
}

}  // namespace base
