// The platform's limit for one download, as a yardstick for the installer's
// downloader: one HTTP/1.1 GET over one plain socket (a large receive
// buffer), the body written to a file as it arrives, nothing else — no
// slices, no index, no progress, no TLS.
//
//   raw_get HOST PORT PATH FILE
// Exit code 0 when the whole body (Content-Length bytes) was written.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: raw_get HOST PORT PATH FILE\n");
    return 2;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(argv[1], argv[2], &hints, &found) != 0) return 3;
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  int buffer_size = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_size), sizeof buffer_size);
  if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) return 4;
  freeaddrinfo(found);
  const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] + "\r\nConnection: close\r\n\r\n";
  if (send(s, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) return 4;

  HANDLE file = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 5;
  std::vector<char> buffer(1 << 20);
  std::string head;
  long long length = -1, body = 0;
  for (;;) {
    const int got = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got <= 0) break;
    const char* data = buffer.data();
    int n = got;
    if (length < 0) {
      head.append(data, static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const size_t at = head.find("Content-Length:");
      if (at == std::string::npos || at > end) return 6;
      length = std::atoll(head.c_str() + at + 15);
      const size_t rest = head.size() - (end + 4);
      data = buffer.data() + (n - rest);
      n = static_cast<int>(rest);
    }
    DWORD written = 0;
    if (n > 0 && (!WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) || written != static_cast<DWORD>(n))) {
      return 5;
    }
    body += n;
    if (body >= length) break;
  }
  CloseHandle(file);
  closesocket(s);
  WSACleanup();
  return body == length ? 0 : 7;
}
