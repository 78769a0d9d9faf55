// The telemetry SDK's shared records: its configuration, an event request
// and the uploader interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "telemetry/tag_codec.h"

namespace telemetry {

struct VexlorConfig {
  std::string app_key;       // 16 characters; also names the ini files and the database
  std::int32_t transport_type = 1;  // 1: TcpUploader; anything else: HttpUploader
  bool debug = false;
  std::string db_path;       // UTF-8 folder of the event database
  bool use_storage = true;
  std::int32_t exit_wait_ms = 1000;
};

// Sends one packed event and collects the answer. Runs on an upload worker.
class VexlorUploader {
 public:
  virtual ~VexlorUploader() = default;
  // `stopping`: the manager is shutting down, so time limits are short.
  virtual bool Upload(const std::string& host, int port, const std::string& content, std::string& response,
                      bool stopping) = 0;
};

// One event on its way: owned through shared references (the manager's lists,
// a worker, the callback queue). Fields other than report_count and content
// are fixed once the request is queued; those two are changed only by the
// worker running it or by the manager's callback that follows, never both at
// once.
struct VexlorRequest {
  std::int64_t row_id = 0;
  std::int64_t event_time = 0;  // ms since 1970 (UTC)
  std::uint32_t report_count = 0;
  std::int32_t priority = 0;
  std::string event_code;
  std::string content;  // the packed frame; empty: invalid
  StringMap params;
  std::shared_ptr<VexlorUploader> uploader;
};
using RequestPtr = std::shared_ptr<VexlorRequest>;

}  // namespace telemetry
