// The nuvid identifier: obtained from an outside library of the maker's
// device-identity service ("nuvid.dll"), seeded with the telemetry device
// identifier. The library is not ours: only its call sequence is, and a
// machine without it (every test machine) gets the empty identifier.
//
//   InitNuvid: once until it succeeds: a1(key, 0, "", {"GUID": id}, "", 1),
//              retried once with the flag 0; 0 means initialised.
//   GetNuvid:  the identifier kept for the process, else (initialised)
//              b(key, buffer, 70) == 0 gives it; else "".
//
// Threads: any; one lock serialises initialisation and retrieval.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace env {

inline constexpr const char* kNuvidAppKey = "5HTR8PLC3XDV2QJW";

// The library's two exports, behind a seam (the Windows adapter loads the
// real one; tests give a stand-in).
class NuvidLibrary {
 public:
  virtual ~NuvidLibrary() = default;
  // False when the library or an export is missing.
  virtual bool Load() = 0;
  virtual int A1(const std::string& key, int reserved, const std::string& empty1, const std::string& params_json,
                 const std::string& empty2, int flag) = 0;
  virtual int B(const std::string& key, char* buffer, int size) = 0;
};

class NuvidClient {
 public:
  NuvidClient(std::unique_ptr<NuvidLibrary> library, std::function<std::string()> device_id);
  bool InitNuvid();
  std::string GetNuvid();

 private:
  bool InitLocked();

  std::mutex lock_;
  std::unique_ptr<NuvidLibrary> library_;
  std::function<std::string()> device_id_;
  bool loaded_ = false, load_tried_ = false, initialised_ = false;
  std::string key_;
  std::string nuvid_;
};

}  // namespace env
