// The page's delayed reconnect against the stand-in service.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/safejson.h"
#include "desktopui/braidnetmessagehandler.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "sdk/braidnetsdk.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/logcollector.h"

namespace {

using sdktest::Eventually;

// Each test gets the service, a client connected to it, a started worker and a handler built on
// both. TearDown releases them in reverse, handler first.
class DelayedReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    client_.reset(braidnetsdk::Create(service_.port()), braidnetsdk::Destroy);
    // The client must have an open connection before the handler sends it any request.
    ASSERT_TRUE(service_.WaitForOpenClients(1, 10000));
    worker_->SetName("WorkerThread");
    worker_->Start();
    handler_ = std::make_unique<BraidnetMessageHandler>(client_, worker_);
  }

  void TearDown() override {
    handler_.reset();
    worker_->Stop();
    client_.reset();
    service_.Stop();
  }

  void Send(const std::string& text) { handler_->HandleMessage(text); }

  // Returns once the worker thread has run everything due within |ms| from
  // now, a reconnect included.
  void PassOnWorker(int ms) {
    rtc::Event passed;
    worker_->PostDelayedTask(
        RTC_FROM_HERE, [&passed] { passed.Set(); }, ms);
    // The wait is bounded at ms plus 10 s so a stalled worker fails the test instead of hanging
    // it.
    ASSERT_TRUE(passed.Wait(ms + 10000));
  }

  // The service has received every request sent before this call: it
  // answers them in order.
  void Flush() {
    // The request has no callback, and only its error flag is checked.
    EXPECT_FALSE(braidnetsdk::RequestCurrentState(client_.get(), nullptr, nullptr).isError);
  }

  size_t Connects() { return service_.RequestsNamed("server_auto_connect").size(); }

  testing_util::LogCollector log_;
  standin::StandinService service_;
  std::shared_ptr<braidnetsdk::SdkClient> client_;
  std::shared_ptr<rtc::Thread> worker_ = rtc::Thread::Create();
  std::unique_ptr<BraidnetMessageHandler> handler_;
};

TEST_F(DelayedReconnectTest, ClearedBeforeItIsDueNeverConnects) {
  Send(R"({"cmd":"delayedReconnect","data":{"delay":300}})");
  Send(R"({"cmd":"clearDelayedReconnect"})");
  // 500 ms is well past the 300 ms delay, so a reconnect that survived the clear would have fired.
  PassOnWorker(500);
  Flush();
  EXPECT_EQ(Connects(), 0u);
  EXPECT_EQ(log_.Count("Reconnecting in 300"), 1);
  EXPECT_EQ(log_.Count("calling delayed reconnect"), 0);
}

TEST_F(DelayedReconnectTest, TwoInARowConnectOnceAfterTheSecondDelay) {
  Send(R"({"cmd":"delayedReconnect","data":{"delay":300}})");
  // The second request arrives 150 ms into the first delay. A connect no earlier than 300 ms after
  // it shows the first timer was replaced, not kept.
  PassOnWorker(150);
  const int64_t second = rtc::TimeMillis();
  Send(R"({"cmd":"delayedReconnect","data":{"delay":300}})");
  ASSERT_TRUE(service_.WaitForRequests("server_auto_connect", 1, 10000));
  EXPECT_GE(rtc::TimeMillis() - second, 300);
  EXPECT_EQ(
      braidnet::json::getString(service_.RequestsNamed("server_auto_connect")[0].payload, "server"),
      "auto");

  // Another 500 ms shows that the first request never adds a second connect.
  PassOnWorker(500);
  Flush();
  EXPECT_EQ(Connects(), 1u);
  EXPECT_EQ(log_.Count("calling delayed reconnect"), 1);
  EXPECT_TRUE(Eventually([&] { return log_.Count("delayed reconnect successful") == 1; }, 10000));
}

TEST_F(DelayedReconnectTest, FailedReconnectIsOnlyLogged) {
  Json::Value error(Json::objectValue);
  error["type"] = 4;
  error["msg"] = "No servers available";
  // The service answers the connect with this error report, whose msg the handler logs.
  service_.SetReport("report_connect_error", error);
  Send(R"({"cmd":"delayedReconnect","data":{"delay":10}})");
  EXPECT_TRUE(Eventually(
      [&] { return log_.Count("delayed reconnect failed No servers available") == 1; }, 10000));
  PassOnWorker(100);
  Flush();
  // A failed reconnect is not retried: there is exactly one connect.
  EXPECT_EQ(Connects(), 1u);
}

// "delay" reads as a 32-bit integer with the safe reads' conversions.
TEST_F(DelayedReconnectTest, DelayConversions) {
  struct Case {
    const char* delay;
    const char* logged;
  };
  const Case cases[] = {
      {"\"5000\"", "Reconnecting in 0"},      // a string reads 0
      {"4294967296", "Reconnecting in 0"},    // 2^32: its low 32 bits
      {"4294967596", "Reconnecting in 300"},  // 2^32 + 300
      {"4294967295", "Reconnecting in -1"},   // due at once
      {"null", "Reconnecting in 0"},          // present, so not the missing-member error
      {"{\"ms\":300}", "Reconnecting in 0"},
  };
  size_t connects = 0;
  // Each case must add exactly one connect within 500 ms, the 0 and -1 delays included, so
  // connects rises by one per case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    testing_util::LogCollector log;
    Send(std::string(R"({"cmd":"delayedReconnect","data":{"delay":)") + c.delay + "}}");
    EXPECT_EQ(log.Count(c.logged), 1);
    PassOnWorker(500);
    Flush();
    EXPECT_EQ(Connects(), ++connects);
  }
}

TEST_F(DelayedReconnectTest, PendingReconnectEndsWithTheHandler) {
  Send(R"({"cmd":"delayedReconnect","data":{"delay":300}})");
  // The handler is destroyed with a 300 ms reconnect still pending, and no reconnect may follow
  // it.
  handler_.reset();
  PassOnWorker(500);
  Flush();
  EXPECT_EQ(Connects(), 0u);
  EXPECT_EQ(log_.Count("calling delayed reconnect"), 0);
}

}  // namespace
