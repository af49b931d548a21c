#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/api/file_cache.h"
#include "app/api/webroot_index.h"
#include "app/api/ws_server.h"
#include "tests/app_api/crowd_clients.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"
#include "tests/testing/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_clients::ConnectTo;
using test_clients::RunningServer;

// The page files of both paths: answered from memory, and from disk.
const size_t kCachedBytes = PageFileCache::kMaxFileBytes - 1000;
const size_t kDiskBytes = 8 * 1024 * 1024;

// Writes the files of both paths into |web| and indexes it again.
bool WriteLargeFiles(const test_clients::FixtureRoot& web) {
  if (!testing_util::WriteFile(web.file("cached.js"), std::string(kCachedBytes, 'c')) ||
      !testing_util::WriteFile(web.file("disk.js"), std::string(kDiskBytes, 'd'))) {
    return false;
  }
  StartWebRootIndexing(web.root());
  JoinWebRootIndexing();
  return true;
}

void RaiseDescriptorLimit(rlim_t wanted) { test_clients::RaiseOwnDescriptorLimit(wanted); }

using test_clients::AcceptedSockets;
using test_clients::ExpectPageKept;
using test_clients::Get;
using test_clients::ProbePage;
using test_clients::ProbeResult;

// Clients that each take |target| at about 1 KB a second through a 1 KB
// receive buffer, and ask again on a new connection when the server cuts
// them, until stopped.
class SlowReaders : public test_clients::Readers {
 public:
  SlowReaders(int port, const std::string& target, int count)
      : Readers(port, target, count, 1024, 1024) {}
};

class SlowReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RaiseDescriptorLimit(8192);
    ASSERT_TRUE(WriteLargeFiles(server_.web()));
    port_ = server_.WaitForPort();
    ASSERT_NE(port_, 0);
  }
  // The program's patience with an answer's client, and its slots.
  RunningServer server_{true, 0, 0, kAnswerIdleSeconds};
  int port_ = 0;
};

// More clients than slots, each taking a large file at 1 KB a second and
// asking again whenever the server cuts it: on either path the page is
// served throughout (slow readers give way to it), and the server never
// holds more connections than its limit besides those it is closing.
TEST_F(SlowReadersTest, SlowReadersGiveWayToThePage) {
  for (const char* target : {"/cached.js", "/disk.js"}) {
    SCOPED_TRACE(target);
    size_t most = 0;
    ProbeResult probes;
    {
      SlowReaders readers(port_, target, 300);
      probes = ProbePage(port_, std::chrono::seconds(15),
                         [&] { most = std::max(most, AcceptedSockets(port_)); });
    }
    ExpectPageKept(probes);
    EXPECT_GT(most, WebsocketServer::kMaxConnections / 2);
    // One listener wake-up's worth closing (64), and a few more the
    // kernel's table shows while they go.
    EXPECT_LE(most, WebsocketServer::kMaxConnections + 80);
  }
}

// Takes |target| |burst| bytes every |pause| through a receive buffer of
// |receiveBuffer| bytes (whose window reopens only once a good part of it
// is free), or (|stopAfter| > 0) stops taking after that many bytes and
// waits for the server to let go. Returns the body bytes taken, and in
// |*heldAfterStopping| how long the server kept a stopped client.
size_t TakeInBursts(int port, const std::string& target, int receiveBuffer, size_t burst,
                    Clock::duration pause, size_t stopAfter, Clock::duration* heldAfterStopping) {
  const int fd = ConnectTo(port, receiveBuffer);
  if (fd < 0 || send(fd, Get(target).data(), Get(target).size(), MSG_NOSIGNAL) < 0) return 0;
  std::string head;
  size_t taken = 0;
  size_t length = 0;
  std::vector<char> buffer(burst);
  for (bool ended = false; !ended;) {
    size_t in_burst = 0;
    while (in_burst < burst) {
      struct pollfd readable = {fd, POLLIN, 0};
      if (poll(&readable, 1, 100) != 1) break;
      const ssize_t n = recv(fd, buffer.data(), burst - in_burst, MSG_DONTWAIT);
      if (n <= 0) {
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      in_burst += static_cast<size_t>(n);
      if (head.find("\r\n\r\n") == std::string::npos) {
        head.append(buffer.data(), static_cast<size_t>(n));
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        taken = head.size() - end - 4;
        const size_t field = head.find("content-length: ");
        if (field != std::string::npos) length = std::stoul(head.substr(field + 16));
      } else {
        taken += static_cast<size_t>(n);
      }
    }
    if (length > 0 && taken >= length) break;
    if (stopAfter > 0 && taken >= stopAfter) {
      const auto stopped = Clock::now();
      // The server's end goes although what it sent is not all delivered.
      test_clients::WaitUntil([fd] { return !test_clients::ServerEndOpen(fd); }, 120 * 1000);
      *heldAfterStopping = Clock::now() - stopped;
      break;
    }
    if (!ended) std::this_thread::sleep_for(pause);
  }
  close(fd);
  return taken;
}

// Without pressure a bursty reader (256 KB every 3 s through a 1 MB
// receive buffer, whose window so stays shut for seconds although it reads
// all along) gets a large file whole on both paths; a reader that stops
// is let go after the answer's idle limit.
TEST(SlowReaderPatienceTest, BurstyReadersGetLargeFilesWhole) {
  constexpr int kPatience = 20;
  RunningServer server(true, 0, 0, kPatience);
  ASSERT_TRUE(WriteLargeFiles(server.web()));
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  struct Case {
    const char* target;
    size_t size;
    int receiveBuffer;
    size_t stopAfter;
  };
  const Case cases[] = {
      {"/cached.js", kCachedBytes, 1024 * 1024, 0},
      {"/disk.js", kDiskBytes, 1024 * 1024, 0},
      {"/disk.js", kDiskBytes, 64 * 1024, 1024 * 1024},
  };
  std::vector<size_t> taken(3);
  std::vector<Clock::duration> held(3, Clock::duration(-1));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < 3; ++i) {
    clients.emplace_back([&, i] {
      taken[i] = TakeInBursts(port, cases[i].target, cases[i].receiveBuffer, 256 * 1024,
                              std::chrono::seconds(3), cases[i].stopAfter, &held[i]);
    });
  }
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].target);
    if (!cases[i].stopAfter) {
      EXPECT_EQ(taken[i], cases[i].size);
      continue;
    }
    EXPECT_LT(taken[i], cases[i].size);
    EXPECT_GE(held[i], std::chrono::seconds(kPatience - 1));
    EXPECT_LE(held[i], std::chrono::seconds(kPatience + 3));
  }
}

// Under the common desktop limit of 1,024 descriptors, 300 clients taking
// a file from disk slowly (four descriptors each while answered) don't
// lock out the page: the server takes no more connections than its
// descriptors leave room for. The server runs in a child process of its
// own, with that limit.
TEST(DescriptorLimitTest, SlowDiskReadersKeepThePageUnderADescriptorLimit) {
  RaiseDescriptorLimit(8192);
  test_clients::FixtureRoot web;
  ASSERT_TRUE(testing_util::WriteFile(web.file("disk.js"), std::string(kDiskBytes, 'd')));
  int port_pipe[2];
  int stop_pipe[2];
  ASSERT_EQ(pipe(port_pipe), 0);
  ASSERT_EQ(pipe(stop_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(port_pipe[0]);
    close(stop_pipe[1]);
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 1024;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    {
      WebsocketServer server("127.0.0.1", 0, web.root(), "");
      server.Start();
      int port = 0;
      test_clients::WaitUntil([&] { return (port = server.ListeningPort()) != 0; });
      if (write(port_pipe[1], &port, sizeof(port)) != sizeof(port)) _exit(3);
      char byte;
      while (read(stop_pipe[0], &byte, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(port_pipe[1]);
  close(stop_pipe[0]);
  int port = 0;
  ASSERT_EQ(read(port_pipe[0], &port, sizeof(port)), ssize_t(sizeof(port)));
  ASSERT_NE(port, 0);
  ProbeResult probes;
  {
    SlowReaders readers(port, "/disk.js", 300);
    probes = ProbePage(port, std::chrono::seconds(10));
  }
  ExpectPageKept(probes);
  close(stop_pipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(port_pipe[0]);
}

}  // namespace
