// The telemetry client under load, as the installer runs it: the Windows
// client platform, the reporting facade and the real upload manager sending
// to a collector on loopback.
//   telemetry_burst.exe HOST PORT DB_FOLDER COUNT
// Reports one event and waits for it (the one-time work: device identifier,
// ini files), then COUNT events in a burst on this thread, timing each
// Report; then waits until the event database is empty (every event
// delivered). Prints one JSON line with the figures.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/text.h"
#include "report/vexlor_sink.h"
#include "telemetry/client_platform_win.h"
#include "telemetry/installer_settings.h"
#include "telemetry/vexlor_client.h"

namespace {

int PendingRows(const std::string& db) {
  try {
    SQLite::Database d(db, SQLite::OPEN_READONLY, 2000);
    return d.execAndGet("SELECT COUNT(*) FROM vexlor_events").getInt();
  } catch (const std::exception&) {
    return -1;
  }
}

double PeakMiB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.PeakWorkingSetSize / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: telemetry_burst HOST PORT DB_FOLDER COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[4]);
  telemetry::CollectorAddress collector{argv[1], std::atoi(argv[2])};
  telemetry::VexlorClient::Install(
      std::make_unique<telemetry::VexlorSdk>(telemetry::MakeWindowsClientPlatform(collector)));
  telemetry::VexlorConfig config;
  config.app_key = telemetry::kInstallerAppKey;
  config.db_path = argv[3];
  config.exit_wait_ms = 1000;
  telemetry::VexlorClient::InitSDK(config);
  telemetry::VexlorClient::set_common_params({{"biz_id", "Zentrova"}});
  auto sink = std::make_shared<report::VexlorSink>(
      [](const std::string& code, const report::EventParams& params) { telemetry::VexlorClient::Report(code, params, 0); });
  const std::string db = std::string(argv[3]) + "\\vc_" + telemetry::kInstallerAppKey + "_0e.db";

  // The first event takes the worker path and pays the one-time costs.
  sink->Send("bench_first", {{"n", "0"}});
  while (PendingRows(db) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const report::EventParams params = {{"card_id", "installing_card"}, {"element_id", "close_btn"},
                                      {"page_id", "popup_install"}, {"error_code", "0"}};
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  const auto burst_start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    report::EventParams p = params;
    p["n"] = std::to_string(i + 1);
    const auto t0 = std::chrono::steady_clock::now();
    sink->Send("bench_burst", p);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const auto burst_end = std::chrono::steady_clock::now();
  // Delivered: the database empties (rows go on success only).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int left = PendingRows(db);
  while (left != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = PendingRows(db);
  }
  const auto delivered = std::chrono::steady_clock::now();
  const double peak = PeakMiB();
  sink->Stop();
  telemetry::VexlorClient::UninitSDK();

  std::sort(micros.begin(), micros.end());
  auto pct = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf(
      "{\"count\": %d, \"report_p50_us\": %.1f, \"report_p99_us\": %.1f, \"report_max_us\": %.1f, "
      "\"burst_s\": %.3f, \"delivered_s\": %.3f, \"rows_left\": %d, \"peak_working_set_mib\": %.1f}\n",
      count, pct(0.5), pct(0.99), micros.back(), std::chrono::duration<double>(burst_end - burst_start).count(),
      std::chrono::duration<double>(delivered - burst_start).count(), left, peak);
  std::fflush(stdout);
  ExitProcess(0);
}
