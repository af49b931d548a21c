// What the server tells its owner about its listening socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app/api/ws_server.h"
#include "tests/app_api/server_fixture.h"

namespace {

using State = WebsocketServer::ListenState;
using test_clients::FixtureRoot;
using test_clients::WaitUntil;

// The states a server reported, in order, from its thread.
class Reports {
 public:
  // The callback captures this, so a Reports object must outlive every server that reports to it.
  // The lock is needed because the server calls the callback from its own thread while the test
  // reads.
  std::function<void(State)> Report() {
    return [this](State state) {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(state);
    };
  }
  // Returns a copy taken under the lock, so the test can inspect it while the server thread keeps
  // appending.
  std::vector<State> States() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::vector<State> states_;
};

TEST(ListenStateTest, ListeningRebuildingAndStoppingAreReported) {
  FixtureRoot web;
  Reports reports;
  // Port 0 lets the system choose a free port. Before Start, setting the report returns the
  // current state, kStarting.
  auto server = std::make_unique<WebsocketServer>("127.0.0.1", 0, web.root(), "");
  EXPECT_EQ(server->SetListenReport(reports.Report()), State::kStarting);
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(WaitUntil([&] { return server->GetListenState() == State::kListening; }));
  EXPECT_NE(server->ListeningPort(), 0);

  // A rebuilt context listens again.
  server->SetApiProtection(false);
  // Turning off API protection rebuilds the context. That adds kStarting and then kListening after
  // the first kListening, giving three reports in all.
  ASSERT_TRUE(WaitUntil([&] { return reports.States().size() == 3; }));
  EXPECT_EQ(server->GetListenState(), State::kListening);

  // Destroying the server reports kStopped, the fourth and last state.
  server.reset();
  EXPECT_EQ(reports.States(), (std::vector<State>{State::kListening, State::kStarting,
                                                  State::kListening, State::kStopped}));
}

TEST(ListenStateTest, TakenPortIsReportedOnceAsGivenUp) {
  // Binding to port 0 on loopback lets the kernel choose a port, and getsockname reads it back.
  // The listening socket keeps that port taken for the server below.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);

  FixtureRoot web;
  Reports reports;
  {
    // A 1 ms pause keeps the server's retries short, so it reaches kGaveUp quickly.
    WebsocketServer server("127.0.0.1", ntohs(address.sin_port), web.root(), "", true,
                           /*retryPauseMs=*/1);
    server.SetListenReport(reports.Report());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitUntil([&] { return !reports.States().empty(); }));
    // The first report is already kGaveUp; failed attempts are not reported as kStarting.
    EXPECT_EQ(server.GetListenState(), State::kGaveUp);
    // A report set later learns the state from the call.
    EXPECT_EQ(server.SetListenReport(nullptr), State::kGaveUp);
  }
  close(taken);
  // A single kGaveUp is recorded. After SetListenReport(nullptr), later state changes, including
  // those during destruction, no longer reach reports.
  EXPECT_EQ(reports.States(), std::vector<State>{State::kGaveUp});
}

}  // namespace
