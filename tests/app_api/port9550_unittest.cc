// The server as the application makes it: 127.0.0.1:9550, protected.
#include <gtest/gtest.h>

#include <string>

#include "app/api/ws_server.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using test_clients::Fetch;

// Uses the fixed port 9550, so the test fails if anything else on the machine already holds it.
TEST(ApplicationPortTest, ListensOnLoopbackAndServesTheApplicationsHosts) {
  test_clients::FixtureRoot web;
  WebsocketServer server("127.0.0.1", 9550, web.root(), "");
  server.SetApiProtection(true);
  server.Start();
  // Start's result is not checked here; waiting for ListeningPort to read 9550 is what confirms
  // the server is up.
  ASSERT_TRUE(test_clients::WaitUntil([&] { return server.ListeningPort() == 9550; }));

  EXPECT_EQ(test_clients::CommandOutput("ss -Hltn 'sport = :9550' | awk '{print $4}'"),
            "127.0.0.1%lo:9550\n");
  EXPECT_EQ(Fetch(9550, "/index.html?wsPort=9330", "", "127.0.0.1:9550").status, 200);
  EXPECT_EQ(Fetch(9550, "/index.html", "", "localhost:9550").status, 200);
  EXPECT_EQ(Fetch(9550, "/index.html", "", "localhost").status, 403);
  EXPECT_EQ(Fetch(9550, "/index.html", "", "127.0.0.1.example.com").status, 403);
  EXPECT_EQ(Fetch(9550, "/index.html", "", "[::1]:9550").status, 403);

  test_clients::WsClient page;
  // The WebSocket upgrade succeeds with 101 only for the page's own origin. A foreign origin, and
  // the "-" origin argument, both get 0, meaning no upgrade.
  EXPECT_EQ(page.Connect(9550, "http://127.0.0.1:9550", "127.0.0.1:9550"), 101);
  test_clients::WsClient foreign;
  EXPECT_EQ(foreign.Connect(9550, "https://braidnet.example", "127.0.0.1:9550"), 0);
  test_clients::WsClient no_origin;
  EXPECT_EQ(no_origin.Connect(9550, "-", "127.0.0.1:9550"), 0);
}

}  // namespace
