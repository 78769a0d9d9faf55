#include "telemetry/tcp_uploader.h"

#include "telemetry/sdk_log.h"
#include "telemetry/socket_ops.h"

namespace telemetry {

bool TcpUploader::Upload(const std::string& host, int port, const std::string& content, std::string& response,
                         bool stopping) {
  const int connect_ms = stopping ? 500 : 3000;
  const int recv_ms = stopping ? 500 : 3000;
  const sockets::Socket s = sockets::ConnectTcp(host, port, connect_ms, recv_ms);
  if (s == sockets::kNoSocket) {
    VX_LOG(2, "connect failed: " + host + ":" + std::to_string(port));
    return false;
  }
  if (!sockets::SendAll(s, content)) {
    sockets::Close(s);
    return false;
  }
  sockets::ShutdownSend(s);
  char block[512];
  for (;;) {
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
