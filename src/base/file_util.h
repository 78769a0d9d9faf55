// File-system helpers shared by start-up and clean-up code.
#pragma once

#include <filesystem>
#include <functional>

namespace base {

// Removes `path` and everything below it. When the removal fails because a
// folder is not empty (a file was still being released, or appeared meanwhile),
// the folder's entries are removed one by one and the removal is tried again,
// up to 10 attempts in all, while it keeps failing with "directory not empty"
// or "access denied". `wait`, when given, runs between two attempts (a
// program that just ended may still hold its files for a moment). True when
// nothing is left at `path`.
bool RemoveAllWithRetry(const std::filesystem::path& path, const std::function<void()>& wait = {});

}  // namespace base
