// The telemetry client's platform on Windows: private-profile ini files, the
// shell's folders, the ANSI code page, GUIDs, the base cryptographic
// provider's random bytes, the named mutex of the event store, Winsock per
// upload worker, the device identifier, and the build's collector key.
#pragma once

#include "telemetry/installer_settings.h"
#include "telemetry/vexlor_client.h"

namespace telemetry {

ClientPlatform MakeWindowsClientPlatform(const CollectorAddress& collector);

}  // namespace telemetry
