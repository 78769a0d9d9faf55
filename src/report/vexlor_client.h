// The telemetry client's device identifier: 32 lower-case hexadecimal
// characters naming this machine, sent as "guid" and in every request id.
//
// The identifier generators (hardware hashes, shared sections, profile file)
// are not part of this build yet. Until they are, VexlorDeviceId returns the
// fixed placeholder kPlaceholderDeviceId, which has the real identifier's form;
// the device-identifier work replaces the body, not the callers.
#pragma once

#include <string>

namespace report {

class VexlorClient {
 public:
  static constexpr const char* kPlaceholderDeviceId = "00000000000000000000000000000000";
  static std::string VexlorDeviceId() { return kPlaceholderDeviceId; }
};

}  // namespace report
