// The VT driver query on this machine: the service manager, the driver's
// device and the debug privilege of the process token.
#pragma once

#include <memory>

#include "env/vt_driver.h"

namespace env {

std::unique_ptr<DriverControl> MakeWindowsDriverControl();

}  // namespace env
