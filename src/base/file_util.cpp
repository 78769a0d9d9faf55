#include "base/file_util.h"

#include "base/remove_tree.h"

namespace base {

bool RemoveAllWithRetry(const base::fs::path& path, const std::function<void()>& wait) {
  constexpr int kAttempts = 10;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (RemoveTree(path)) return true;
    if (wait && attempt + 1 < kAttempts) wait();
  }
  return false;
}

}  // namespace base
