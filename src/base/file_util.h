// File-system helpers shared by start-up and clean-up code.
#pragma once

#include <filesystem>

namespace base {

// Removes `path` and everything below it. When the removal fails because a
// folder is not empty (a file was still being released, or appeared meanwhile),
// the folder's entries are removed one by one and the removal is tried again,
// up to 10 attempts in all, while it keeps failing with "directory not empty"
// or "access denied". True when nothing is left at `path`.
bool RemoveAllWithRetry(const std::filesystem::path& path);

}  // namespace base
