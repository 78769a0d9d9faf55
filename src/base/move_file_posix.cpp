#include <cstdio>

#include "base/move_file.h"

namespace base {

bool MoveFileReplacing(const base::fs::path& from, const base::fs::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace base
