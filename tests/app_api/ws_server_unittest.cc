#include "app/api/ws_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using test_clients::CommandOutput;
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

}  // namespace
