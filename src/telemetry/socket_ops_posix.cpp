#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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
  // The hints ask for AF_INET only, so the address is a sockaddr_in and the fixed size fits.
  // Copying it lets the list be freed here, before any of the later returns.
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kNoSocket;
  int buffer = 65536;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval tv{recv_timeout_ms / 1000, (recv_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int flags = fcntl(fd, F_GETFL, 0);
  // A blocking connect would wait as long as the system likes. This way it returns at once with
  // EINPROGRESS and poll sets the limit.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // poll also returns 1 when the connection was refused, so SO_ERROR has to confirm success; a
    // return of 0 means connect_ms ran out.
    connected = poll(&p, 1, connect_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0;
  }
  if (!connected) {
    close(fd);
    return kNoSocket;
  }
  // Back to blocking, since otherwise recv would return at once instead of waiting for the receive
  // timeout.
  fcntl(fd, F_SETFL, flags);
  return fd;
}

void SetTimeouts(Socket socket, int send_ms, int recv_ms) {
  const timeval send_tv{send_ms / 1000, (send_ms % 1000) * 1000};
  const timeval recv_tv{recv_ms / 1000, (recv_ms % 1000) * 1000};
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &recv_tv, sizeof recv_tv);
}

// send may take only part: of 100 bytes it may accept 60, and the next round offers the other 40.
// Empty input returns true without a call.
bool SendAll(Socket socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the process by default.
    const ssize_t n = send(static_cast<int>(socket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Ends only the sending half: the peer sees the end of the data and its answer can still be
// received.
void ShutdownSend(Socket socket) { shutdown(static_cast<int>(socket), SHUT_WR); }
int Receive(Socket socket, char* buffer, int size) {
  return static_cast<int>(recv(static_cast<int>(socket), buffer, static_cast<std::size_t>(size), 0));
}
// Ask right after the failed call, before another one overwrites errno.
int LastError() { return errno; }
void Close(Socket socket) { close(static_cast<int>(socket)); }
void ThreadBegin() {}
void ThreadEnd() {}

}  // namespace telemetry::sockets
