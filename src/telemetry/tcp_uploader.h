// The uploaders: TcpUploader sends one framed event per connection and reads
// the answer until the collector closes; HttpUploader is the other transport
// kind, which this client does not speak (its upload always fails).
#pragma once

#include <chrono>

#include "telemetry/vexlor_types.h"

namespace telemetry {

class TcpUploader : public VexlorUploader {
 public:
  // Time limits: 3 s to connect and 3000 ms per receive; while the manager
  // stops, 0.5 s and 500 ms. The whole exchange (connect, send, answer) ends
  // within `overall`, so a collector that trickles its answer cannot hold a
  // worker.
  explicit TcpUploader(std::chrono::milliseconds overall = std::chrono::seconds(10)) : overall_(overall) {}
  bool Upload(const std::string& host, int port, const std::string& content, std::string& response,
              bool stopping) override;

 private:
  std::chrono::milliseconds overall_;
};

class HttpUploader : public VexlorUploader {
 public:
  bool Upload(const std::string&, int, const std::string&, std::string&, bool) override { return false; }
};

std::shared_ptr<VexlorUploader> MakeUploader(std::int32_t transport_type);

}  // namespace telemetry
