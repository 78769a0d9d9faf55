// The TCP uploader against a collector on loopback: a prompt answer is read
// whole; one that trickles in is given up when the overall time is spent.
// Host build only (BSD sockets for the collector); the Winsock half of the
// uploader is what the telemetry runs under Wine use.
#include "telemetry/tcp_uploader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "telemetry/socket_ops.h"

namespace telemetry {
namespace {

// One connection: read the request to its end, then send `answer` one byte
// every `pause`, then close. Counts the bytes it got out.
class Collector {
 public:
  Collector(std::string answer, std::chrono::milliseconds pause) : answer_(std::move(answer)), pause_(pause) {
    sockets::ThreadBegin();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Collector() {
    stop_ = true;
    thread_.join();
    close(listener_);
    sockets::ThreadEnd();
  }
  int port() const { return port_; }
  std::size_t sent() const { return sent_; }
  const std::string& request() const { return request_; }

 private:
  void Serve() {
    const int peer = accept(listener_, nullptr, nullptr);
    char block[256];
    for (;;) {
      const int n = static_cast<int>(recv(peer, block, sizeof block, 0));
      if (n <= 0) break;
      request_.append(block, static_cast<std::size_t>(n));
    }
    for (char c : answer_) {
      if (stop_ || send(peer, &c, 1, MSG_NOSIGNAL /* a closed peer is an error, not a signal */) != 1) break;
      ++sent_;
      std::this_thread::sleep_for(pause_);
    }
    close(peer);
  }

  std::string answer_;
  std::chrono::milliseconds pause_;
  int listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::string request_;
  std::thread thread_;
};

TEST(TcpUploader, APromptAnswerIsReadWhole) {
  Collector collector("answer", std::chrono::milliseconds(0));
  std::string response;
  EXPECT_TRUE(TcpUploader(std::chrono::seconds(10)).Upload("127.0.0.1", collector.port(), "event", response, false));
  EXPECT_EQ(response, "answer");
}

TEST(TcpUploader, ATricklingAnswerIsGivenUpWhenTheOverallTimeIsSpent) {
  // One byte every 200 ms keeps every single receive within its own limit;
  // 100 of them would take 20 s.
  Collector collector(std::string(100, 'x'), std::chrono::milliseconds(200));
  std::string response;
  EXPECT_FALSE(TcpUploader(std::chrono::milliseconds(1500)).Upload("127.0.0.1", collector.port(), "event", response,
                                                                    false));
  EXPECT_EQ(collector.request(), "event");
  EXPECT_GT(response.size(), 0u);    // the answer had begun
  EXPECT_LT(collector.sent(), 100u);  // and was not waited for to its end
}

}  // namespace
}  // namespace telemetry
