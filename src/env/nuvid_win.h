// The nuvid identifier on Windows: "nuvid.dll" from the running executable's
// folder, loaded only when that folder is one that only administrators can
// change. The installer runs elevated and often from a Downloads folder,
// where anyone could drop a library of that name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "env/nuvid.h"

namespace env {

// The process's nuvid identifier ("" while unavailable); `device_id` gives
// the telemetry device identifier that seeds it (read on the first call).
std::string GetNuvid(const std::function<std::string()>& device_id);

// The library in `folder`, behind the client's seam.
std::unique_ptr<NuvidLibrary> MakeNuvidLibrary(const std::wstring& folder);

// True when neither the folder's owner nor its access list lets anyone but
// administrators and SYSTEM add, change or delete files in it.
bool FolderIsAdminsOnly(const std::wstring& folder);

}  // namespace env
