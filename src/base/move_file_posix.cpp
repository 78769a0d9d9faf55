#include <cstdio>

#include "base/move_file.h"

namespace base {

bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace base
