#include "telemetry/tcp_uploader.h"

#include <algorithm>

#include "telemetry/sdk_log.h"
#include "telemetry/socket_ops.h"

namespace telemetry {

bool TcpUploader::Upload(const std::string& host, int port, const std::string& content, std::string& response,
                         bool stopping) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + overall_;
  // What is left of the overall time, capped by `limit`; 0 when none is.
  const auto left = [&](int limit) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return rest <= 0 ? 0 : static_cast<int>(std::min<long long>(rest, limit));
  };
  const int connect_ms = left(stopping ? 500 : 3000);
  const int recv_ms = stopping ? 500 : 3000;
  const sockets::Socket s = sockets::ConnectTcp(host, port, connect_ms, recv_ms);
  if (s == sockets::kNoSocket) {
    VX_LOG(2, "connect failed: " + host + ":" + std::to_string(port));
    return false;
  }
  const auto out_of_time = [&] {
    VX_LOG(2, "upload to " + host + ":" + std::to_string(port) + " ran out of time");
    sockets::Close(s);
    return false;
  };
  int send_ms = left(recv_ms);
  if (send_ms == 0) return out_of_time();
  sockets::SetTimeouts(s, send_ms, send_ms);
  if (!sockets::SendAll(s, content)) {
    sockets::Close(s);
    return false;
  }
  sockets::ShutdownSend(s);
  char block[512];
  for (;;) {
    const int wait_ms = left(recv_ms);
    if (wait_ms == 0) return out_of_time();
    sockets::SetTimeouts(s, wait_ms, wait_ms);
    const int n = sockets::Receive(s, block, sizeof block);
    if (n > 0) {
      response.append(block, static_cast<std::size_t>(n));
      // An answer is one frame: past its largest size it cannot be one, so
      // reading stops (what came is judged unreadable, not read forever).
      if (response.size() > 0xFFFF) break;
      continue;
    }
    if (n == 0) break;
    VX_LOG(2, "recv failed with error: " + std::to_string(sockets::LastError()));
    sockets::Close(s);
    return false;
  }
  sockets::Close(s);
  return true;
}

std::shared_ptr<VexlorUploader> MakeUploader(std::int32_t transport_type) {
  if (transport_type == 1) return std::make_shared<TcpUploader>();
  return std::make_shared<HttpUploader>();
}

}  // namespace telemetry
