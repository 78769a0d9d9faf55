/*
 * Stamps the shared parameters onto events on their way to TelemetryReporter. One process-wide
 * source function, guarded by a mutex, supplies the facts. SendEvent asks it anew for each event,
 * so a changed fact shows in the next one.
 */
#include "report/common_params.h"

#include <memory>
#include <mutex>

namespace report {
namespace {

struct Source {
  std::mutex lock;
  std::function<CommonFacts()> source;
};
Source& TheSource() {
  static auto* s = new Source;  // never destroyed: late threads may still report
  return *s;
}

}  // namespace

void AddCommonParams(const CommonFacts& f, EventParams& params) {
  params["appid"] = f.appid;
  params["apptype"] = std::to_string(static_cast<std::uint32_t>(f.apptype));
  params["channel_id"] = std::to_string(f.channel_id);
  params["build_id"] = std::to_string(f.build_id);
  params["installer_version"] = f.installer_version;
  params["from_source"] = f.from_source;
  params["new_install"] = f.new_install ? "1" : "0";
  params["exp_id"] = f.exp_id;
  params["sdk_product"] = f.sdk_product;
  params["engine_type"] = std::to_string(static_cast<std::uint32_t>(f.engine_type));
  params["brand_code"] = "0";
}

void SetCommonFactsSource(std::function<CommonFacts()> source) {
  std::lock_guard guard(TheSource().lock);
  TheSource().source = std::move(source);
}

void AddCommonParams(EventParams& params) {
  std::function<CommonFacts()> source;
  {
    std::lock_guard guard(TheSource().lock);
    // Copied under the lock and called after its release, so a slow source does not hold up other
    // threads and one that calls SetCommonFactsSource does not deadlock.
    source = TheSource().source;
  }
  if (source) AddCommonParams(source(), params);
}

void SendEvent(const std::string& event_code, EventParams params) {
  AddCommonParams(params);
  TelemetryReporter::Report(event_code, params);
}

}  // namespace report
