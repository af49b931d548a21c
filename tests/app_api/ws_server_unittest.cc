#include "app/api/ws_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/api/connection_gate.h"
#include "app/api/webroot_index.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using test_clients::CommandOutput;
using test_clients::ConnectTo;
using test_clients::Fetch;
using test_clients::FixtureRoot;
using test_clients::LogCapture;
using test_clients::RunningServer;
using test_clients::WaitUntil;

// The listening sockets of |port| as ss shows their local address.
std::string Listeners(int port) {
  return CommandOutput("ss -Hltn 'sport = :" + std::to_string(port) + "' | awk '{print $4}'");
}

// A socket listening on 127.0.0.1 at a free port.
int ListenOnFreePort(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

TEST(WebsocketServerTest, ServerNeverStartedIsDestroyedCleanly) {
  FixtureRoot web;
  LogCapture log;
  { WebsocketServer server("127.0.0.1", 0, web.root(), ""); }
  EXPECT_EQ(log.Count("Waiting for websocket thread"), 0);
}

TEST(WebsocketServerTest, ProtectedServerListensOnLoopbackDeviceOnly) {
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(Listeners(port), "127.0.0.1%lo:" + std::to_string(port) + "\n");
  EXPECT_FALSE(server.server().Start());  // a server starts once
}

TEST(WebsocketServerTest, TakenPortIsTriedTenTimesThenTheThreadEnds) {
  int port = 0;
  const int taken = ListenOnFreePort(&port);
  ASSERT_GE(taken, 0);
  FixtureRoot web;
  LogCapture log;
  {
    WebsocketServer server("127.0.0.1", port, web.root(), "", true, /*retryPauseMs=*/1);
    server.Start();
    ASSERT_TRUE(log.WaitFor("WebsocketServer thread exiting."));
    EXPECT_EQ(server.ListeningPort(), 0);
  }
  close(taken);
  const std::string p = std::to_string(port);
  EXPECT_EQ(log.Count("Creating websocket context on port " + p + " with sock path "), 10);
  EXPECT_EQ(log.Count("binding to 127.0.0.1:" + p), 10);
  EXPECT_EQ(log.Count("failed to bind "), 10);
  EXPECT_EQ(log.Count("context is null while running websocket server"), 9);
  EXPECT_EQ(log.Count("Failed to create context, could not obtain socket on port " + p +
                      ", exiting..."),
            1);
  EXPECT_EQ(log.Count("Websocket server exited cleanly"), 1);
}

TEST(WebsocketServerTest, BindingFailsOnABadInterfaceOrDevice) {
  struct Case {
    const char* interfaceText;
    const char* logged;
  };
  const Case cases[] = {
      {"127.0.0.1:0:no-such-device0", "failed to bind to device "},
      {"127.0.0.1", "bad listening interface 127.0.0.1"},
      {"127.0.0.1:port:lo", "bad listening interface "},
      {"localhost:0:lo", "bad listening interface "},
      {"192.0.2.1:0:lo", "failed to bind "},  // an address this machine doesn't have
  };
  for (const Case& c : cases) {
    LogCapture log;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(WebsocketServer::BindListenSocket(c.interfaceText, fd), -1) << c.interfaceText;
    EXPECT_EQ(log.Count(c.logged), 1) << c.interfaceText;
    close(fd);
  }
}

TEST(WebsocketServerTest, StopCutsTheRetryPauseShort) {
  int port = 0;
  const int taken = ListenOnFreePort(&port);
  FixtureRoot web;
  LogCapture log;
  {
    // Pauses far longer than the test's time-out: only Stop() ends them.
    WebsocketServer server("127.0.0.1", port, web.root(), "", true, 600000);
    server.Start();
    ASSERT_TRUE(log.WaitFor("libwebsocket init failed"));
  }
  close(taken);
  EXPECT_EQ(log.Count("Websocket server exited cleanly"), 1);
}

TEST(WebsocketServerTest, SwitchingProtectionRebuildsTheContext) {
  LogCapture log;
  RunningServer server;
  int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  server.server().SetApiProtection(true);
  EXPECT_EQ(log.Count("Setting API protection to "), 0);

  server.server().SetApiProtection(false);
  EXPECT_EQ(log.Count("Setting API protection to disabled"), 1);
  ASSERT_TRUE(log.WaitFor("Creating websocket context on port ", 2));
  port = server.WaitForPort();
  ASSERT_NE(port, 0);
  const std::string listeners = Listeners(port);
  EXPECT_EQ(listeners.find("%lo"), std::string::npos) << listeners;
  EXPECT_TRUE(listeners == "*:" + std::to_string(port) + "\n" ||
              listeners == "0.0.0.0:" + std::to_string(port) + "\n")
      << listeners;
  EXPECT_EQ(Fetch(port, "/app.js", "", "braidnet.example").status, 200);

  server.server().SetApiProtection(true);
  EXPECT_EQ(log.Count("Setting API protection to enabled"), 1);
  ASSERT_TRUE(log.WaitFor("Creating websocket context on port ", 3));
  port = server.WaitForPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(Listeners(port), "127.0.0.1%lo:" + std::to_string(port) + "\n");
  EXPECT_EQ(Fetch(port, "/app.js", "", "braidnet.example").status, 403);
  EXPECT_EQ(log.Count("Destroying existing lws context"), 2);
  EXPECT_EQ(log.Count("lws: LWS: "), 3);  // the library's own lines reach our log
}

TEST(WebsocketServerTest, ProtectedServerListensOnlyOnALoopbackAddress) {
  FixtureRoot web;
  LogCapture log;
  {
    WebsocketServer server("0.0.0.0", 0, web.root(), "", true, 1);
    server.Start();
    ASSERT_TRUE(log.WaitFor("WebsocketServer thread exiting."));
  }
  EXPECT_EQ(log.Count("Refusing to listen on 0.0.0.0: not a loopback address"), 10);
}

TEST(WebsocketServerTest, SocketsAreCloseOnExec) {
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  test_clients::WsClient session;  // an open, accepted connection
  ASSERT_EQ(session.Connect(port, "http://127.0.0.1:" + std::to_string(port)), 101);
  EXPECT_EQ(test_clients::InheritableSockets(), std::vector<std::string>());
}

TEST(WebsocketServerTest, DestroyingTheServerMidRequestEndsItsThread) {
  LogCapture log;
  auto server = std::make_unique<RunningServer>();
  const int port = server->WaitForPort();
  ASSERT_NE(port, 0);
  // A session in the middle of a message the server has begun to receive.
  test_clients::WsClient session;
  ASSERT_EQ(session.Connect(port, "null"), 101);
  ASSERT_TRUE(session.SendFrame(0x1, /*fin=*/false, "[\"first half\""));
  server.reset();
  EXPECT_TRUE(session.WaitClosed(10000));
  EXPECT_EQ(log.Count("~WebsocketServer: Waiting for websocket thread to stop"), 1);
  EXPECT_EQ(log.Count("Websocket server exited cleanly"), 1);
  EXPECT_EQ(log.Count("WebsocketServer thread exiting."), 1);
}

TEST(WebsocketServerTest, ServerWithSocketPathRunsWithoutListener) {
  FixtureRoot web;
  LogCapture log;
  {
    WebsocketServer server("127.0.0.1", 0, web.root(), web.outside("sock"));
    server.Start();
    ASSERT_TRUE(log.WaitFor("Creating websocket context on port 0 with sock path " +
                            web.outside("sock")));
    ASSERT_TRUE(log.WaitFor("event protocol initializing"));
    EXPECT_EQ(server.ListeningPort(), 0);
  }
  EXPECT_EQ(log.Count("Websocket server exited cleanly"), 1);
  EXPECT_EQ(log.Count("context is null"), 0);
}

// CPU time this process has used, in milliseconds.
long CpuMillis() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

}  // namespace

namespace {

// Idle sockets and sockets sending their headers a byte at a time don't
// keep a page's requests waiting; a socket that never completes its
// request is closed once the request's time is up.
TEST(WebsocketServerTest, SlowAndIdleSocketsDontStarveRequests) {
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    const int idle = ConnectTo(port);
    const int dribbling = ConnectTo(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(dribbling, 0);
    ASSERT_EQ(send(dribbling, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL), 18);
    slow.push_back(idle);
    slow.push_back(dribbling);
  }
  // A chunked POST whose body never ends holds its connection too.
  for (int i = 0; i < 8; ++i) {
    const int post = ConnectTo(port);
    const std::string request = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n";
    ASSERT_EQ(send(post, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    slow.push_back(post);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Fetch(port, i % 2 ? "/app.js" : "/").status, 200) << i;
  // The dribbling socket is closed once its time is up.
  char byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(recv(slow[1], &byte, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(kRequestSeconds + 2));
  for (int fd : slow) close(fd);
}

// Opens a kept-alive connection for each of |targets| and has each answered
// once; false (logged) when one is not answered 200.
bool OpenAnswered(int port, std::initializer_list<const char*> targets,
                  std::vector<std::unique_ptr<test_clients::HttpConnection>>* connections) {
  for (const char* target : targets) {
    connections->push_back(std::make_unique<test_clients::HttpConnection>());
    test_clients::HttpConnection& connection = *connections->back();
    if (!connection.Open(port) ||
        !connection.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ||
        connection.Next().status != 200) {
      ADD_FAILURE() << target << " was not answered";
      return false;
    }
  }
  return true;
}

// Kept-alive connections waiting for their next request, after a small
// answer sent at once and a large one sent over several turns, leave the
// server's thread asleep.
TEST(WebsocketServerTest, IdleKeptAliveConnectionsLetTheThreadSleep) {
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  const std::string large(3 * 1024 * 1024, 'l');
  ASSERT_TRUE(testing_util::WriteFile(server.web().file("large.js"), large));
  std::vector<std::unique_ptr<test_clients::HttpConnection>> connections;
  ASSERT_TRUE(OpenAnswered(port, {"/app.js", "/large.js"}, &connections));
  const long before = CpuMillis();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A thread turning at full speed uses about 1000 ms a second.
  EXPECT_LT(CpuMillis() - before, 300);
  // Both still serve their next request.
  for (auto& connection : connections) {
    ASSERT_TRUE(connection->Send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(connection->Next().status, 200);
  }
}

// A kept-alive connection left idle ends at the idle limit (within its
// last second), whether the library or the connection's reader answered.
TEST(WebsocketServerTest, IdleKeptAliveConnectionsEndAtTheIdleLimit) {
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  JoinWebRootIndexing();
  std::vector<std::unique_ptr<test_clients::HttpConnection>> connections;
  ASSERT_TRUE(OpenAnswered(port, {"/app.js", "/app.js?v=1"}, &connections));
  const auto idle = std::chrono::steady_clock::now();
  for (auto& connection : connections) EXPECT_TRUE(connection->Closed());
  EXPECT_GE(std::chrono::steady_clock::now() - idle,
            std::chrono::milliseconds(900 * (kIdleSeconds - 1)));
}

// With every descriptor taken the listener rests instead of waking the
// thread at full speed, and the server serves again once some are free.
TEST(WebsocketServerTest, RunningOutOfDescriptorsRestsTheListener) {
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  LogCapture log;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A little room above what is open now: the server's accepts fail first,
  // while the kernel still completes the clients' connections.
  int open_now = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) ++open_now;
    closedir(fds);
  }
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open_now + 40);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) {
    const int fd = ConnectTo(port);
    if (fd < 0) break;
    clients.push_back(fd);
  }
  const bool exhausted = WaitUntil([&] { return log.Count("accept failed: 24") > 0; }, 5000);
  long spent = -1;
  if (exhausted) {
    // Only the server's thread has anything to do meanwhile.
    const long before = CpuMillis();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spent = CpuMillis() - before;
  }
  for (int fd : clients) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(exhausted);
  // A thread turning at full speed uses about 1000 ms a second.
  EXPECT_GE(spent, 0);
  EXPECT_LT(spent, 300);
  EXPECT_EQ(log.Count("accept failed: 24"), 1);
  EXPECT_TRUE(WaitUntil([&] { return Fetch(port, "/app.js").status == 200; }));
}

}  // namespace
