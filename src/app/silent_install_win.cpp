// The silent install: the silent front-end with the install task, and the
// task's steps on this machine (update service, registry, shell, OEM marks,
// the SDK query, the WinHTTP fallback).
#include "app/services_win.h"

#include <windows.h>

#include <utility>

#include "base/text.h"
#include "app/telemetry_win.h"
#include "config/startup.h"
#include "install/install_task.h"
#include "ipc/ipc.h"
#include "net/curl_http.h"
#include "net/winhttp_client_win.h"
#include "platform/drives_win.h"
#include "telemetry/vexlor_client.h"
#include "services/client_update_request.h"
#include "services/endpoints.h"

namespace app {

install::TaskEnv MakeTaskEnv(oem::OemTable* cache) {
  Services& s = Process();
  config::GlobalConfig& c = config::Config();
  install::TaskEnv env;
  env.cache = cache;
  const std::string url = services::ServiceUrl(services::Service::kClientUpdate, services::ApiDebugMode(*s.paths),
                                               services::LoadServiceHosts(*s.paths));
  env.request_update_info = [url, &c = std::as_const(c)] {
    const services::UpdateRequestTransport transport{net::CurlPost, net::WinHttpPost, SleepFor};
    services::UpdateInfoResult result =
        services::RequestClientUpdateInfo(c, url, EnvInfoJson(*Process().paths), transport);
    ReleaseEnvStatusReport();
    return result;
  };
  env.set_pre_registry = [&c] { return config::SetPreRegistry(c, *Process().paths); };
  env.mark_install_unfinished = MarkInstallUnfinished;
  env.set_post_registry = [&c](const std::vector<int>& types) {
    return config::SetPostRegistry(c, *Process().paths, types);
  };
  env.register_product_shell = [&c] { ProductShell().RegisterProductShell(base::Utf8ToWide(c.quillon_main_version)); };
  env.write_auto_start = [&c] { ProductShell().WriteAutoStartSwitches(c.auto_start_market != 0); };
  env.mark_oem_counter = [](const std::string& name) { config::MarkOemCounter(*Process().paths, name); };
  env.query_sdk = [&c] {
    ipc::IpcQuery(ipc::kClientPrxSdk, ipc::kQuerySdkChannel, nlohmann::json{{"channel_id", c.channel_id}}, 5000, ipc::kAutomatic);
  };
  env.throttle_clock = NowTicks;
  env.download.fallback = [](const std::string& url, const base::fs::path& path,
                             std::function<void(double)> progress) {
    return net::WinHttpDownload(url, path, std::move(progress));
  };
  env.download.ca_file = base::PathToUtf8(net::TrustedCaFile());
  env.download.free_bytes = [] { return platform::FreeBytesOnVolumeOf(config::Config().component_dir); };
  env.download.proxy_for = [](const std::string& url) {
    const net::ProxyResolver resolve = net::CurrentProxyResolver();
    return resolve != nullptr ? resolve(url) : std::string();
  };
  return env;
}

void OpenOemCache() {
  Services& s = Process();
  if (s.oem_cache) return;
  const base::fs::path folder = ProductDbFolder();
  if (folder.empty()) return;
  s.oem_cache = std::make_unique<oem::OemTable>(folder, telemetry::VexlorClient::VexlorDeviceId());
}

// The silent front-end with the install task: the whole run. The caller
// keeps the front-end until IPC has stopped.
std::shared_ptr<install::InstallWrapper> RunSilentInstall() {
  config::GlobalConfig& c = config::Config();
  Services& s = Process();
  OpenOemCache();
  auto front = std::make_shared<install::InstallSilent>(c, MakeFrontEndEnv());
  SubscribeToIpc(*front);
  front->SetTask(std::make_unique<install::Install>(c, front, MakeInstallEnv(), MakeTaskEnv(s.oem_cache.get())));
  front->Exec();
  return front;
}

}  // namespace app
