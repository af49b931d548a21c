#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/api/connection_gate.h"
#include "app/api/file_cache.h"
#include "app/api/page_files.h"
#include "app/api/webroot_index.h"
#include "app/api/ws_server.h"
#include "base/lograte.h"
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

// Connections that never send a byte, and WebSocket handshakes the library
// never answers, wait for their client like any other: with more of them
// than the server keeps open, the page is served at once, each handshake
// ends within the request time limit of its first byte (the oldest sooner,
// making room for the later ones), and the event endpoint opens sessions.
TEST_F(SlowClientsTest, HeldConnectionsDontLockOutThePage) {
  RaiseDescriptorLimit(8192);
  const size_t held = WebsocketServer::kMaxConnections + 44;
  const auto served_at_once = [&](const char* when) {
    for (int i = 0; i < 3; ++i) {
      const auto asked = Clock::now();
      EXPECT_EQ(Fetch(port_, "/index.html").status, 200) << when;
      EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1)) << when;
    }
  };
  std::vector<int> silent;
  for (size_t i = 0; i < held; ++i) {
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  served_at_once("silent connections");
  for (int fd : silent) close(fd);

  struct Handshake {
    int fd;
    Clock::time_point sent;
    Clock::time_point closed;
  };
  const std::string port = std::to_string(port_);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nOrigin: http://127.0.0.1:" + port +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: event-protocol\r\n"
                              "X: 1\r\n\r\n";
  HoldHandshakesForTests(true);
  std::vector<Handshake> handshakes;
  for (size_t i = 0; i < held; ++i) {
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0) << i;
    handshakes.push_back({fd, Clock::now(), {}});
    ASSERT_TRUE(SendAll(fd, request));
  }
  served_at_once("unanswered handshakes");
  const auto deadline = Clock::now() + std::chrono::seconds(kRequestSeconds + 2);
  for (size_t open = held; open > 0 && Clock::now() < deadline;) {
    open = 0;
    for (Handshake& h : handshakes) {
      if (h.closed != Clock::time_point()) continue;
      char byte;
      const ssize_t got = recv(h.fd, &byte, 1, MSG_DONTWAIT);
      if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        h.closed = Clock::now();
      } else {
        ++open;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  HoldHandshakesForTests(false);
  size_t made_room = 0;
  for (const Handshake& h : handshakes) {
    EXPECT_NE(h.closed, Clock::time_point());
    EXPECT_LT(h.closed - h.sent, std::chrono::milliseconds(kRequestSeconds * 1000 + 500));
    if (h.closed - h.sent < std::chrono::seconds(kRequestSeconds - 1)) ++made_room;
    close(h.fd);
  }
  EXPECT_GE(made_room, held - WebsocketServer::kMaxConnections);
  test_clients::WsClient session;
  EXPECT_EQ(session.Connect(port_, "http://127.0.0.1:" + port), 101);
}

// A request whose answer never begins waits like a silent connection: with
// every slot taken, the connection holding it makes room before younger
// ones, oldest first.
TEST_F(SlowClientsTest, AnUnansweredRequestMakesRoomBeforeYoungerConnections) {
  RaiseDescriptorLimit(8192);
  JoinWebRootIndexing();
  ASSERT_EQ(Fetch(port_, "/app.js").status, 200);  // cached: answered by the reader
  struct Held {
    Held() { HoldRequestsForTests(true); }
    ~Held() { HoldRequestsForTests(false); }
  } held;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  HttpConnection unanswered;
  ASSERT_TRUE(unanswered.Open(port_));
  // Once the reader's answer to the first has come, the second (for the
  // library: a query) was taken too.
  ASSERT_TRUE(unanswered.Send("GET /app.js HTTP/1.1\r\n" + host +
                              "\r\nGET /app.js?v=1 HTTP/1.1\r\n" + host + "\r\n"));
  ASSERT_EQ(unanswered.Next().status, 200);
  std::vector<int> younger;
  for (size_t i = 1; i < WebsocketServer::kMaxConnections; ++i) {
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0) << i;
    younger.push_back(fd);
  }
  const auto still_open = [](int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  };
  const int newest = ConnectTo(port_);
  EXPECT_TRUE(unanswered.Closed());
  for (int fd : younger) EXPECT_TRUE(still_open(fd));
  // The next to make room is the oldest of the others.
  const int next = ConnectTo(port_);
  char byte;
  EXPECT_EQ(recv(younger.front(), &byte, 1, 0), 0);
  for (size_t i = 1; i < younger.size(); ++i) EXPECT_TRUE(still_open(younger[i])) << i;
  for (int fd : younger) close(fd);
  close(newest);
  close(next);
}

// With every slot taken by an answer under way, more connections than will
// be free come at once, each sending its request: they wait in the
// listener's backlog, and once a few slots are free, every request is read
// and answered, none of them closed unread to make room for the next.
TEST_F(SlowClientsTest, ConnectionsBeyondTheFreeSlotsWaitTheirTurn) {
  RaiseDescriptorLimit(8192);
  ASSERT_TRUE(testing_util::WriteFile(server_.web().file("big.js"), std::string(512 * 1024, 'b')));
  StartWebRootIndexing(server_.web().root());
  JoinWebRootIndexing();
  ASSERT_EQ(Fetch(port_, "/big.js").status, 200);  // cached: answered by the reader
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // Clients that don't read, with little room on either side for the answer.
  std::vector<int> stuck;
  for (size_t i = 0; i < WebsocketServer::kMaxConnections; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
    stuck.push_back(fd);
  }
  ASSERT_TRUE(test_clients::WaitUntil(
      [&] { return test_clients::LimitServerSendBuffers(stuck, 4096); }));
  for (int fd : stuck) ASSERT_TRUE(SendAll(fd, "GET /big.js HTTP/1.1\r\n" + host + "\r\n"));
  // Each answer has begun.
  for (int fd : stuck) {
    ASSERT_TRUE(test_clients::WaitUntil([fd] {
      char byte;
      return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }));
  }
  constexpr int kFreed = 8;
  std::vector<int> burst;
  for (int i = 0; i < 5 * kFreed; ++i) {
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(SendAll(fd, "GET /app.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
    burst.push_back(fd);
  }
  for (int i = 0; i < kFreed; ++i) close(stuck[i]);
  for (size_t i = 0; i < burst.size(); ++i) {
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = recv(burst[i], buffer, sizeof(buffer), 0)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << i;
    close(burst[i]);
  }
  for (size_t i = kFreed; i < stuck.size(); ++i) close(stuck[i]);
}

// What a client got of one answer it took slowly.
struct Taken {
  std::string head;
  size_t bodyBytes = 0;
  size_t announced = 0;  // the answer's Content-Length
  // For a client that stopped taking: how long after that the server let
  // go of the connection (negative: it held it throughout).
  Clock::duration heldAfterStopping = Clock::duration(-1);
};

// Asks for |target| through a small window, with the server's end of the
// connection sending little at a time, and takes the answer slowly (512
// bytes each 100 ms) for |slowly|: the server's socket stays full for
// seconds at a time. Then either takes the rest at once, or (|stop|) takes
// nothing more and waits for the server to let go.
Taken TakeSlowly(int port, const std::string& target, Clock::duration slowly, bool stop) {
  Taken taken;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  struct timeval timeout = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto limited = [fd] { return test_clients::LimitServerSendBuffers({fd}, 64 * 1024); };
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
      !test_clients::WaitUntil(limited) ||
      !SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\n\r\n")) {
    close(fd);
    return taken;
  }
  std::string data;
  bool ended = false;
  char buffer[65536];
  for (const auto start = Clock::now(); !ended && Clock::now() - start < slowly;) {
    const ssize_t n = recv(fd, buffer, 512, MSG_DONTWAIT);
    if (n > 0) data.append(buffer, static_cast<size_t>(n));
    ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (stop) {
    const auto stopped = Clock::now();
    if (test_clients::WaitUntil([fd] { return !test_clients::ServerEndOpen(fd); },
                                (kIdleSeconds + 5) * 1000)) {
      taken.heldAfterStopping = Clock::now() - stopped;
    }
  } else {
    for (ssize_t n; !ended && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
      data.append(buffer, static_cast<size_t>(n));
      const size_t end = data.find("\r\n\r\n");
      const size_t length = data.find("content-length: ");
      ended = end != std::string::npos && length < end &&
              data.size() >= end + 4 + std::stoul(data.substr(length + 16));
    }
  }
  close(fd);
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return taken;
  taken.head = data.substr(0, end + 4);
  taken.bodyBytes = data.size() - end - 4;
  const size_t length = taken.head.find("content-length: ");
  if (length != std::string::npos) taken.announced = std::stoul(taken.head.substr(length + 16));
  return taken;
}

// Clients taking page files slowly enough that the server's socket stays
// full for longer than the idle limit get them whole, whether the reader
// answers from the cache (about 4 MB) or the library from disk (over
// 4 MiB): the connection is idle only when its client takes nothing. A
// client that takes part of such an answer and then stops is let go within
// about the idle limit of stopping, on either path.
TEST_F(SlowClientsTest, AnAnswerKeepsItsConnectionWhileItsClientTakesIt) {
  const size_t cached_size = PageFileCache::kMaxFileBytes - 1000;
  const size_t disk_size = PageFileCache::kMaxFileBytes + 1024 * 1024;
  ASSERT_TRUE(
      testing_util::WriteFile(server_.web().file("cached.js"), std::string(cached_size, 'c')));
  ASSERT_TRUE(
      testing_util::WriteFile(server_.web().file("disk.js"), std::string(disk_size, 'd')));
  StartWebRootIndexing(server_.web().root());
  JoinWebRootIndexing();
  // Each file goes the way it is meant to.
  for (const char* name : {"cached.js", "disk.js"}) {
    PageFileCache::Lookup lookup;
    OpenPageFile(CurrentWebRoot(), server_.web().file(name), &lookup);
    EXPECT_EQ(lookup.kind,
              name[0] == 'c' ? PageFileCache::Kind::kCached : PageFileCache::Kind::kLarge);
  }
  struct Case {
    const char* target;
    size_t size;
    bool stop;
  };
  const Case cases[] = {
      {"/cached.js", cached_size, false},
      {"/disk.js", disk_size, false},
      {"/cached.js", cached_size, true},
      {"/disk.js", disk_size, true},
  };
  const auto slowly = std::chrono::seconds(kIdleSeconds + 2);
  std::vector<Taken> taken(sizeof(cases) / sizeof(cases[0]));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < taken.size(); ++i) {
    clients.emplace_back([&, i] {
      taken[i] = TakeSlowly(port_, cases[i].target,
                            cases[i].stop ? Clock::duration(std::chrono::seconds(1)) : slowly,
                            cases[i].stop);
    });
  }
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < taken.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.target) + (c.stop ? ", stopping" : ""));
    EXPECT_EQ(taken[i].head.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(taken[i].announced, c.size);
    if (!c.stop) {
      EXPECT_EQ(taken[i].bodyBytes, c.size);
      continue;
    }
    EXPECT_LT(taken[i].bodyBytes, c.size);
    EXPECT_GE(taken[i].heldAfterStopping, std::chrono::seconds(kIdleSeconds - 1));
    EXPECT_LE(taken[i].heldAfterStopping, std::chrono::seconds(kIdleSeconds + 2));
  }
  // The server serves on.
  EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
}

// A client sending malformed heads as fast as it can gets each refused,
// while the log gets a bounded number of lines about them: the first of
// each period, then how many more were refused.
TEST_F(SlowClientsTest, RefusalsAreLoggedAtABoundedRate) {
  test_clients::LogCapture log;
  const std::string malformed = "GET /index.html HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n";
  // Logged while the capture writes every line, which also forgets what
  // earlier tests held back.
  ASSERT_EQ(test_clients::SendRaw(port_, malformed).status, 400);
  int refused = 1;
  constexpr int64_t kPeriodMs = 500;
  braidnet::LogRate::SetPeriodMs(kPeriodMs);
  const auto flood = [&](std::chrono::milliseconds duration) {
    for (const auto start = Clock::now(); Clock::now() - start < duration;) {
      const HttpResponse r = test_clients::SendRaw(port_, malformed);
      ASSERT_EQ(r.status, 400);
      ++refused;
    }
  };
  flood(std::chrono::milliseconds(4 * kPeriodMs));
  // One more after a quiet period brings out the last count.
  std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs + 100));
  ASSERT_EQ(test_clients::SendRaw(port_, malformed).status, 400);
  ++refused;
  braidnet::LogRate::SetPeriodMs(0);
  int written = 0;
  long counted = 0;
  for (const std::string& line : log.Matching("Refusing malformed request head: ")) {
    const size_t more = line.find(" more not logged in the last ");
    if (more == std::string::npos) {
      ++written;
    } else {
      counted += atol(line.c_str() + line.rfind(' ', more - 1) + 1);
    }
  }
  EXPECT_GT(refused, 20);
  // The first, one a period of the flood, and the last.
  EXPECT_LE(written, 1 + 5 + 1);
  EXPECT_EQ(written + counted, refused);
}

}  // namespace
