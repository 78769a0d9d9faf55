// The installer's exit codes: the process exit code and the error_code of the
// failure event. The numbers are what deployment scripts and the SDK read;
// they never change. The README lists them for those callers.
#pragma once

#include <cstdint>

namespace config {

enum ExitCodeValue : std::int32_t {
  kExitSuccess = 0,
  kExitUpdateInfoRequestFailed = 1,  // primary transport; also after a fallback that succeeded
  kExitDownloadFailed = 2,
  kExitSetupFailed = 3,               // detail code 0: the exit code or launch error
  kExitRegistryFailed = 4,
  kExitUpdateInfoInvalid = 6,
  kExitMd5Mismatch = 7,
  kExitUnzipToolWriteFailed = 8,      // detail code 0: the Windows error
  kExitFileMissing = 9,
  kExitAnotherInstallerRunning = 101,
  kExitCancelled = 102,
  kExitStopTimedOut = 103,
  kExitRequestBodyFailed = 104,
  // Ours: a run that failed where no step recorded a code (an archive that
  // could not be unpacked, a reinstall that could not restore its library,
  // a window that could not be built from its skin).
  kExitFailedWithoutCode = 105,
};

// What a code means, in a few words, for log lines beside the code.
constexpr const char* ExitCodeMeaning(std::int32_t code) {
  switch (code) {
    case kExitSuccess: return "success";
    case kExitUpdateInfoRequestFailed: return "the release could not be asked for";
    case kExitDownloadFailed: return "a download failed";
    case kExitSetupFailed: return "a component's setup program failed";
    case kExitRegistryFailed: return "the registry could not be written";
    case kExitUpdateInfoInvalid: return "the release answer was unusable";
    case kExitMd5Mismatch: return "a downloaded archive's MD5 does not match the release";
    case kExitUnzipToolWriteFailed: return "the unpacking library could not be written";
    case kExitFileMissing: return "a file the install needs is missing";
    case kExitAnotherInstallerRunning: return "another installer runs";
    case kExitCancelled: return "cancelled";
    case kExitStopTimedOut: return "stopped before the task ended";
    case kExitRequestBodyFailed: return "the release request could not be written";
    case kExitFailedWithoutCode: return "failed";
    default: return "unknown code";
  }
}

}  // namespace config
