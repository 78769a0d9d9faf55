// The installer's events, one function each, so callers name what happened
// and the parameters are spelled in one place.
#pragma once

#include <string>

namespace report {

// "installer_launch_store": "result" "1"/"0", "protocol" the URL used.
void ReportLaunchStore(bool ok, const std::string& protocol);

}  // namespace report
