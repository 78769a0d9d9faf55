// The process's remote-configuration fetchers (feedback group, app details)
// on this machine: signed libcurl POSTs to the configured service host, the
// environment record, and Configs.db in the product's application-data
// folder for the stored app details. Created on first use; thread-safe.
#pragma once

#include "services/fetchers.h"

namespace app {

services::Fetchers& ProcessFetchers();

}  // namespace app
