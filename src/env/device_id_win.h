// The machine's device identifiers on Windows: the telemetry identifier
// (RVMacID generator) and the second identifier (zntv_guid generator), each
// computed once per machine and shared by all processes of this executable
// through a shared data section, and the hardware facts they come from.
#pragma once

#include <string>

#include "env/device_id.h"

namespace env {

// The telemetry identifier's 16 bytes (VexlorDeviceId formats them).
DeviceId TelemetryDeviceIdBytes();
// The second identifier as 32 lower-case hexadecimal digits.
std::string ZntvGuid();

// Adapter address, system disk identity and processor brand, as far as the
// machine answers.
HardwareFacts CollectHardwareFacts();

// The two shared blocks' state bytes (0 not computed, 255 computing, 1 ready),
// for tests that check the section really is shared.
int TelemetryBlockState();

}  // namespace env
