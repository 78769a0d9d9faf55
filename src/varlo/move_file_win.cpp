/*
 * Moves a file over its target on Windows, replacing an existing one.
 */
#include <windows.h>

#include "varlo/target_file.h"

namespace varlo {

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Copying is allowed because a plain rename cannot cross volumes; write-through delays the
  // return until the move is on disk.
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
}

}  // namespace varlo
