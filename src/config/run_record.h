// The outcome of a run: the exit code the process ends with (exit_code.h)
// and what the installer failure event reports. The install task owns it and
// its steps fill it in; Stop records 103 in it; the entry reads it after the
// front-end has finished and reports it. Start-up's own failure (101) has a
// record of its own.
//
// Threads: the install thread writes it while the task runs; the main thread
// reads it after the task has ended (or, after a 103, while a task left
// behind may still write: the exit code is then already final).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/exit_code.h"

namespace config {

struct RunRecord {
  std::int32_t exit_code = kExitSuccess;
  std::array<std::int32_t, 4> detail_code{};
  std::array<std::string, 3> error_message;
  std::string current_component;
  std::int64_t start_ticks = 0;  // 100-ns ticks
  std::int64_t duration = 0;     // 100-ns ticks, start to failure
};

}  // namespace config
