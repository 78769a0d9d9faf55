// The common parameters every installer event carries (appid, channel,
// build, installer version, install source, new-install flag, experiment,
// SDK product, engine type, brand code). The facts come from a source the
// composition root installs at start-up (the configuration record and the
// installed-product test); without one, events carry none (host tests).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "report/telemetry_reporter.h"

namespace report {

struct CommonFacts {
  std::string appid;
  std::int32_t apptype = 0;
  std::uint64_t channel_id = 0;
  std::uint64_t build_id = 0;
  std::string installer_version;
  std::string from_source;
  bool new_install = true;
  std::string exp_id;
  std::string sdk_product;
  std::int32_t engine_type = 0;
};

// The keys in their order; "brand_code" is always "0".
void AddCommonParams(const CommonFacts& facts, EventParams& params);

// Installed once at start-up; read on every event (any thread).
void SetCommonFactsSource(std::function<CommonFacts()> source);
// The installed source's facts added to `params` (nothing without a source).
void AddCommonParams(EventParams& params);

// An event of the installer's catalogue: the common parameters added last
// (they override an event key of the same name), then reported.
void SendEvent(const std::string& event_code, EventParams params);

}  // namespace report
