// The process-wide graphics detector on this machine: created on first use
// with the product paths given then, and never destroyed (a detached probe
// may still use it while the process ends); StopGraphicDetection ends its
// delayed adapter task at shut-down.
#pragma once

#include "base/product_paths.h"
#include "env/graphic_info.h"

namespace env {

GraphicInfoDetector& GraphicDetector(const base::ProductPaths& paths);
// The Windows programs, files and clock the detector works with.
GraphicPlatform GraphicDetectorPlatform(const base::ProductPaths& paths);
void StopGraphicDetection();

// A dxdiag report as UTF-8: UTF-16 with its byte-order mark, otherwise the
// system's ANSI code page.
std::optional<std::string> ReadDxdiagReport(const std::wstring& path);

}  // namespace env
