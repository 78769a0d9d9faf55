#include "app/telemetry_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/product_state.h"
#include "app/services_win.h"
#include "base/log.h"
#include "base/text.h"
#include "env/env_sources_win.h"
#include "env/graphic_info_win.h"
#include "report/common_params.h"
#include "report/vexlor_sink.h"
#include "telemetry/client_platform_win.h"
#include "telemetry/installer_settings.h"
#include "telemetry/sdk_log.h"
#include "telemetry/vexlor_client.h"

namespace app {
namespace {

std::shared_ptr<report::VexlorSink>& Sink() {
  static auto* sink = new std::shared_ptr<report::VexlorSink>;
  return *sink;
}

env::EnvReport& Environment(const base::ProductPaths& paths) {
  return env::InstallerEnvReport(paths, [] { return telemetry::VexlorClient::VexlorDeviceId(); });
}

telemetry::StringMap BuildCommonParams(const base::ProductPaths& paths) {
  telemetry::StringMap params;
  for (auto& [key, value] : Environment(paths).BuildCommonParams()) params[key] = std::move(value);
  return params;
}

}  // namespace

void StartTelemetry(const base::ProductPaths& paths, const config::GlobalConfig& c, bool data_root_protected) {
  const telemetry::CollectorAddress collector = telemetry::LoadCollectorAddress(paths);
  telemetry::VexlorClient::Install(
      std::make_unique<telemetry::VexlorSdk>(telemetry::MakeWindowsClientPlatform(collector)));
  telemetry::VexlorConfig config = telemetry::InstallerVexlorConfig(paths, base::WideToUtf8(c.data_dir));
  if (!data_root_protected) {
    config.use_storage = false;
    ZV_LOG_ERROR("telemetry: the data root is not protected, events are sent without being stored");
  }
  ZV_LOG("telemetry: collector {}:{}, database folder {}, debug {}", collector.host, collector.port, config.db_path,
         config.debug);

  // TelemetryReporter::Init: the client, its parameters, then the facade.
  telemetry::VexlorClient::InitSDK(config);
  telemetry::VexlorClient::set_common_params(BuildCommonParams(paths));
  telemetry::VexlorClient::set_common_param_getters(Environment(paths).BuildParamGetters());
  // Each event also leaves its line in the installer's log ("report event:
  // <code> <json>"): what was sent can be read beside what happened.
  Sink() = std::make_shared<report::VexlorSink>([](const std::string& code, const report::EventParams& params) {
    report::LogLineSink().Send(code, params);
    telemetry::VexlorClient::Report(code, params, 0);
  });
  report::SetEventSink(Sink());

  report::SetCommonFactsSource([&c] {
    report::CommonFacts f;
    f.appid = c.app_id;
    f.apptype = c.app_type;
    f.channel_id = c.channel_id;
    f.build_id = c.build_id;
    f.installer_version = c.version;
    f.from_source = c.from_source;
    f.new_install = !IsProductInstalled();
    f.exp_id = c.exp_id.Get();
    f.sdk_product = c.sdk_product;
    f.engine_type = c.engine_type;
    return f;
  });
  // The Hyper-V and VT states for later runs' reports, then the graphics
  // facts; off the start-up path.
  std::thread([&paths] { Environment(paths).RunVirtualizationProbe(); }).detach();
}

nlohmann::ordered_json EnvInfoJson(const base::ProductPaths& paths) {
  const ULONGLONG start = GetTickCount64();
  nlohmann::ordered_json info = env::ToJson(Environment(paths).BuildEnvInfo());
  ZV_LOG("env_info built in {} ms", GetTickCount64() - start);
  return info;
}

// The environment-status report's thread starts with the run but collects
// its facts (a WMI query, which loads a good part of COM) only once the
// start-up's own work has had the processor: after the first service
// request, after kEnvStatusDelay, or at shut-down, whichever comes first.
// Shut-down waits for the event, so a short run still sends it.
namespace {
constexpr auto kEnvStatusDelay = std::chrono::seconds(3);
struct EnvStatusGate {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;  // guarded by lock
  bool started = false;
  bool sent = false;
};
EnvStatusGate& Gate() {
  static auto* gate = new EnvStatusGate;
  return *gate;
}
}  // namespace

void StartEnvStatusReport(const base::ProductPaths& paths) {
  {
    std::lock_guard guard(Gate().lock);
    Gate().started = true;
  }
  std::thread([&paths] {
    EnvStatusGate& gate = Gate();
    {
      std::unique_lock guard(gate.lock);
      gate.changed.wait_for(guard, kEnvStatusDelay, [&gate] { return gate.released; });
    }
    report::EventParams params;
    for (auto& [key, value] : Environment(paths).EnvStatusParams("ZentrovaInstaller.exe")) params[key] = value;
    report::TelemetryReporter::Report("env_status", params);
    {
      std::lock_guard guard(gate.lock);
      gate.sent = true;
    }
    gate.changed.notify_all();
  }).detach();
}

void ReleaseEnvStatusReport() {
  {
    std::lock_guard guard(Gate().lock);
    Gate().released = true;
  }
  Gate().changed.notify_all();
}

void StopTelemetry() {
  ReleaseEnvStatusReport();
  {
    EnvStatusGate& gate = Gate();
    std::unique_lock guard(gate.lock);
    if (gate.started) gate.changed.wait_for(guard, std::chrono::seconds(10), [&gate] { return gate.sent; });
  }
  env::StopGraphicDetection();
  if (Sink()) Sink()->Stop();
  telemetry::VexlorClient::UninitSDK();
  telemetry::SdkLogShutdown();
}

void StoreDeviceIdentifier(const base::ProductPaths& paths) {
  const std::wstring svid = base::Utf8ToWide(telemetry::VexlorClient::VexlorDeviceId());
  paths.WriteString(base::Hive::kLocalMachine, base::ProductPaths::EnvKey(), L"svid", svid);
  paths.WriteString(base::Hive::kCurrentUser, base::ProductPaths::EnvKey(), L"svid", svid);
  ZV_LOG("svid: {}", base::WideToUtf8(svid));
}

}  // namespace app
