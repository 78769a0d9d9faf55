// The configuration start-up (Init) and the product registry steps of the
// install stage. Everything machine-specific arrives through the context, so
// the whole sequence runs in host tests over a memory registry and a table of
// drives, and under Wine over the real ones.
#pragma once

#include "base/fs.h"
#include <functional>
#include <vector>

#include "base/drive_choice.h"
#include "base/product_paths.h"
#include "config/global_config.h"

namespace config {

struct InitContext {
  base::fs::path executable;  // carries the appended block
  base::ProductPaths* paths = nullptr;
  base::DriveProbe* drives = nullptr;
  std::function<bool()> is_product_installed;
};

// In order: the install configuration, the default directories, the
// command-line overrides, rid from the pseudo-protocol URL, and for a first
// install the ChannelId and InstallSource values. Never fails.
void Init(GlobalConfig& config, const InitContext& context);

// InstallPath and ZentrovaData (HKLM product key), then BrandCode 0 (HKCU
// emulator key). False at the first failure (the install task records 4).
bool SetPreRegistry(const GlobalConfig& config, const base::ProductPaths& paths);

// ClientType (HKLM then HKCU; see the .cpp for the rule), ExperimentId, then
// Version. False only when the Version write failed (the task records 4).
// `component_types` are the `type` members of the release's component list.
bool SetPostRegistry(const GlobalConfig& config, const base::ProductPaths& paths,
                     const std::vector<int>& component_types);

// Sets the bit of `name` ("avr" 1, "prx" 2, "selvo" 4, "kxgame" 8) in
// OemCounter. Only the first call of the process does anything.
void MarkOemCounter(const base::ProductPaths& paths, const std::string& name);

}  // namespace config
