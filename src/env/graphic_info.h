// The machine's graphics adapter as the product's engine sees it: the OpenGL
// vendor, renderer and version the product's main program measures (started
// with "--check-opengl-process", it writes them to the registry and exits
// with 1000), the vendor class, and the driver facts of the matching and of
// a second adapter from the DirectX diagnostic report. Everything is kept in
// the registry under the Env key's "GraphicInfo" subkeys; the measurement is
// repeated at most every 15 days (the time of the last one is in HKCU).
//
// This file is platform-neutral: programs, files, clock and threads come
// through GraphicPlatform (graphic_info_win.cpp gives the real ones).
//
// Threads: Detect may run on several threads at once, each doing the whole
// sequence; value fields and `done` are guarded by one lock, readers get a
// copy. The adapter work runs on at most one background thread per process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/product_paths.h"

namespace env {

// One display adapter of the diagnostic report.
struct DxdiagCard {
  std::string name, manufacturer, driver_version, driver_date;
  bool operator==(const DxdiagCard&) const = default;
};

// The adapters of a dxdiag text report (UTF-8), in report order: the
// "Display Devices" section's cards, each closed by its "Driver Date/Size:"
// line. Values keep the blank after the colon; a field a card lacks keeps
// the previous card's.
std::vector<DxdiagCard> ParseDxdiagReport(const std::string& report);

// "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN" from the
// OpenGL vendor and renderer (case-sensitive but for "microsoft").
std::string ClassifyGpuVendor(const std::string& vendor, const std::string& renderer);

// A copy of the detector's values.
struct GraphicInfo {
  bool done = false;
  std::int32_t opengl_major_version = 0, opengl_minor_version = 0;
  std::string opengl_vendor, opengl_renderer, opengl_version, vendor;
  std::string driver_version, driver_date;
  std::string second_vendor, second_renderer, second_driver_version, second_driver_date;
  std::int32_t card_count = 1;
  bool info_complete = false;
};

struct GraphicPlatform {
  const base::ProductPaths* paths = nullptr;
  std::wstring executable_name;  // e.g. "ZentrovaInstaller.exe"
  std::function<bool(const std::wstring& path)> exists;
  std::function<std::int64_t()> now_ms;  // wall clock, ms since 1970
  // Starts the program with a restricted token, waits at most 5 s; returns
  // 0 or a system error and leaves the exit code.
  std::function<std::uint32_t(const std::wstring& exe, const std::wstring& options, std::uint32_t* exit_code)>
      run_without_admin;
  // Starts the program normally and waits at most 5 s: its exit code or an error.
  std::function<std::uint32_t(const std::wstring& exe, const std::wstring& options)> run_briefly;
  // Starts and (with `wait`) waits for a program: its exit code or an error.
  std::function<std::uint32_t(const std::wstring& file, const std::wstring& parameters, bool wait,
                              const std::wstring& working_folder, bool hidden)>
      run_process;
  // The NVIDIA driver profile for the program; false when the driver lacks it.
  std::function<bool(const std::wstring& exe)> apply_nvidia_profile;
  // Windows' per-application GPU preference for the program.
  std::function<void(const std::wstring& exe)> prefer_high_performance_gpu;
  // A text report as UTF-8; nullopt when it cannot be read.
  std::function<std::optional<std::string>(const std::wstring& path)> read_report;
  // The wait before the delayed adapter task runs dxdiag.
  std::chrono::seconds adapter_delay{60};
};

class GraphicInfoDetector {
 public:
  // Construction loads what the registry holds (OpenGL facts, then adapters).
  explicit GraphicInfoDetector(GraphicPlatform platform);
  // Sets the stop flag and waits for the delayed adapter task (it notices
  // within a second).
  ~GraphicInfoDetector();
  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;

  GraphicInfo Info() const;

  void Detect();
  // Without the main program returns at once; otherwise Detect and wait for done.
  void WaitForDetection();
  void DelayGetSecondGraphicCardInfo();
  // The demo checker's exit code, stored as "OpenglDemoResult" (0 when the
  // stored result is 0 or the checker is missing).
  std::int64_t RunOpenglDemoCheck();

  // The steps, public for tests.
  std::wstring MainProgramPath() const;
  std::uint32_t FetchOpenglInfo();
  bool LoadOpenglInfo();
  void LoadDxdiagInfo();
  void SaveDxdiagInfo();
  bool HasStoredCardCount() const;
  std::wstring DxdiagReportPath() const;
  std::vector<DxdiagCard> RunDxdiag();
  void MatchDxdiagCards(const std::vector<DxdiagCard>& cards);
  void StopDelayedTask();

  static constexpr std::int64_t kMeasureIntervalMs = 1'296'000'000;  // 15 days

 private:
  bool IsStoreProcess() const;
  std::wstring ReadText(const wchar_t* key_name, const wchar_t* value) const;
  std::uint64_t ReadNumber(const wchar_t* key_name, const wchar_t* value) const;
  void WriteText(const wchar_t* key_name, const wchar_t* value, const std::string& text) const;
  void WriteNumber(const wchar_t* key_name, const wchar_t* value, std::uint64_t number) const;
  bool ClaimAdapterWork();
  void RunAdapterWork();

  GraphicPlatform platform_;
  mutable std::mutex lock_;
  std::condition_variable done_signal_;
  GraphicInfo info_;  // guarded by lock_
  std::once_flag match_once_;
  std::mutex adapter_lock_;  // guards adapter_claimed_, delayed_task_
  bool adapter_claimed_ = false;
  std::thread delayed_task_;
  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stop_requested_ = false;  // guarded by stop_lock_
};

}  // namespace env
