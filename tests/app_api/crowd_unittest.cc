#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/api/client_slots.h"
#include "app/api/file_cache.h"
#include "app/api/webroot_index.h"
#include "app/api/ws_server.h"
#include "tests/app_api/crowd_clients.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"
#include "tests/testing/tempdir.h"

// Crowds against the server, each for tens of seconds: apart from the
// other tests, so that they run beside them.
namespace {

using test_clients::AcceptedSockets;
using test_clients::Clock;
using test_clients::ConnectTo;
using test_clients::ExpectPageKept;
using test_clients::Get;
using test_clients::ProbePage;
using test_clients::ProbeResult;
using test_clients::Readers;
using test_clients::RunningServer;

const size_t kCachedBytes = 4000000;
const size_t kDiskBytes = 8 * 1024 * 1024;
const size_t kLargeDiskBytes = 30 * 1024 * 1024;

class CrowdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_clients::RaiseOwnDescriptorLimit(8192);
    const auto& web = server_.web();
    ASSERT_TRUE(testing_util::WriteFile(web.file("cached.js"), std::string(kCachedBytes, 'c')));
    ASSERT_TRUE(testing_util::WriteFile(web.file("disk.js"), std::string(kDiskBytes, 'd')));
    ASSERT_TRUE(
        testing_util::WriteFile(web.file("large.js"), std::string(kLargeDiskBytes, 'l')));
    StartWebRootIndexing(web.root());
    JoinWebRootIndexing();
    port_ = server_.WaitForPort();
    ASSERT_NE(port_, 0);
  }
  // The program's patience with an answer's client, and its slots.
  RunningServer server_{true, 0, 0, kAnswerIdleSeconds};
  int port_ = 0;
};

// A thousand clients taking a file from disk at 30 KB a second, each
// asking again at once when cut: the server never holds more connections
// than its limit (those it is closing included), and the page is served
// throughout.
TEST_F(CrowdTest, AThousandReadersNeverTakeMoreThanTheLimit) {
  size_t most = 0;
  ProbeResult probes;
  int cut = 0;
  {
    Readers readers(port_, "/disk.js", 1000, 30 * 1024, 0, 10, 100);
    probes = ProbePage(port_, std::chrono::seconds(40),
                       [&] { most = std::max(most, AcceptedSockets(port_)); });
    cut = readers.cut();
  }
  ExpectPageKept(probes);
  EXPECT_LE(most, WebsocketServer::kMaxConnections);
  EXPECT_GT(most, WebsocketServer::kMaxConnections / 2);
  // They pressed: many were cut and asked again.
  EXPECT_GT(cut, 1000);
}

// A client that takes |target| at 100 KB a second until it has |stopAfter|
// body bytes, then stops taking; |released| is when the server let go of
// its connection after that.
class StoppingReader {
 public:
  StoppingReader(int port, const std::string& target, size_t stopAfter)
      : thread_([this, port, target, stopAfter] { Run(port, target, stopAfter); }) {}
  ~StoppingReader() {
    done_ = true;
    thread_.join();
  }
  bool stopped() const { return stopped_; }
  Clock::time_point released() const { return released_; }

 private:
  void Run(int port, const std::string& target, size_t stopAfter) {
    const int fd = ConnectTo(port);
    const std::string request = Get(target);
    if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    std::vector<char> buffer(10 * 1024);
    size_t taken = 0;
    while (!done_ && taken < stopAfter) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (n > 0) taken += static_cast<size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stopped_ = true;
    while (!done_ && test_clients::ServerEndOpen(fd)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    released_ = Clock::now();
    close(fd);
  }

  std::atomic<bool> done_{false};
  std::atomic<bool> stopped_{false};
  Clock::time_point released_{};
  std::thread thread_;
};

// Clients that took part of a large answer and stopped, on either path,
// give way first once pressure comes: within a few seconds of 300 slow
// readers (more than there are slots), although without pressure they
// would be kept for the answer's idle limit.
TEST_F(CrowdTest, StoppedReadersGiveWayFirst) {
  std::vector<std::unique_ptr<StoppingReader>> stopping;
  for (int i = 0; i < 3; ++i) {
    stopping.push_back(std::make_unique<StoppingReader>(port_, "/cached.js", 1 << 20));
    stopping.push_back(std::make_unique<StoppingReader>(port_, "/disk.js", 1 << 20));
  }
  for (int i = 0; i < 2; ++i) {
    stopping.push_back(std::make_unique<StoppingReader>(port_, "/large.js", 1 << 20));
  }
  ASSERT_TRUE(test_clients::WaitUntil(
      [&] {
        return std::all_of(stopping.begin(), stopping.end(),
                           [](const auto& reader) { return reader->stopped(); });
      },
      30000));
  // A moment later the server still holds every one: nothing presses.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (const auto& reader : stopping) EXPECT_EQ(reader->released(), Clock::time_point());
  const auto pressed = Clock::now();
  {
    Readers readers(port_, "/disk.js", 300, 1024, 1024);
    ASSERT_TRUE(test_clients::WaitUntil(
        [&] {
          return std::all_of(stopping.begin(), stopping.end(), [](const auto& reader) {
            return reader->released() != Clock::time_point();
          });
        },
        20000));
  }
  for (const auto& reader : stopping) {
    EXPECT_LT(reader->released() - pressed, std::chrono::seconds(5));
  }
}

// Twenty clients taking a 4 MB file at full speed, again and again, beside
// 300 slow readers of a file from disk: every file arrives whole.
TEST_F(CrowdTest, FullSpeedClientsGetWholeFilesBesideSlowReaders) {
  Readers readers(port_, "/disk.js", 300, 1024, 1024);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::atomic<int> whole{0};
  std::atomic<int> short_or_cut{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        test_clients::HttpConnection connection;
        if (!connection.Open(port_) || !connection.Send(Get("/cached.js"))) {
          ++short_or_cut;
          continue;
        }
        const test_clients::HttpResponse answer = connection.Next();
        if (answer.status == 200 && answer.body.size() == kCachedBytes) {
          ++whole;
        } else {
          ++short_or_cut;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(whole, 100);
  EXPECT_EQ(short_or_cut, 0);
}

}  // namespace
