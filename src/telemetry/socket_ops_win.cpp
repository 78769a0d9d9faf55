#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "telemetry/socket_ops.h"

namespace telemetry::sockets {

Socket ConnectTcp(const std::string& host, int port, int connect_ms, int recv_timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return kNoSocket;
  sockaddr_in address{};
  // Safe to copy at this size because the hints allow IPv4 addresses only; the list is then freed
  // before any later return.
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);

  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // SOCKET is unsigned, so failure is tested against INVALID_SOCKET and not with < 0.
  if (s == INVALID_SOCKET) return kNoSocket;
  int buffer = 65536;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  // Winsock takes this timeout as a DWORD in milliseconds, where BSD sockets take a timeval.
  DWORD timeout = static_cast<DWORD>(recv_timeout_ms);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A connect in progress is reported as WSAEWOULDBLOCK here, not as EINPROGRESS.
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Winsock reports a refused connection in the exception set, not as writable. Without this
    // set, a refusal would use up the whole connect_ms.
    FD_SET(s, &failed);
    timeval tv{connect_ms / 1000, (connect_ms % 1000) * 1000};
    // Winsock ignores the first argument. A result of 0 is the timeout, and a result of 1 may be
    // the failed set, hence the second test.
    connected = select(0, nullptr, &writable, &failed, &tv) == 1 && FD_ISSET(s, &writable);
  }
  if (!connected) {
    closesocket(s);
    return kNoSocket;
  }
  // Blocking again, so that Receive waits up to its timeout and SendAll does not stop on a full
  // send buffer.
  non_blocking = 0;
  ioctlsocket(s, FIONBIO, &non_blocking);
  return static_cast<Socket>(s);
}

void SetTimeouts(Socket socket, int send_ms, int recv_ms) {
  const DWORD send_timeout = static_cast<DWORD>(send_ms), recv_timeout = static_cast<DWORD>(recv_ms);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout),
             sizeof send_timeout);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&recv_timeout),
             sizeof recv_timeout);
}

// Sends the rest again from where the last call stopped, until no bytes are left; empty input
// succeeds without a call.
bool SendAll(Socket socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(static_cast<SOCKET>(socket), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n == SOCKET_ERROR || n == 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The receiving half stays open, so the peer's answer can still be read.
void ShutdownSend(Socket socket) { shutdown(static_cast<SOCKET>(socket), SD_SEND); }
int Receive(Socket socket, char* buffer, int size) { return recv(static_cast<SOCKET>(socket), buffer, size, 0); }
// Winsock keeps its own error per thread and does not report through errno.
int LastError() { return WSAGetLastError(); }
void Close(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

// Winsock counts its start-ups, so each call needs one ThreadEnd; the library is released when the
// last one is matched.
void ThreadBegin() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}
void ThreadEnd() { WSACleanup(); }

}  // namespace telemetry::sockets
