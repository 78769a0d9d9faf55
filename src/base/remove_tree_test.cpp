#include "base/remove_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file system of open handles: nodes with children by name, handles
// that stay on their node whatever happens to the names meanwhile (as an
// open folder's handle does when the folder is renamed), and hooks that
// change the tree in the middle of the walk, as a user racing it would.
class FakeFs {
 public:
  FakeFs() { nodes_.push_back({true, false, {}}); }  // node 0: the drive
  int Folder(const std::string& p) { return Add(p, true, false); }
  int File(const std::string& p) { return Add(p, false, false); }
  int Link(const std::string& p) { return Add(p, false, true); }
  void Stuck(const std::string& p) { stuck_.insert(Find(p)); }
  void Lingering(const std::string& p) { lingering_.insert(Find(p)); }
  bool Has(const std::string& p) const { return Find(p) >= 0; }
  // Moves the entry at `from` to `to` (both full paths; `to`'s folder exists).
  void Rename(const std::string& from, const std::string& to) {
    const int id = Find(from);
    nodes_[Find(Parent(from))].children.erase(Leaf(from));
    nodes_[Find(Parent(to))].children[Leaf(to)] = id;
  }
  // Runs `hook` once, right after the folder `p` has been listed `times` times.
  void AfterListing(const std::string& p, int times, std::function<void()> hook) {
    hooks_[Find(p)] = {times, std::move(hook)};
  }

  base::TreeFs Seam() {
    base::TreeFs s;
    s.open = [this](base::TreeHandle parent, const fs::path& name) {
      const int id = parent == 0 ? Find(name.generic_string()) : Child(handles_.at(parent), name.generic_string());
      if (id < 0) return base::TreeNode{};
      handles_[++last_handle_] = id;
      ++open_;
      return base::TreeNode{base::TreeNode::State::kOpened, last_handle_, nodes_[id].folder, nodes_[id].link};
    };
    s.list = [this](base::TreeHandle folder) {
      const int id = handles_.at(folder);
      entered_.insert(id);
      std::vector<base::fs::path> out;
      for (const auto& [name, child] : nodes_[id].children) out.emplace_back(name);
      auto hook = hooks_.find(id);
      if (hook != hooks_.end() && --hook->second.first == 0) hook->second.second();
      return out;
    };
    s.remove = [this](base::TreeHandle parent, const fs::path& name, const base::TreeNode& node) {
      const int id = handles_.at(node.handle);
      if (stuck_.count(id) || (nodes_[id].folder && !nodes_[id].children.empty())) return false;
      if (!lingering_.count(id)) Unlink(id);
      (void)parent;
      (void)name;
      return true;
    };
    s.close = [this](base::TreeHandle h) {
      handles_.erase(h);
      --open_;
    };
    return s;
  }
  bool Entered(const std::string& p) const { return entered_.count(Find(p)) != 0; }
  int open_ = 0;

 private:
  struct Node {
    bool folder;
    bool link;
    std::map<std::string, int> children;
  };
  static std::string Parent(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
  }
  static std::string Leaf(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }
  int Child(int folder, const std::string& name) const {
    auto it = nodes_[folder].children.find(name);
    return it == nodes_[folder].children.end() ? -1 : it->second;
  }
  int Find(const std::string& p) const {
    if (p.empty()) return 0;
    const int parent = Find(Parent(p));
    return parent < 0 ? -1 : Child(parent, Leaf(p));
  }
  int Add(const std::string& p, bool folder, bool link) {
    nodes_.push_back({folder, link, {}});
    const int id = static_cast<int>(nodes_.size()) - 1;
    nodes_[Find(Parent(p))].children[Leaf(p)] = id;
    return id;
  }
  void Unlink(int id) {
    for (Node& n : nodes_) {
      for (auto it = n.children.begin(); it != n.children.end(); ++it) {
        if (it->second == id) {
          n.children.erase(it);
          return;
        }
      }
    }
  }
  std::vector<Node> nodes_;
  std::map<base::TreeHandle, int> handles_;
  base::TreeHandle last_handle_ = 0;
  std::set<int> stuck_, lingering_, entered_;
  std::map<int, std::pair<int, std::function<void()>>> hooks_;
};

TEST(RemoveTree, LinksAreRemovedAsLinksAndNeverEntered) {
  FakeFs f;
  f.Folder("t");
  f.Folder("t/a");
  f.File("t/a/x.txt");
  f.Link("t/a/to_victim_folder");
  f.Link("t/to_victim_file");
  f.File("t/b.txt");
  f.Folder("victim");
  f.File("victim/keep.txt");
  EXPECT_TRUE(base::RemoveTree("t", f.Seam()));
  EXPECT_FALSE(f.Has("t"));
  EXPECT_TRUE(f.Has("victim/keep.txt"));
  EXPECT_FALSE(f.Entered("victim"));
  EXPECT_EQ(f.open_, 0) << "every handle is closed";
}

TEST(RemoveTree, StartingAtALinkRemovesOnlyTheLink) {
  FakeFs f;
  f.Link("install-resources");
  EXPECT_TRUE(base::RemoveTree("install-resources", f.Seam()));
  EXPECT_FALSE(f.Has("install-resources"));
  EXPECT_TRUE(base::RemoveTree("nothing-there", f.Seam()));
}

// The attack: while the walk is inside t/sub, the user renames sub away and
// puts a link to a victim folder in its place. The walk goes on through the
// handle of the real folder (wherever it now is), and the link that
// appears under a name it lists later is removed as a link, never entered.
TEST(RemoveTree, FoldersSwappedForLinksMidWalkNeverLeadIntoTheVictim) {
  FakeFs f;
  f.Folder("t");
  f.Folder("t/sub");
  for (int i = 0; i < 5; ++i) f.File("t/sub/f" + std::to_string(i));
  f.Folder("t/later");
  f.File("t/later/g");
  f.Folder("victim");
  for (int i = 0; i < 5; ++i) f.File("victim/f" + std::to_string(i));
  f.File("victim/g");
  f.Folder("elsewhere");
  f.AfterListing("t/sub", 1, [&f] {
    f.Rename("t/sub", "elsewhere/sub");
    f.Link("t/sub");
  });
  f.AfterListing("t", 1, [&f] {  // listed, not yet opened: later becomes a link
    f.Rename("t/later", "elsewhere/later");
    f.Link("t/later");
  });
  EXPECT_FALSE(base::RemoveTree("t", f.Seam())) << "the planted link at t/sub was listed after the walk began";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.Has("victim/f" + std::to_string(i)));
  EXPECT_TRUE(f.Has("victim/g"));
  EXPECT_FALSE(f.Entered("victim"));
  EXPECT_FALSE(f.Has("elsewhere/sub/f0")) << "the real folder's files went through its handle";
  EXPECT_FALSE(f.Has("t/later")) << "the link met mid-walk is removed as a link";
  EXPECT_TRUE(f.Has("elsewhere/later/g")) << "and never entered";
  EXPECT_EQ(f.open_, 0);
}

TEST(RemoveTree, StuckAndLingeringEntriesAreNotRemovedWhileTheRestGoes) {
  struct Case {
    const char* name;
    void (FakeFs::*mark)(const std::string&);
  };
  for (const Case& c : {Case{"cannot be removed", &FakeFs::Stuck}, Case{"reports removed but stays", &FakeFs::Lingering}}) {
    SCOPED_TRACE(c.name);
    FakeFs f;
    f.Folder("t");
    f.File("t/a-held.txt");  // listed first
    f.File("t/b-free.txt");
    f.Folder("t/c");
    f.File("t/c/free.txt");
    (f.*c.mark)("t/a-held.txt");
    EXPECT_FALSE(base::RemoveTree("t", f.Seam()));
    EXPECT_TRUE(f.Has("t"));
    EXPECT_FALSE(f.Has("t/b-free.txt"));
    EXPECT_FALSE(f.Has("t/c"));
    EXPECT_EQ(f.open_, 0);
  }
}

TEST(RemoveTree, ATreeDeeperThanTheLimitIsRefusedAtTheLimit) {
  for (const int depth : {base::kMaxTreeDepth - 1, base::kMaxTreeDepth}) {
    SCOPED_TRACE(depth);
    FakeFs f;
    std::string p = "t";
    f.Folder(p);
    for (int i = 0; i < depth; ++i) f.Folder(p += "/d");
    f.File(p + "/leaf");
    const bool removed = base::RemoveTree("t", f.Seam());
    // Folders at depths 0..limit-1 are emptied; one at the limit is not entered.
    EXPECT_EQ(removed, depth < base::kMaxTreeDepth);
    EXPECT_EQ(f.Has(p + "/leaf"), depth >= base::kMaxTreeDepth);
    EXPECT_EQ(f.open_, 0);
  }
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
  fs::create_directory_symlink(root / "victim", root / "top_link");
  EXPECT_TRUE(base::RemoveTree(root / "tree"));
  EXPECT_TRUE(base::RemoveTree(root / "top_link"));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_FALSE(fs::is_symlink(root / "top_link"));
  EXPECT_TRUE(fs::exists(root / "victim" / "keep.txt"));
  fs::remove_all(root);
}
#endif

}  // namespace
