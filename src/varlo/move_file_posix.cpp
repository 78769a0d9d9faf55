/*
 * Moves a file by renaming it, which replaces an existing target atomically but fails across file
 * systems.
 */
#include <cstdio>

#include "varlo/target_file.h"

namespace varlo {

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace varlo
