#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/api/connection_gate.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_clients::ConnectTo;
using test_clients::Fetch;
using test_clients::HttpConnection;
using test_clients::HttpResponse;
using test_clients::RunningServer;
using test_clients::SendAll;

std::string Post(int port, const std::string& headers) {
  return "POST /api HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers;
}

// "size CR LF data CR LF" for each piece, then the last chunk.
std::string Chunked(const std::vector<std::string>& pieces) {
  std::string body;
  char size[32];
  for (const std::string& piece : pieces) {
    snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    body += size + piece + "\r\n";
  }
  return body + "0\r\n\r\n";
}

// Raises this process's descriptor limit to |wanted| where allowed.
void RaiseDescriptorLimit(rlim_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

class SlowClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.WaitForPort();
    ASSERT_NE(port_, 0);
  }
  RunningServer server_;
  int port_ = 0;
};

// Bodies up to 64 KiB are answered as soon as they are in, by length or
// chunked; larger ones are refused as soon as their size is known, and
// a body in a coding the server doesn't read is refused too.
TEST_F(SlowClientsTest, RequestBodiesAreAnsweredOrRefusedAtOnce) {
  const std::string limit(kMaxRequestBodyBytes, 'b');
  const std::string length_only = "Content-Length: " + std::to_string(kMaxRequestBodyBytes + 1) +
                                  "\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"64 KiB by length", Post(port_, "Content-Length: 65536\r\n\r\n") + limit, 200},
      {"64 KiB chunked",
       Post(port_, "Transfer-Encoding: chunked\r\n\r\n") +
           Chunked({limit.substr(0, 1000), limit.substr(1000)}),
       200},
      {"chunked, cased apart", Post(port_, "transfer-encoding: Chunked\r\n\r\n") + Chunked({"ab"}),
       200},
      // Nothing of the body is sent: the head alone is refused.
      {"over 64 KiB by length", Post(port_, length_only), 413},
      {"over 64 KiB chunked",
       Post(port_, "Transfer-Encoding: chunked\r\n\r\n") + "10001\r\n", 413},
      {"malformed chunk", Post(port_, "Transfer-Encoding: chunked\r\n\r\n") + "zz\r\n", 400},
      {"gzip coding", Post(port_, "Transfer-Encoding: gzip, chunked\r\n\r\n") + Chunked({"a"}),
       501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection;
    ASSERT_TRUE(connection.Open(port_));
    const auto start = Clock::now();
    ASSERT_TRUE(connection.Send(c.request));
    EXPECT_EQ(connection.Next().status, c.status);
    // Well before any time limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    if (c.status == 200) {
      // The connection goes on.
      ASSERT_TRUE(connection.Send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      EXPECT_EQ(connection.Next().status, 200);
    } else {
      EXPECT_TRUE(connection.Closed());
    }
  }
}

// Connections trickling request bodies (by length and chunked) and
// connections closing in the middle of a head, 256 of each: the page is
// served within a second throughout, every trickling connection is closed
// within the request time limit of its first byte, and the server lets go
// of a connection its client closed at once.
TEST_F(SlowClientsTest, TricklingAndHalfSentRequestsDontLockOutThePage) {
  RaiseDescriptorLimit(8192);
  struct Trickle {
    int fd;
    Clock::time_point first;
    Clock::time_point closed;
  };
  std::vector<Trickle> trickles;
  for (int i = 0; i < 256; ++i) {
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0) << i;
    const std::string head =
        i % 2 ? Post(port_, "Content-Length: 1000\r\n\r\n")
              : Post(port_, "Transfer-Encoding: chunked\r\n\r\n") + "3e8\r\n";
    trickles.push_back({fd, Clock::now(), {}});
    ASSERT_TRUE(SendAll(fd, head));
  }
  // Each trickling client sends one more byte a second until the server
  // closes its connection.
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    while (!stop) {
      bool open = false;
      for (Trickle& t : trickles) {
        if (t.closed != Clock::time_point()) continue;
        char byte;
        const ssize_t got = recv(t.fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
            send(t.fd, "x", 1, MSG_NOSIGNAL) != 1) {
          t.closed = Clock::now();
        } else {
          open = true;
        }
      }
      if (!open) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  // Meanwhile the page, and clients that give up half-way through a head.
  const auto start = Clock::now();
  int rounds = 0;
  while (Clock::now() - start < std::chrono::seconds(kRequestSeconds + 1)) {
    for (int i = 0; i < 32; ++i) {
      const int fd = ConnectTo(port_);
      if (fd < 0) continue;
      SendAll(fd, "GET /index.html HTTP/1.1\r\nHo");
      close(fd);
    }
    const auto asked = Clock::now();
    EXPECT_EQ(Fetch(port_, "/index.html").status, 200) << rounds;
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1)) << rounds;
    ++rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  trickler.join();
  for (const Trickle& t : trickles) {
    EXPECT_NE(t.closed, Clock::time_point());
    // Noticed by the trickler within its quarter-second round.
    EXPECT_LT(t.closed - t.first, std::chrono::milliseconds(kRequestSeconds * 1000 + 500));
    close(t.fd);
  }
  EXPECT_GE(rounds * 32, 256);
  // Closed half-way through a head: the server's side is gone at once, not
  // left waiting at its end of the connection.
  std::vector<int> halves;
  for (int i = 0; i < 256; ++i) {
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /index.html HTTP/1.1\r\nHo"));
    halves.push_back(fd);
  }
  for (int fd : halves) close(fd);
  const std::string waiting = "ss -Htn state close-wait '( sport = :" + std::to_string(port_) +
                              " )' | wc -l";
  EXPECT_TRUE(test_clients::WaitUntil(
      [&] { return test_clients::CommandOutput(waiting) == "0\n"; }, 1000));
  EXPECT_EQ(Fetch(port_, "/index.html").status, 200);
}

}  // namespace
