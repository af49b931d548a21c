/*
 * Tests the Braidnet SDK's C-level calls and its generic call machinery. It covers fixed error and
 * state texts, the SdkResult setters, every entry point given no client, and creation defaults. It
 * also runs one-shot, persistent, synchronous and asynchronous calls against a StandinService on a
 * local port. CallMachineryTest::Probe builds a call from a HandlerSpec, a reply parser and an
 * optional callback, and runs it through RunCall. A fake clock, advanced and followed by a Wake of
 * the connection, drives timeouts.
 */
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "sdk/typedcall.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/sdktestutil.h"

namespace braidnetsdk {
namespace {

using sdktest::FakeClock;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

// Known codes give fixed texts, with 13 and 3842 sharing one; 9, 14, 3583 and -1 fall back to
// "Unknown error".
TEST(ResultTextTest, ErrorTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {3, "Invalid credentials"},
      {11, "Setting locked by server configuration"},
      {13, "An invalid argument was supplied"},
      {3584, "Result is an async call SDK"},
      {3840, "An error in the SDK"},
      {3841, "Timeout waiting for result"},
      {3842, "An invalid argument was supplied"},
      {3843, "A callback is required for this call"},
      {3844, "Platform does not support this call"},
      {3845, "Not able to establish connection to daemon"},
      {3846, "Synchronous call used from within asynchronous callback. Not supported"},
      {9, "Unknown error"},
      {14, "Unknown error"},
      {3583, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text, ErrorText(c.code)) << c.code;
}

TEST(ResultTextTest, StateNames) {
  const char* names[] = {"LOGGED_OUT", "LOGGING_IN", "LOGGED_IN", "AUTO_CONNECTING",
                         "CONNECTING", "DISCONNECTING", "CONNECTED", "OVERLIMIT"};
  for (int32_t state = 0; state < 8; ++state) EXPECT_STREQ(names[state], StateName(state));
  // States 8 and up and negative values all give "UNKNOWN".
  for (int32_t state : {8, 9, -1, static_cast<int32_t>(0xFFFFFFFFu)}) EXPECT_STREQ("UNKNOWN", StateName(state));
}

TEST(ResultTextTest, SetCutsTheMessageAndFollowsTheCode) {
  SdkResult result{};
  SdkResult::Set(result, 0, std::string(250, 'm'));
  EXPECT_FALSE(result.isError);
  // A 250-character message is cut to 199 characters, and code 0 is not an error.
  EXPECT_EQ(199u, strlen(result.message));
  SdkResult::Set(result, 5, "account");
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(5, result.code);
  EXPECT_STREQ("account", result.message);
  // kAsyncCall is reported as no error and kCallbackRequired as an error, so isError follows the
  // code, not the setter used.
  SdkResult::SetSdkError(result, kAsyncCall);
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(kAsyncCall, result.code);
  SdkResult::SetSdkError(result, kCallbackRequired);
  EXPECT_TRUE(result.isError);
  EXPECT_STREQ("A callback is required for this call", result.message);
}

TEST(ClientHandleTest, WithoutAClientEveryCallFailsWith3840) {
  // With a null client every call returns kSdkError, while Unsubscribe and Destroy simply return.
  const StateResult state = RequestCurrentState(nullptr, nullptr, nullptr);
  EXPECT_TRUE(state.isError);
  EXPECT_EQ(kSdkError, state.code);
  EXPECT_STREQ("An error in the SDK", state.message);
  EXPECT_EQ(kSdkError, SubscribeEventJson(nullptr, "x", nullptr, nullptr).code);
  EXPECT_EQ(kSdkError, SendRequestJson(nullptr, "x", nullptr).code);
  EXPECT_EQ(kSdkError, StatSubscribe(nullptr, 1, 0, nullptr).code);
  EXPECT_EQ(kSdkError, SetAppName(nullptr, "x").code);
  Unsubscribe(nullptr, 1);
  Destroy(nullptr);
}

TEST(ClientHandleTest, DefaultsAndPromptDestroyWithNoService) {
  ClientOptions options;
  DefaultOptions(&options);
  EXPECT_STREQ("", options.appName);
  EXPECT_STREQ("127.0.0.1", options.host);
  EXPECT_EQ(9330, options.port);
  // Nothing listens on the port; the 45 s statistics period must not hold
  // up destruction.
  sdktest::ReservedPort nowhere;
  // The reserved port gives the client an address with nothing listening.
  ASSERT_NE(0, nowhere.port());
  const auto start = std::chrono::steady_clock::now();
  // Create still returns a client with a connection object though nothing answers.
  SdkClient* client = Create(nowhere.port());
  ASSERT_NE(nullptr, client->connection());
  Destroy(client);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(WaitBoundMs(2000)));
}

TEST(ClientHandleTest, ApplicationNameIsSentAtCreation) {
  standin::StandinService service;
  ASSERT_TRUE(service.Start());
  ClientOptions options;
  DefaultOptions(&options);
  options.port = static_cast<uint16_t>(service.port());
  // snprintf bounds the copy to the size of the appName array.
  snprintf(options.appName, sizeof(options.appName), "%s", "Braidnet Test");
  SdkClient client(options);
  ASSERT_TRUE(service.WaitForRequests("set_app_name", 1, WaitBoundMs(5000)));
  EXPECT_EQ("{\"name\":\"Braidnet Test\"}", braidnet::json::write(service.RequestsNamed("set_app_name")[0].payload));
}

// Calls built on the generic machinery, against the stand-in.
class CallMachineryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    client_ = sdktest::MakeClient(service_.port(), clock_);
    ASSERT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
  }

  // A one-shot call asking "request_probe" and completing on "report_probe".
  StateResult Probe(const CallOptions& options, int64_t timeoutMs, Recorder<StateResult>* recorder) {
    HandlerSpec spec;
    HandlerSpec::AddRequest(spec, "request_probe");
    HandlerSpec::AddEventFilter(spec, "report_probe");
    spec.timeoutMs = timeoutMs;
    // Accepts only "report_probe" and reads the state from element 1 of the message, so
    // PushEvent("report_probe", 7) yields state 7.
    ReplyParser<StateResult> parser = [](const std::string& name, const std::string&, const Json::Value& message,
                                         StateResult& result) {
      if (name != "report_probe") return false;
      result.isError = false;
      result.state = braidnet::json::asInt(braidnet::json::element(message, 1));
      return true;
    };
    CallbackInvoker<StateResult> invoker;
    if (recorder) {
      // Records each completion so the test can wait on the recorder.
      invoker = [recorder](StateResult& result) {
        recorder->Add(result);
        return false;
      };
    }
    // For an asynchronous call the result comes later through the recorder; for a synchronous one
    // it is returned here.
    return RunCall<StateResult>(client_.get(), std::move(spec), options, parser, invoker);
  }

  void Advance(int64_t ms) {
    clock_->Advance(ms);
    // Wake makes the connection thread check its deadlines against the new fake time.
    client_->connection()->Wake();
  }

  standin::StandinService service_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<SdkClient> client_;
};

TEST_F(CallMachineryTest, ACallsOwnTimeOutReplacesTheDefault) {
  Recorder<StateResult> results;
  sdktest::DestroyAtExit stop{client_};
  Probe(CallOptions::OneShot(true), 10000, &results);
  ASSERT_TRUE(service_.WaitForRequests("request_probe", 1, WaitBoundMs(5000)));
  // At 5001 ms nothing has completed; the marker round trip proves the connection thread ran after
  // the clock moved, before the count is checked.
  Advance(5001);
  SendRequestJson(client_.get(), "marker", nullptr);  // one more turn of the connection thread
  ASSERT_TRUE(service_.WaitForRequests("marker", 1, WaitBoundMs(5000)));
  EXPECT_EQ(0u, results.size());
  // The total is now 10001 ms, past the call's own 10000 ms limit, so it ends with kTimeout.
  Advance(5000);
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_EQ(kTimeout, results.values()[0].code);
  EXPECT_TRUE(results.values()[0].isError);
}

// A synchronous request written straight onto the socket does not wake the
// connection thread, which may wait with no deadline: the unanswered call
// must still time out, on the real clock.
TEST_F(CallMachineryTest, UnansweredSynchronousCallsTimeOutOnTheRealClock) {
  // Replaces the fake-clock client with one on default tuning, so these timeouts run on the real
  // clock.
  client_ = sdktest::MakeClient(service_.port(), ClientTuning());
  ASSERT_TRUE(sdktest::Eventually([&] { return client_->connection()->IsConnected(); }));
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const StateResult result = Probe(CallOptions::OneShot(false), 30, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(kTimeout, result.code);
  }
  // Each timed-out synchronous call has also removed its handler.
  EXPECT_EQ(0u, client_->connection()->HandlerCount());
}

TEST_F(CallMachineryTest, SettingsErrorsEndOnlyTheCallThatNamesTheSetting) {
  Recorder<StateResult> results;
  Recorder<StateResult> unrelated;
  sdktest::DestroyAtExit stop{client_};
  // Only this call names "server_auto_connect"; the next one names no setting.
  Probe(CallOptions::OneShot(true, "server_auto_connect"), HandlerSpec::kDefaultTimeoutMs, &results);
  Probe(CallOptions::OneShot(true), HandlerSpec::kDefaultTimeoutMs, &unrelated);
  ASSERT_TRUE(service_.WaitForRequests("request_probe", 2, WaitBoundMs(5000)));
  Json::Value other;
  other["setting"] = "killswitch";
  other["type"] = 12;
  other["msg"] = "locked";
  // An error for another setting, and one with no setting, must leave both calls running.
  service_.PushEvent("report_settings_error", other);
  Json::Value noSetting;
  noSetting["type"] = 11;
  noSetting["msg"] = "no setting";
  service_.PushEvent("report_settings_error", noSetting);
  Json::Value mine;
  mine["setting"] = "server_auto_connect";
  mine["type"] = 11;
  mine["msg"] = "Locked by the server";
  service_.PushEvent("report_settings_error", mine);
  // The error naming the setting ends only the first call, its type becoming the code and its msg
  // the message.
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_TRUE(results.values()[0].isError);
  EXPECT_EQ(11, results.values()[0].code);
  EXPECT_STREQ("Locked by the server", results.values()[0].message);
  // The unrelated call is still waiting and completes normally with state 3.
  service_.PushEvent("report_probe", 3);
  ASSERT_TRUE(unrelated.WaitForCount(1));
  EXPECT_EQ(1u, results.size());
  EXPECT_EQ(3, unrelated.values()[0].state);
}

TEST_F(CallMachineryTest, SynchronousPersistentCallEndsAtItsFirstAnswer) {
  // Run on another thread because a synchronous call blocks until answered; the timeout here is 0.
  auto call = std::async(std::launch::async, [this] { return Probe(CallOptions::Persistent(false), 0, nullptr); });
  ASSERT_TRUE(service_.WaitForRequests("request_probe", 1, WaitBoundMs(5000)));
  service_.PushEvent("report_probe", 7);
  const StateResult result = call.get();
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(kNoError, result.code);
  EXPECT_EQ(7, result.state);
  // Though persistent, the synchronous call drops its handler after its first answer.
  EXPECT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 0; }));
}

TEST_F(CallMachineryTest, LocalErrorWithoutMembersReadsAsAnSdkError) {
  auto holder = std::make_shared<ResultHolder<StateResult>>();
  // A handler built directly, with no client, takes an empty "sdk_error" object.
  CompletionHandler<StateResult> handler(std::make_shared<DoneSignal>(), holder, CallOptions::OneShot(false),
                                         ParseStateReply, nullptr);
  EXPECT_TRUE(handler.OnReply("sdk_error", "sdk_error", Json::Value(Json::objectValue)));
  EXPECT_EQ(kSdkError, holder->result.code);
  EXPECT_STREQ("Error from SDK", holder->result.message);
}

TEST_F(CallMachineryTest, RawRequestsAndSubscriptions) {
  EXPECT_EQ(kSdkInvalidArgument, SendRequestJson(client_.get(), "handle_url_scheme", "{\"url\":").code);
  const SdkResult sent = SendRequestJson(client_.get(), "handle_url_scheme", nullptr);
  EXPECT_FALSE(sent.isError);
  EXPECT_EQ(0, sent.code);
  EXPECT_STREQ("", sent.message);
  ASSERT_TRUE(service_.WaitForRequests("handle_url_scheme", 1, WaitBoundMs(5000)));
  EXPECT_EQ(1u, service_.RequestsNamed("handle_url_scheme").size());
  EXPECT_TRUE(service_.RequestsNamed("handle_url_scheme")[0].payload.isNull());

  struct Sink {
    SdkClient* client;
    Recorder<std::string> texts;
    SubscriptionId id = 0;
  } sink{client_.get(), {}};
  sdktest::DestroyAtExit stop{client_};
  const EventJsonResult pending = SubscribeEventJson(
      client_.get(), "report_connection_settings",
      [](EventJsonResult* result, void* data) {
        auto* s = static_cast<Sink*>(data);
        s->texts.Add(result->name + " " + result->json);
        // Unsubscribing its own id from inside its callback is part of what this test covers.
        Unsubscribe(s->client, s->id);  // its own registration, from its callback
        return true;
      },
      &sink);
  // The id is stored before any matching event is pushed, so the callback sees it.
  sink.id = pending.subscriptionId;
  // The "_extra" event has a longer name and must not match the subscription.
  service_.PushEvent("report_connection_settings_extra", 1);
  service_.PushEvent("report_connection_settings", 2);
  service_.PushEvent("report_connection_settings", 3);
  // The marker round trip gives the events pushed before it time to reach the client.
  SendRequestJson(client_.get(), "marker", nullptr);
  ASSERT_TRUE(service_.WaitForRequests("marker", 1, WaitBoundMs(5000)));
  ASSERT_TRUE(sink.texts.WaitForCount(1));
  EXPECT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 0; }));
  // Only the event carrying 2 is recorded, since the callback unsubscribed itself; the JSON is the
  // whole event array.
  EXPECT_EQ(std::vector<std::string>{"report_connection_settings [\"report_connection_settings\",2]"},
            sink.texts.values());
}

}  // namespace
}  // namespace braidnetsdk
