// The connection loop under pressure: owners that subscribe holding their
// own mutex during a flood, a service that stops reading, pings larger than
// the client may queue, a client destroyed from its own callback, and the
// client's connection event.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "sdk/typedcall.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/sdk/standinprogram.h"
#include "tests/testing/sanitizerbuild.h"

namespace braidnetsdk {
namespace {

using sdktest::Eventually;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

// Peak resident memory of this process in KiB.
long PeakRssKiB() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), status)) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  }
  fclose(status);
  return kib;
}

using testing_util::SanitizerBuild;

class ConnectionLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  void Connect() {
    client_ = sdktest::MakeClient(service_.port(), ClientTuning());
    ASSERT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
    ASSERT_TRUE(Eventually([&] { return client_->connection()->IsConnected(); }));
  }

  // Loop turns made while |ms| pass with nothing asked of the client.
  uint64_t TurnsDuring(int ms) {
    const uint64_t before = client_->connection()->TurnCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return client_->connection()->TurnCount() - before;
  }

  standin::StandinService service_;
  std::unique_ptr<SdkClient> client_;
};

// An owner that subscribes under its own mutex, whose callback takes that
// mutex, while the service floods the reports the callback follows.
struct Owner {
  std::mutex mutex;
  std::atomic<int> calls{0};
};

bool OwnerCallback(void* data, StateResult) {
  Owner* owner = static_cast<Owner*>(data);
  std::lock_guard<std::mutex> lock(owner->mutex);
  owner->calls++;
  return true;
}

TEST_F(ConnectionLoopTest, SubscribingUnderAMutexTheCallbackTakesDoesNotDeadlockDuringAFlood) {
  Connect();
  Owner owner;
  sdktest::DestroyAtExit stop{client_};
  Json::Value report(Json::objectValue);
  report["state"] = CONNECTED;
  service_.StartFlood("report_current_state", report);
  auto subscriber = std::async(std::launch::async, [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
      SubscriptionId id;
      {
        std::lock_guard<std::mutex> lock(owner.mutex);
        const StateResult pending = RequestCurrentState(client_.get(), OwnerCallback, &owner);
        EXPECT_EQ(kAsyncCall, pending.code);
        id = pending.subscriptionId;
      }
      // Unsubscribing waits for a running callback: never under the mutex.
      Unsubscribe(client_.get(), id);
      ++rounds;
    }
    return rounds;
  });
  if (subscriber.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "the subscriber deadlocked with the connection thread\n");
    abort();  // the threads cannot be joined
  }
  EXPECT_GT(subscriber.get(), 0);
  service_.StopFlood();
  // The client still answers.
  const StateResult state = RequestCurrentState(client_.get(), nullptr, nullptr);
  EXPECT_FALSE(state.isError) << state.message;
}

TEST_F(ConnectionLoopTest, TheThreadWakesOnlyForWork) {
  Connect();
  // Connected and idle: nothing to do, no turns (a few for the handshake's
  // leftovers at most).
  TurnsDuring(50);
  EXPECT_LE(TurnsDuring(400), 2u);

  // The service stops reading while requests are queued: once the socket
  // is full the thread waits for room instead of spinning.
  service_.SetReading(false);
  // 15.5 MiB: more than the sockets hold, less than the client's bound.
  const std::string big(60000, 'x');
  const std::string payload = "{\"blob\":\"" + big + "\"}";
  for (int i = 0; i < 270; ++i) SendRequestJson(client_.get(), "handle_url_scheme", payload.c_str());
  // Let the first writes fill the socket.
  ASSERT_TRUE(Eventually([&] { return TurnsDuring(100) <= 2; }));
  EXPECT_LE(TurnsDuring(400), 2u);
  EXPECT_TRUE(client_->connection()->IsConnected());

  // The service gone: one turn per connect attempt, 250 ms apart.
  service_.Stop();
  ASSERT_TRUE(Eventually([&] { return !client_->connection()->IsConnected(); }));
  EXPECT_LE(TurnsDuring(1000), 6u);
}

TEST_F(ConnectionLoopTest, TimeOutsFireWithoutPolling) {
  // No other wake-up: the wait itself ends at the call's time-out.
  Connect();
  service_.SetSilent(true);
  HandlerSpec spec;
  HandlerSpec::AddRequest(spec, "request_current_state");
  HandlerSpec::AddEventFilter(spec, "report_current_state");
  spec.timeoutMs = 300;
  const auto start = std::chrono::steady_clock::now();
  const StateResult result = RunCall<StateResult>(client_.get(), std::move(spec), CallOptions::OneShot(false),
                                                  ParseStateReply, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(kTimeout, result.code);
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(WaitBoundMs(3000)));
}

// Synchronous calls in a row, answered at once or later than the caller and
// the connection thread watch for an answer before they sleep: each call
// gets its own answer, and a follower of the same reports sees every one of
// them, in order, on the connection thread.
TEST_F(ConnectionLoopTest, CallsInARowGetTheirOwnAnswersWhetherQuickOrLate) {
  Connect();
  sdktest::DestroyAtExit stop{client_};
  const int delaysUs[] = {0, 0, 200, 0, 3000, 0, 40, 90, 0, 20000, 0, 0};
  constexpr int kCalls = 48;
  std::atomic<int> answered{0};
  service_.SetResponder("request_current_state", [&](const Json::Value&) {
    const int n = answered++;
    std::this_thread::sleep_for(std::chrono::microseconds(delaysUs[n % 12]));
    Json::Value payload(Json::objectValue);
    payload["state"] = n % 8;
    return std::vector<Json::Value>{standin::MakeMessage("report_current_state", payload)};
  });
  struct Follower {
    Recorder<int> states;
    std::atomic<int> offThread{0};
  } follower;
  const StateResult pending = RequestCurrentState(
      client_.get(),
      [](void* data, StateResult result) {
        Follower* f = static_cast<Follower*>(data);
        if (!WebsocketImpl::isInReaderThread) f->offThread++;
        f->states.Add(result.state);
        return true;
      },
      &follower);
  ASSERT_EQ(kAsyncCall, pending.code);
  ASSERT_TRUE(follower.states.WaitForCount(1));
  for (int i = 1; i <= kCalls; ++i) {
    const StateResult result = RequestCurrentState(client_.get(), nullptr, nullptr);
    ASSERT_FALSE(result.isError) << "call " << i << ": " << result.message;
    EXPECT_EQ(i % 8, result.state) << "call " << i;
  }
  ASSERT_TRUE(follower.states.WaitForCount(kCalls + 1));
  std::vector<int> expected;
  for (int i = 0; i <= kCalls; ++i) expected.push_back(i % 8);
  EXPECT_EQ(expected, follower.states.values());
  EXPECT_EQ(0, follower.offThread.load());
}

TEST(PingFloodTest, OnlyTheNewestPingIsAnsweredAndAStuckQueueClosesTheConnection) {
  // The service in a process of its own, so this process's memory is the
  // client's.
  StandinProgram program;
  ASSERT_TRUE(program.Start());
  const std::string listening = program.LineStartingWith("listening ");
  ASSERT_FALSE(listening.empty());
  const int port = atoi(listening.c_str() + strlen("listening "));
  std::unique_ptr<SdkClient> client = sdktest::MakeClient(port, ClientTuning());
  Recorder<bool> changes;
  sdktest::DestroyAtExit stop{client};
  SubscribeServiceConnection(
      client.get(),
      [](void* data, ServiceConnectionResult result) {
        static_cast<Recorder<bool>*>(data)->Add(result.connected);
        return true;
      },
      &changes);
  ASSERT_TRUE(Eventually([&] { return client->connection()->IsConnected(); }));
  program.Command("reading off");
  program.LineStartingWith("ok reading");
  const long before = PeakRssKiB();
  // 96 MiB of pings that are never read back: the pongs would pile up.
  for (int i = 0; i < 4; ++i) {
    program.Command("ping 1048576 24");
    program.LineStartingWith("ok ping");
  }
  // The stuck queue closes the connection; the client opens a new one.
  ASSERT_TRUE(changes.WaitForCount(3, 60000));
  EXPECT_EQ((std::vector<bool>{true, false, true}), changes.values());
  if (!SanitizerBuild()) {
    // Piled-up pongs would be 96 MiB; what one pong, the read buffers and
    // the allocator's per-thread arenas take stays well below 64 MiB even on
    // a loaded machine.
    const long grownMiB = (PeakRssKiB() - before) / 1024;
    EXPECT_LT(grownMiB, 64) << "the client grew by " << grownMiB << " MiB";
  }
}

TEST_F(ConnectionLoopTest, DestroyingTheClientFromItsOwnCallbackEndsItAfterTheCallback) {
  Connect();
  struct Shared {
    SdkClient* client;
    std::atomic<int> destroyed{0};
    std::atomic<int> later{0};
  } shared;
  shared.client = client_.release();
  // The first subscriber destroys the client; the second, called for the
  // same report after it, must not run any more. Both are in place before
  // the report comes.
  service_.SetSilent(true);
  RequestCurrentState(
      shared.client,
      [](void* data, StateResult) {
        Shared* s = static_cast<Shared*>(data);
        if (s->destroyed++ == 0) Destroy(s->client);
        return true;
      },
      &shared);
  RequestCurrentState(
      shared.client,
      [](void* data, StateResult) {
        static_cast<Shared*>(data)->later++;
        return true;
      },
      &shared);
  ASSERT_TRUE(service_.WaitForRequests("request_current_state", 2, WaitBoundMs(5000)));
  service_.SetState(CONNECTED);
  ASSERT_TRUE(Eventually([&] { return shared.destroyed.load() > 0; }));
  // The connection thread ends on its own and closes the connection.
  ASSERT_TRUE(service_.WaitForOpenClients(0, WaitBoundMs(5000)));
  EXPECT_EQ(1, shared.destroyed.load());
  EXPECT_EQ(0, shared.later.load());
}

TEST_F(ConnectionLoopTest, ConnectionEventOnEveryOpenAndDropAndNeverFromTheService) {
  Recorder<bool> changes;
  client_ = sdktest::MakeClient(service_.port(), ClientTuning());
  sdktest::DestroyAtExit stop{client_};
  const ServiceConnectionResult pending = SubscribeServiceConnection(
      client_.get(),
      [](void* data, ServiceConnectionResult result) {
        EXPECT_FALSE(result.isError);
        static_cast<Recorder<bool>*>(data)->Add(result.connected);
        return true;
      },
      &changes);
  EXPECT_EQ(kAsyncCall, pending.code);
  EXPECT_EQ(kCallbackRequired, SubscribeServiceConnection(client_.get(), nullptr, nullptr).code);
  // Subscribed before or after the first connect: either way it follows.
  ASSERT_TRUE(Eventually([&] { return client_->connection()->IsConnected(); }));
  // The event of the open comes before any message of the connection.
  EXPECT_FALSE(RequestCurrentState(client_.get(), nullptr, nullptr).isError);
  const size_t first = changes.size();
  service_.PushEvent("sdk_service_connection", Json::Value());
  // A round trip: the pushed event has been handled (and ignored) after it.
  EXPECT_FALSE(RequestCurrentState(client_.get(), nullptr, nullptr).isError);
  service_.DropClients();
  ASSERT_TRUE(changes.WaitForCount(first + 2));
  std::vector<bool> seen = changes.values();
  EXPECT_EQ((std::vector<bool>{false, true}), std::vector<bool>(seen.begin() + first, seen.end()));
}

}  // namespace
}  // namespace braidnetsdk
