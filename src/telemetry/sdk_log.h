// The telemetry SDK's own debug log, "vexlor_report.log" beside the running
// executable, written only in debug mode. Lines:
//   "YYYY-MM-DD hh:mm:ss:mmm [tid=N][Level][file.cpp:Function@:line] message"
// One writer thread owns the file; after each batch a file past 8 MiB is
// moved to "<name>.bak" (replacing an older one) and a new file begun.
//
// Errors (level 3) also go to the installer's log, so a failure of the
// telemetry path is visible without the debug switch.
//
// Threads: any thread may log. SdkLogConfigure runs once at SDK start (and in
// tests); SdkLogShutdown at exit (later messages are dropped).
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <string>

namespace telemetry {

inline constexpr std::uintmax_t kSdkLogRotateBytes = 0x800000;

// `enabled`: whether messages are written at all; `file`: the log's path.
// Logging is on until configured (the SDK switches it off outside debug mode).
void SdkLogConfigure(bool enabled, const base::fs::path& file);
void SdkLogWrite(int level, const char* source_file, const char* function, int line, const std::string& message);
// Whether messages are written (callers skip building costly ones when not).
bool SdkLogEnabled();
// Writes " End...", closes the file; messages after it are dropped.
void SdkLogShutdown();

}  // namespace telemetry

#define VX_LOG(level, message) ::telemetry::SdkLogWrite((level), __FILE__, __func__, __LINE__, (message))
