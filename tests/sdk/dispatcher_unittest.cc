#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "sdk/websocketimpl.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/sdktestutil.h"

namespace braidnetsdk {
namespace {

using sdktest::FakeClock;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

// A parse failure is recorded as a test failure naming the text, but the value is still returned
// and the test goes on with it.
Json::Value ParseJson(const char* text) {
  Json::Value value;
  EXPECT_TRUE(braidnet::json::parse(text, &value)) << text;
  return value;
}

// The rows pin down the filter rules: a member given as null needs the member but accepts any
// value; values must match in type too ("6" is not 6); a filter with members needs an object
// payload and fails on an array or no payload; a filter without members accepts any payload; names
// must match exactly; extra members in the message are ignored, but every filter member must be
// present.
TEST(EventFilterTest, MatchesByNameAndMembers) {
  struct Case {
    const char* message;
    const char* members;  // null: a filter without members
    bool matches;
  } cases[] = {
      {R"(["report_current_state",{"state":6}])", R"({"state":6})", true},
      {R"(["report_current_state",{"state":6}])", R"({"state":2})", false},
      {R"(["report_current_state",{"state":2}])", R"({"state":null})", true},
      {R"(["report_current_state",{"other":2}])", R"({"state":null})", false},
      {R"(["report_current_state",{"state":"6"}])", R"({"state":6})", false},
      {R"(["report_current_state",[6]])", R"({"state":6})", false},
      {R"(["report_current_state"])", R"({"state":6})", false},
      {R"(["report_current_state",7])", nullptr, true},
      {R"(["report_current_state_x",{"state":6}])", nullptr, false},
      {R"(["report_x",{"uuid":"a","type":0,"more":1}])", R"({"uuid":"a","type":0})", true},
      {R"(["report_x",{"uuid":"a"}])", R"({"uuid":"a","type":0})", false},
  };
  // The filter name is chosen per row: names with the prefix "report_x" (rfind at 0 is a prefix
  // test) get a "report_x" filter, all others "report_current_state"; so "report_current_state_x"
  // is checked against "report_current_state" and must fail on the name alone.
  for (const Case& c : cases) {
    HandlerSpec spec;
    const Json::Value message = ParseJson(c.message);
    const std::string name = braidnet::json::asString(braidnet::json::element(message, 0));
    if (c.members) {
      HandlerSpec::AddEventFilter(spec, name.rfind("report_x", 0) == 0 ? "report_x" : "report_current_state",
                                  ParseJson(c.members));
    } else {
      HandlerSpec::AddEventFilter(spec, "report_current_state");
    }
    EXPECT_EQ(c.matches, FilterMatches(spec.eventFilters[0], name, message)) << c.message << " " << c.members;
  }
}

// A request is a compact array of name, payload and the "braidnet_sdk" tag; an empty payload is
// written as null, and the line feed ends the message.
TEST(RequestMessageTest, IsACompactArrayEndingInALineFeed) {
  EXPECT_EQ("[\"request_current_state\",null,\"braidnet_sdk\"]\n", BuildRequestMessage("request_current_state", {}));
  EXPECT_EQ("[\"server_auto_connect\",{\"server\":\"auto\"},\"braidnet_sdk\"]\n",
            BuildRequestMessage("server_auto_connect", ParseJson(R"({"server":"auto"})")));
}

// A connection that never reaches a service: the test thread calls the
// dispatcher itself.
class DispatcherTest : public ::testing::Test {
 protected:
  // The FakeClock never moves by itself, and nowhere_ is a reserved port no service answers, so
  // nothing but the test's own calls reaches the dispatcher.
  DispatcherTest() {
    ConnectionParams params;
    params.clock = std::make_shared<FakeClock>();
    impl_ = std::make_unique<WebsocketImpl>("127.0.0.1", nowhere_.port(), params);
  }

  // Registers a handler that logs "tag:name" and answers |remove|.
  SubscriptionId Add(HandlerSpec spec, const std::string& tag, bool remove = false) {
    // The lambda keeps tag and remove by value. A ":null" suffix marks a call made with no parsed
    // message, as for broken JSON or a raw-text handler reached before any handler parsed the
    // text; returning true has the dispatcher remove the handler after this call.
    return impl_->AddHandler(std::move(spec), [this, tag, remove](const std::string& name, const std::string&,
                                                                  const Json::Value& message) {
      calls_.push_back(tag + ":" + name + (message.isNull() ? ":null" : ""));
      return remove;
    });
  }

  // A spec that matches by message name alone, with no event filter.
  static HandlerSpec Replies(const std::string& name) {
    HandlerSpec spec;
    HandlerSpec::AddReplyName(spec, name);
    return spec;
  }

  // Declared before impl_, so the port is reserved before the constructor body reads it, and it
  // outlives impl_ on destruction.
  sdktest::ReservedPort nowhere_;
  std::unique_ptr<WebsocketImpl> impl_;
  std::vector<std::string> calls_;
};

// Waiters watch for their answer first while answers come quickly; after a
// few slow answers in a row only an occasional waiter does, and the first
// quick answer it sees brings the watch back for all.
TEST_F(DispatcherTest, WaitersStopWatchingForSlowAnswersAndStartAgainWhenTheyAreQuick) {
  EXPECT_TRUE(impl_->AnswersComeQuickly());
  // Two slow answers in a row are not enough: waiters still all watch.
  impl_->NoteAnswerWatch(false);
  impl_->NoteAnswerWatch(false);
  EXPECT_TRUE(impl_->AnswersComeQuickly());
  // The third slow answer in a row switches to occasional watching.
  impl_->NoteAnswerWatch(false);
  int watching = 0;
  // Of 64 asks, between 1 and 8 say yes, so some waiter still watches and can notice answers
  // turning quick.
  for (int i = 0; i < 64; ++i) watching += impl_->AnswersComeQuickly() ? 1 : 0;
  EXPECT_GE(watching, 1);
  EXPECT_LE(watching, 8);
  // One quick answer seen turns watching back on for every waiter.
  impl_->NoteAnswerWatch(true);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(impl_->AnswersComeQuickly());
}

// "first" returns true and is removed after its first call, so the second dispatch reaches only
// "second"; "other" never matches, and it and "second" are the two handlers left.
TEST_F(DispatcherTest, CallsMatchingHandlersInOrderAndRemovesOnTrue) {
  Add(Replies("report_a"), "first", true);
  Add(Replies("report_b"), "other");
  Add(Replies("report_a"), "second");
  impl_->DispatchMessage(R"(["report_a",{}])");
  impl_->DispatchMessage(R"(["report_a",{}])");
  EXPECT_EQ((std::vector<std::string>{"first:report_a", "second:report_a", "second:report_a"}), calls_);
  EXPECT_EQ(2u, impl_->HandlerCount());
}

// None of these envelopes yields a readable name (unterminated, an object, a space before the
// name, no closing quote, empty), so no handler runs.
TEST_F(DispatcherTest, MalformedEnvelopesAreIgnoredAndBrokenJsonStillDelivered) {
  Add(Replies("ab"), "h");
  HandlerSpec filtered;
  HandlerSpec::AddEventFilter(filtered, "report_a");
  Add(filtered, "f");
  for (const char* text : {"[\"ab", "{\"ab\":1}", "[ \"ab\",1]", "[\"report_a,{}]", ""}) {
    impl_->DispatchMessage(text);
  }
  EXPECT_TRUE(calls_.empty());
  // Here the name is readable but the body is not JSON: the filter without members still matches
  // and its handler is called with a null message.
  impl_->DispatchMessage(R"(["report_a",{broken)");
  EXPECT_EQ(std::vector<std::string>{"f:report_a:null"}, calls_);
}

// A reply name listed twice calls its handler twice per message, while for filters the walk stops
// at the first that matches: all three filters match {"state":2}, yet "filters" runs once.
TEST_F(DispatcherTest, NameListedTwiceCallsTwiceAndOnlyTheFirstMatchingFilterCalls) {
  HandlerSpec spec = Replies("report_a");
  HandlerSpec::AddReplyName(spec, "report_a");
  Add(spec, "twice");
  HandlerSpec filters;
  HandlerSpec::AddEventFilter(filters, "report_s", ParseJson(R"({"state":2})"));
  HandlerSpec::AddEventFilter(filters, "report_s", ParseJson(R"({"state":null})"));
  HandlerSpec::AddEventFilter(filters, "report_s");
  Add(filters, "filters");
  impl_->DispatchMessage(R"(["report_a",1])");
  impl_->DispatchMessage(R"(["report_s",{"state":2}])");
  EXPECT_EQ((std::vector<std::string>{"twice:report_a", "twice:report_a", "filters:report_s"}), calls_);
}

// The message is parsed only once a handler that needs it is reached: in the second dispatch "raw"
// runs before "parsed" and still gets null, while "raw2", after it, gets the parsed value.
TEST_F(DispatcherTest, RawTextHandlersGetTheMessageOnlyIfSomeoneParsedIt) {
  HandlerSpec raw = Replies("report_a");
  raw.wantsRawText = true;
  Add(raw, "raw");
  impl_->DispatchMessage(R"(["report_a",{}])");
  Add(Replies("report_a"), "parsed");
  Add(raw, "raw2");
  impl_->DispatchMessage(R"(["report_a",{}])");
  EXPECT_EQ((std::vector<std::string>{"raw:report_a:null", "raw:report_a:null", "parsed:report_a",
                                      "raw2:report_a"}),
            calls_);
}

// The handler removes itself and "later" and adds "added" during the walk: "later" is skipped,
// "added" waits for the next dispatch, and "middle" and "added" are the two handlers left.
TEST_F(DispatcherTest, CompletionsMayRemoveAndAddHandlersDuringTheWalk) {
  SubscriptionId self = 0;
  SubscriptionId later = 0;
  self = impl_->AddHandler(Replies("report_a"), [&](const std::string&, const std::string&, const Json::Value&) {
    calls_.push_back("self");
    impl_->RemoveHandler(self);
    impl_->RemoveHandler(later);
    Add(Replies("report_a"), "added");
    return false;
  });
  Add(Replies("report_a"), "middle");
  later = Add(Replies("report_a"), "later");
  impl_->DispatchMessage(R"(["report_a",0])");
  EXPECT_EQ((std::vector<std::string>{"self", "middle:report_a"}), calls_);
  calls_.clear();
  impl_->DispatchMessage(R"(["report_a",0])");
  EXPECT_EQ((std::vector<std::string>{"middle:report_a", "added:report_a"}), calls_);
  EXPECT_EQ(2u, impl_->HandlerCount());
  // An unknown id leaves the handlers as they were.
  impl_->RemoveHandler(12345678);  // unknown: ignored
  EXPECT_EQ(2u, impl_->HandlerCount());
}

// AddHandler must not wait for the lock a running dispatch holds; otherwise the test thread,
// holding ownerMutex, and the dispatcher, waiting for it, would block each other for good.
TEST_F(DispatcherTest, SubscribingHoldingAMutexThatACallbackWaitsForDoesNotDeadlock) {
  std::mutex ownerMutex;
  std::promise<void> entered;
  impl_->AddHandler(Replies("report_a"), [&](const std::string&, const std::string&, const Json::Value&) {
    entered.set_value();
    std::lock_guard<std::mutex> lock(ownerMutex);  // what an owner's callback does
    return true;
  });
  // Taken before the dispatch starts, so the callback is certain to block on it.
  std::unique_lock<std::mutex> owner(ownerMutex);
  std::thread dispatcher([this] { impl_->DispatchMessage(R"(["report_a",0])"); });
  // Only after the callback has started does the registration below happen while the dispatch is
  // inside it.
  entered.get_future().wait();
  // The dispatch now holds the handler lock and waits for ownerMutex.
  Add(Replies("report_b"), "new");
  owner.unlock();
  dispatcher.join();
  // The handler added during the blocked dispatch was not lost; the first handler returned true
  // and is gone, so only "new" runs.
  impl_->DispatchMessage(R"(["report_b",0])");
  EXPECT_EQ(std::vector<std::string>{"new:report_b"}, calls_);
}

// A client and a stand-in service on a free port, with a clock the test
// moves.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  // Returns once both ends have finished the handshake.
  void Connect() {
    // Connect waits for both ends: the service counting one open client, then the client reporting
    // itself connected.
    client_ = sdktest::MakeClient(service_.port(), clock_);
    ASSERT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
    ASSERT_TRUE(sdktest::Eventually([&] { return client_->connection()->IsConnected(); }));
  }

  // Waking the connection thread after moving the clock lets it see the new time now instead of at
  // its next wake-up.
  void Advance(int64_t ms) {
    clock_->Advance(ms);
    client_->connection()->Wake();
  }

  // Waits for an exact count, for example to know a call's handler is registered before the clock
  // is moved.
  bool WaitForHandlers(size_t count) {
    return sdktest::Eventually([&] { return client_->connection()->HandlerCount() == count; });
  }

  // At this level returning true keeps the subscription and false ends it, the reverse of the
  // dispatcher's handlers above.
  static bool RecordState(void* recorder, StateResult result) {
    static_cast<Recorder<StateResult>*>(recorder)->Add(result);
    return true;
  }

  standin::StandinService service_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<SdkClient> client_;
};

// Refused handshakes are retried about 250 ms apart: each gap is checked between 240 and 1000 ms.
TEST_F(ConnectionTest, ReconnectsAbout250MsApartWhileTheServiceRefuses) {
  service_.SetHandshakeMode(standin::HandshakeMode::kReject);
  client_ = sdktest::MakeClient(service_.port(), clock_);
  ASSERT_TRUE(service_.WaitUntil([&] { return service_.HandshakeTimesMs().size() >= 5; },
                                 WaitBoundMs(5000)));
  const std::vector<int64_t> times = service_.HandshakeTimesMs();
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 240);
    EXPECT_LE(times[i] - times[i - 1], 1000);
  }
  // Once the service answers again, the client that kept retrying gets through without being
  // remade.
  service_.SetHandshakeMode(standin::HandshakeMode::kAnswer);
  EXPECT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
}

// With a 100 ms handshake time-out, a silent attempt fails after 100 ms and the retry waits about
// 250 ms more, so attempts are at least 340 ms apart.
TEST_F(ConnectionTest, SilentHandshakesFailAndRetryAndDoNotHoldUpDestruction) {
  service_.SetHandshakeMode(standin::HandshakeMode::kSilent);
  ClientTuning tuning;
  tuning.clock = clock_;
  tuning.handshakeTimeoutMs = 100;
  client_ = sdktest::MakeClient(service_.port(), tuning);
  ASSERT_TRUE(service_.WaitUntil([&] { return service_.HandshakeTimesMs().size() >= 3; },
                                 WaitBoundMs(5000)));
  const std::vector<int64_t> times = service_.HandshakeTimesMs();
  EXPECT_GE(times[2] - times[1], 100 + 240);
  client_.reset();

  service_.ClearRecords();
  // Destroying the client during a handshake must return within the 1 s bound rather than waiting
  // out the 2 s time-out.
  client_ = sdktest::MakeClient(service_.port(), clock_);  // the 2 s handshake time-out
  ASSERT_TRUE(service_.WaitUntil([&] { return service_.Handshakes().size() == 1; },
                                 WaitBoundMs(5000)));
  const auto start = std::chrono::steady_clock::now();
  client_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(WaitBoundMs(1000)));
}

// The subscription's first answer has the service's state then; after a restart the report of the
// new state reaches the same handler, and the request count of 1 shows the subscription was never
// sent again.
TEST_F(ConnectionTest, PersistentSubscriptionIsAnsweredAfterTheServiceRestarts) {
  Connect();
  Recorder<StateResult> states;
  sdktest::DestroyAtExit stop{client_};
  const StateResult pending = RequestCurrentState(client_.get(), RecordState, &states);
  ASSERT_TRUE(states.WaitForCount(1));
  EXPECT_EQ(LOGGED_IN, states.values()[0].state);
  EXPECT_EQ(pending.subscriptionId, states.values()[0].subscriptionId);

  service_.Stop();
  ASSERT_TRUE(sdktest::Eventually([&] { return !client_->connection()->IsConnected(); }));
  ASSERT_TRUE(service_.Start());
  ASSERT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
  service_.SetState(CONNECTED);
  ASSERT_TRUE(states.WaitForCount(2));
  EXPECT_EQ(CONNECTED, states.values()[1].state);
  EXPECT_FALSE(states.values()[1].isError);
  EXPECT_EQ(1u, service_.RequestsNamed("request_current_state").size());  // nothing is resent
}

// With the service away the call waits: 5000 ms of fake time is not yet its time-out and one more
// ms is, after which its handler is gone and the queued request is sent once the service is back.
TEST_F(ConnectionTest, ServiceAwayGivesUnableToConnectAfterTheTimeOutAndTheRequestLeavesLater) {
  service_.Stop();
  client_ = sdktest::MakeClient(service_.port(), clock_);
  auto call = std::async(std::launch::async, [this] { return RequestCurrentState(client_.get(), nullptr, nullptr); });
  ASSERT_TRUE(WaitForHandlers(1));
  Advance(5000);
  EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(50)));
  Advance(1);
  const StateResult result = call.get();
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(kUnableToConnect, result.code);
  EXPECT_STREQ("Unable to connect", result.message);
  EXPECT_EQ(0u, client_->connection()->HandlerCount());

  ASSERT_TRUE(service_.Start());
  EXPECT_TRUE(service_.WaitForRequests("request_current_state", 1, WaitBoundMs(5000)));
}

// The request was sent and its handler registered; 5001 ms of fake time passes its time-out.
TEST_F(ConnectionTest, SilentServiceGivesTimeout) {
  Connect();
  service_.SetSilent(true);
  auto call = std::async(std::launch::async, [this] { return RequestCurrentState(client_.get(), nullptr, nullptr); });
  ASSERT_TRUE(service_.WaitForRequests("request_current_state", 1, WaitBoundMs(5000)));
  ASSERT_TRUE(WaitForHandlers(1));
  Advance(5001);
  const StateResult result = call.get();
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(kTimeout, result.code);
  EXPECT_STREQ("Timeout", result.message);
}

// Neither handler times out after 1000000 ms: the state subscription had already been answered,
// and the raw subscription follows a name only; both still get their next message.
TEST_F(ConnectionTest, OnlyUnansweredHandlersWithEventFiltersTimeOut) {
  Connect();
  Recorder<StateResult> states;
  Recorder<std::string> raw;
  sdktest::DestroyAtExit stop{client_};
  RequestCurrentState(client_.get(), RecordState, &states);
  ASSERT_TRUE(states.WaitForCount(1));
  SubscribeEventJson(
      client_.get(), "report_raw",
      [](EventJsonResult* result, void* recorder) {
        static_cast<Recorder<std::string>*>(recorder)->Add(std::to_string(result->code) + " " + result->json);
        return true;
      },
      &raw);
  ASSERT_TRUE(WaitForHandlers(2));
  Advance(1000000);
  service_.PushEvent("report_raw", 1);
  service_.SetState(CONNECTED);
  ASSERT_TRUE(raw.WaitForCount(1));
  ASSERT_TRUE(states.WaitForCount(2));
  EXPECT_EQ(std::vector<std::string>{"3584 [\"report_raw\",1]"}, raw.values());
  EXPECT_EQ(CONNECTED, states.values()[1].state);
  EXPECT_FALSE(states.values()[1].isError);
}

// The callback's synchronous call is refused with kSyncCallFromCallback, and returning false ends
// the subscription after this one answer.
TEST_F(ConnectionTest, SynchronousCallFromACallbackIsRefusedWithoutSending) {
  Connect();
  struct Probe {
    SdkClient* client;
    Recorder<StateResult> inner;
  } probe{client_.get(), {}};
  sdktest::DestroyAtExit stop{client_};
  RequestCurrentState(
      client_.get(),
      [](void* data, StateResult) {
        auto* p = static_cast<Probe*>(data);
        p->inner.Add(RequestCurrentState(p->client, nullptr, nullptr));
        return false;
      },
      &probe);
  ASSERT_TRUE(probe.inner.WaitForCount(1));
  const StateResult inner = probe.inner.values()[0];
  EXPECT_TRUE(inner.isError);
  EXPECT_EQ(kSyncCallFromCallback, inner.code);
  EXPECT_STREQ("Synchronous call used from within asynchronous callback. Not supported", inner.message);
  // Requests leave in order: once the marker is in, a sent inner request would be too.
  SendRequestJson(client_.get(), "marker", nullptr);
  ASSERT_TRUE(service_.WaitForRequests("marker", 1, WaitBoundMs(5000)));
  EXPECT_EQ(1u, service_.RequestsNamed("request_current_state").size());
}

// keep starts at 2: the first answer returns true (1 > 0) and the second false (0), so the handler
// goes after two answers and later reports add nothing.
TEST_F(ConnectionTest, AsyncCallsReturnPendingAndPersistUntilTheCallbackSaysNo) {
  Connect();
  struct Counter {
    Recorder<StateResult> results;
    std::atomic<int> keep{2};
  } counter;
  sdktest::DestroyAtExit stop{client_};
  const StateResult first = RequestCurrentState(
      client_.get(),
      [](void* data, StateResult result) {
        auto* c = static_cast<Counter*>(data);
        c->results.Add(result);
        return --c->keep > 0;
      },
      &counter);
  EXPECT_FALSE(first.isError);
  EXPECT_EQ(kAsyncCall, first.code);
  EXPECT_STREQ("Result is an async call SDK", first.message);
  ASSERT_TRUE(counter.results.WaitForCount(1));
  EXPECT_EQ(kAsyncCall, counter.results.values()[0].code);  // parsers keep code and text
  service_.SetState(CONNECTING);
  ASSERT_TRUE(counter.results.WaitForCount(2));
  ASSERT_TRUE(WaitForHandlers(0));
  service_.SetState(CONNECTED);
  // The marker's round trip shows the CONNECTED report has been handled by then, so a third result
  // would already be there.
  SendRequestJson(client_.get(), "marker", nullptr);
  ASSERT_TRUE(service_.WaitForRequests("marker", 1, WaitBoundMs(5000)));
  EXPECT_EQ(2u, counter.results.size());

  const StateResult second = RequestCurrentState(client_.get(), RecordState, &counter.results);
  // Subscription ids grow with each call.
  EXPECT_GT(second.subscriptionId, first.subscriptionId);
  const StateResult sync = RequestCurrentState(client_.get(), nullptr, nullptr);
  EXPECT_FALSE(sync.isError);
  EXPECT_EQ(CONNECTED, sync.state);
}

// 200 requests from one thread arrive in the order sent, each with the "braidnet_sdk" tag.
TEST_F(ConnectionTest, RequestsLeaveInTheOrderTheyWereQueued) {
  Connect();
  for (int i = 0; i < 200; ++i) SendRequestJson(client_.get(), "ordered", std::to_string(i).c_str());
  ASSERT_TRUE(service_.WaitForRequests("ordered", 200, WaitBoundMs(5000)));
  const auto requests = service_.RequestsNamed("ordered");
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(i, braidnet::json::asInt(requests[i].payload));
    EXPECT_EQ("braidnet_sdk", requests[i].tag);
  }
}

// Requests go straight onto the socket while the connection thread waits
// and through its queue otherwise; from several threads at once, with
// answered calls in between, each thread's requests still leave in order.
TEST_F(ConnectionTest, RequestsOfConcurrentCallersLeaveInEachCallersOrder) {
  Connect();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string payload = "[" + std::to_string(t) + "," + std::to_string(i) + "]";
        SendRequestJson(client_.get(), "ordered", payload.c_str());
        // Every tenth request is followed by an answered call, mixing direct socket writes with
        // the connection thread's own.
        if (i % 10 == 0) {
          EXPECT_FALSE(RequestCurrentState(client_.get(), nullptr, nullptr).isError);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(service_.WaitForRequests("ordered", kThreads * kPerThread, WaitBoundMs(5000)));
  // next[t] is the index expected from thread t; any reordering within one thread breaks the
  // count.
  std::vector<int> next(kThreads, 0);
  for (const auto& request : service_.RequestsNamed("ordered")) {
    const int t = braidnet::json::asInt(braidnet::json::element(request.payload, 0));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(next[t]++, braidnet::json::asInt(braidnet::json::element(request.payload, 1)));
  }
}

// Destroying right after queueing still sends the request.
TEST_F(ConnectionTest, DestroyWritesOutWhatWasQueuedJustBefore) {
  Connect();
  SendRequestJson(client_.get(), "last_words", "{\"a\":1}");
  client_.reset();
  EXPECT_TRUE(service_.WaitForRequests("last_words", 1, WaitBoundMs(5000)));
}

// With no callback the raw subscription waits without a time-out; destroying the client ends it
// with kUnableToConnect instead of leaving it hanging.
TEST_F(ConnectionTest, DestroyCompletesWaitingCallersWithUnableToConnect) {
  Connect();
  SdkClient* client = client_.get();
  // A raw subscription without a callback waits for its message, with no
  // time-out at all.
  auto call = std::async(std::launch::async, [client] { return SubscribeEventJson(client, "never", nullptr, nullptr); });
  ASSERT_TRUE(WaitForHandlers(1));
  client_.reset();
  ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::milliseconds(WaitBoundMs(5000))));
  const EventJsonResult result = call.get();
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(kUnableToConnect, result.code);
}

// 1000 events received show the flood keeps the connection thread busy; destruction must still
// finish within the 1 s bound.
TEST_F(ConnectionTest, DestroyReturnsPromptlyWhileTheServiceFloods) {
  Connect();
  Recorder<int> events;
  sdktest::DestroyAtExit stop{client_};
  SubscribeEventJson(
      client_.get(), "report_streaming_stats",
      [](EventJsonResult*, void* recorder) {
        static_cast<Recorder<int>*>(recorder)->Add(1);
        return true;
      },
      &events);
  ASSERT_TRUE(WaitForHandlers(1));
  service_.StartFlood("report_streaming_stats", service_.Report("report_streaming_stats"));
  ASSERT_TRUE(events.WaitForCount(1000));
  const auto start = std::chrono::steady_clock::now();
  client_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(WaitBoundMs(1000)));
  service_.StopFlood();
}

TEST_F(ConnectionTest, StatisticsRenewalFollowsTheSubscriptionFlag) {
  client_ = sdktest::MakeClient(service_.port(), clock_, 20);
  ASSERT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
  const int periods[7] = {1, 2, 3, 4, 5, 6, 7};
  // Seven periods are given, yet the first request carries five of them; at least four requests
  // are waited for, the later ones being renewals.
  EXPECT_FALSE(StatSubscribe(client_.get(), 1, 7, periods).isError);
  ASSERT_TRUE(service_.WaitForRequests("stat_subscribe", 4, WaitBoundMs(5000)));
  auto requests = service_.RequestsNamed("stat_subscribe");
  EXPECT_EQ(5u, braidnet::json::arraySize(braidnet::json::member(requests[0].payload, "periods")));
  EXPECT_EQ("{\"enable\":true}", braidnet::json::write(requests[1].payload));  // renewals
  EXPECT_TRUE(client_->statsSubscribed());
  // 256 has a low byte of 0, so this turns statistics off: the flag is cleared at once and a last
  // request asks for enable false.
  StatSubscribe(client_.get(), 256, 3, periods);  // only the low byte counts: off
  EXPECT_FALSE(client_->statsSubscribed());
  ASSERT_TRUE(service_.WaitUntil(
      [&] {
        auto all = service_.RequestsNamed("stat_subscribe");
        return braidnet::json::write(all.back().payload) == "{\"enable\":false}";
      },
      WaitBoundMs(5000)));
}

}  // namespace
}  // namespace braidnetsdk
