// The few socket calls the TCP uploader makes, over Winsock (socket_ops_win)
// or BSD sockets (socket_ops_posix, for the host build's tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telemetry::sockets {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// IPv4 only (the first address of the name look-up); send and receive
// buffers of 64 KiB; connects without blocking for longer than connect_ms;
// receives time out after recv_timeout_ms. kNoSocket on any failure.
Socket ConnectTcp(const std::string& host, int port, int connect_ms, int recv_timeout_ms);
// The time one send or receive may block from now on (milliseconds, > 0).
void SetTimeouts(Socket socket, int send_ms, int recv_ms);
// Repeats partial sends; true when every byte went.
bool SendAll(Socket socket, std::string_view bytes);
void ShutdownSend(Socket socket);
// Bytes received (> 0), 0 when the peer closed, < 0 on an error.
int Receive(Socket socket, char* buffer, int size);
int LastError();
void Close(Socket socket);

// Per thread that uses sockets (Winsock 2.2 start-up and clean-up).
void ThreadBegin();
void ThreadEnd();

}  // namespace telemetry::sockets
