// The NVIDIA driver profile that makes the product's main program run on
// the discrete adapter with OpenGL threaded optimisation where it helps,
// through the driver-settings interface of "nvapi64.dll". On a machine
// without NVIDIA's driver the library is absent and nothing changes.
#pragma once

#include <string>

namespace env {

// False when any step fails (the library's absence first of all).
bool ApplyNvidiaProfile(const std::wstring& exe_path);

}  // namespace env
