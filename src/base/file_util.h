// File-system helpers shared by start-up and clean-up code.
#pragma once

#include "base/fs.h"
#include <functional>

namespace base {

// Removes `path` and everything below it without following links (see
// remove_tree.h). A tree that does not go at once (a file was still being
// released, or appeared meanwhile) is walked again, up to 10 attempts in all;
// `wait`, when given, runs between two attempts (a program that just ended
// may still hold its files for a moment). True when nothing is left at `path`.
bool RemoveAllWithRetry(const base::fs::path& path, const std::function<void()>& wait = {});

}  // namespace base
