/*
 * Exercises RemoveTree first on a fake file system held in a map, then, outside Windows, on real
 * folders and symbolic links. The fake hands out its operations as a TreeFs and records each
 * folder that is listed, so a test can tell both what was removed and where the walk went. Tests
 * build a tree, take the seam, remove, and then look at what is left.
 */
#include "base/remove_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file system of paths: folders, files and links (a link's target is only
// reachable by walking into the link, which the remover must never do).
class FakeFs {
 public:
  void Folder(const std::string& p) { nodes_[p] = {true, false}; }
  void File(const std::string& p) { nodes_[p] = {false, false}; }
  void Link(const std::string& p, bool to_folder) { nodes_[p] = {to_folder, true}; }
  // Marks a path whose removal fails, as for a file held open.
  void Stuck(const std::string& p) { stuck_.insert(p); }
  bool Has(const std::string& p) const { return nodes_.count(p) != 0; }

  // The functions capture this object, so it must outlive the returned TreeFs.
  base::TreeFs Seam() {
    base::TreeFs s;
    s.entry = [this](const fs::path& p) {
      auto it = nodes_.find(p.generic_string());
      return it == nodes_.end() ? base::TreeEntry{} : base::TreeEntry{true, it->second.folder, it->second.link};
    };
    s.list = [this](const fs::path& p) {
      listed_.push_back(p.generic_string());
      std::vector<fs::path> out;
      const std::string prefix = p.generic_string() + "/";
      for (const auto& [path, node] : nodes_) {
        // Keeps direct children only: for "t", "t/a" passes, while "t/a/x.txt" has a further slash
        // after the prefix and is dropped.
        if (path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos) out.emplace_back(path);
      }
      return out;
    };
    s.remove_file = [this](const fs::path& p) { return Erase(p.generic_string(), false); };
    s.remove_folder = [this](const fs::path& p) { return Erase(p.generic_string(), true); };
    return s;
  }
  // Folders passed to list, in order of the walk.
  std::vector<std::string> listed_;

 private:
  struct Node {
    bool folder;
    bool link;
  };
  // Mirrors the strictness of a real system: a missing or stuck entry, or one of the other kind,
  // is refused, and a real folder must be empty. A folder link needs no such check, since it goes
  // without its target.
  bool Erase(const std::string& p, bool folder) {
    auto it = nodes_.find(p);
    if (it == nodes_.end() || stuck_.count(p) || it->second.folder != folder) return false;
    if (folder && !it->second.link) {
      for (const auto& [path, node] : nodes_) {
        if (path.rfind(p + "/", 0) == 0) return false;  // not empty
      }
    }
    nodes_.erase(it);
    return true;
  }
  std::map<std::string, Node> nodes_;
  std::set<std::string> stuck_;
};

TEST(RemoveTree, LinksAreRemovedAsLinksAndNeverEntered) {
  FakeFs f;
  f.Folder("t");
  f.Folder("t/a");
  f.File("t/a/x.txt");
  f.Link("t/a/to_victim_folder", true);
  f.Link("t/to_victim_file", false);
  f.File("t/b.txt");
  // What the links point at lives elsewhere and must survive.
  f.Folder("victim");
  f.File("victim/keep.txt");
  const base::TreeFs seam = f.Seam();
  EXPECT_TRUE(base::RemoveTree("t", seam));
  EXPECT_FALSE(f.Has("t"));
  EXPECT_TRUE(f.Has("victim/keep.txt"));
  // A link that was listed would have been entered, even if nothing behind it was lost.
  for (const std::string& listed : f.listed_) EXPECT_NE(listed, "t/a/to_victim_folder");
}

TEST(RemoveTree, StartingAtALinkRemovesOnlyTheLink) {
  FakeFs f;
  f.Link("install-resources", true);
  const base::TreeFs seam = f.Seam();
  EXPECT_TRUE(base::RemoveTree("install-resources", seam));
  // Even the starting path is tested for being a link before it is listed.
  EXPECT_TRUE(f.listed_.empty());
  EXPECT_FALSE(f.Has("install-resources"));
}

TEST(RemoveTree, MissingIsDoneAndAStuckEntryIsReportedWhileTheRestGoes) {
  FakeFs f;
  EXPECT_TRUE(base::RemoveTree("nothing", f.Seam()));
  f.Folder("t");
  f.File("t/held.txt");
  f.File("t/free.txt");
  f.Stuck("t/held.txt");
  const base::TreeFs seam = f.Seam();
  // The held file makes the result false, so removal of "t" itself is not attempted.
  EXPECT_FALSE(base::RemoveTree("t", seam));
  EXPECT_TRUE(f.Has("t/held.txt"));
  EXPECT_FALSE(f.Has("t/free.txt"));
}

#ifndef _WIN32
// The real file system: a symbolic link to a victim folder inside the tree.
TEST(RemoveTree, SystemFsKeepsALinkedFoldersFiles) {
  const fs::path root = fs::temp_directory_path() /
                        ("zv_tree_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(root / "victim");
  std::ofstream(root / "victim" / "keep.txt") << "precious";
  fs::create_directories(root / "tree" / "sub");
  std::ofstream(root / "tree" / "sub" / "f.txt") << "x";
  fs::create_directory_symlink(root / "victim", root / "tree" / "sub" / "link");
  // A second link outside the tree covers the case where the start itself is a link.
  fs::create_directory_symlink(root / "victim", root / "top_link");
  EXPECT_TRUE(base::RemoveTree(root / "tree"));
  EXPECT_TRUE(base::RemoveTree(root / "top_link"));
  EXPECT_FALSE(fs::exists(root / "tree"));
  // is_symlink looks at the link itself, where exists would follow it to the victim.
  EXPECT_FALSE(fs::is_symlink(root / "top_link"));
  EXPECT_TRUE(fs::exists(root / "victim" / "keep.txt"));
  fs::remove_all(root);
}
#endif

}  // namespace
