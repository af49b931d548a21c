/*
 * Tests raw JSON subscriptions, which pass each matching message's name and original text to a
 * callback. It also covers unsubscribing by id, the blocking form of a subscription, sending
 * requests built from JSON text, and changing the product name that translations insert. Each
 * asynchronous test declares DestroyAtExit after its recorders, so the client stops calling back
 * before the recorders go.
 */
#include <future>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "sdk/translation.h"
#include "tests/sdk/servicefixture.h"

namespace braidnetsdk {
namespace {

using sdktest::Json;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

// Stores "name text" as one string, so a test can compare order and content at once. Returning
// true keeps the subscription.
bool RecordText(EventJsonResult* result, void* recorder) {
  static_cast<Recorder<std::string>*>(recorder)->Add(result->name + " " + result->json);
  return true;
}


class RawCallTest : public sdktest::ServiceFixture {};

TEST_F(RawCallTest, RawTextArrivesBesideATypedSubscription) {
  Recorder<std::string> texts;
  Recorder<StateResult> states;
  sdktest::DestroyAtExit stop{client_};
  const EventJsonResult pending = SubscribeEventJson(client_.get(), "report_current_state", RecordText, &texts);
  EXPECT_FALSE(pending.isError);
  EXPECT_EQ(kAsyncCall, pending.code);
  // An asynchronous subscription returns no text of its own.
  EXPECT_TRUE(pending.json.empty());
  // Only this typed call sends a request; its reply also reaches the raw subscription.
  RequestCurrentState(client_.get(), sdktest::RecordResult<StateResult>, &states);
  ASSERT_TRUE(states.WaitForCount(1));
  service_.SetState(6);
  // Sent as raw text with extra spaces. The raw subscription passes the text on unchanged, while
  // the typed one reads state 4.
  service_.SendText(R"(["report_current_state" , {"state": 4, "extra":[1, 2]}])");
  ASSERT_TRUE(states.WaitForCount(3));
  ASSERT_TRUE(texts.WaitForCount(3));
  EXPECT_EQ((std::vector<std::string>{R"(report_current_state ["report_current_state",{"state":2}])",
                                      R"(report_current_state ["report_current_state",{"state":6}])",
                                      R"(report_current_state ["report_current_state" , {"state": 4, "extra":[1, 2]}])"}),
            texts.values());
  std::vector<int32_t> seen;
  for (const StateResult& state : states.values()) seen.push_back(state.state);
  // The typed subscription sees the same three reports in order: the first reply's 2, then 6 and
  // 4.
  EXPECT_EQ((std::vector<int32_t>{2, 6, 4}), seen);
  // Nothing was asked for the raw subscription.
  EXPECT_EQ(1u, service_.RequestsNamed("request_current_state").size());
}

TEST_F(RawCallTest, UnsubscribeEndsItFromAnyThread) {
  Recorder<std::string> texts;
  Recorder<std::string> others;
  sdktest::DestroyAtExit stop{client_};
  const SubscriptionId id = SubscribeEventJson(client_.get(), "report_request_post_data", RecordText, &texts).subscriptionId;
  // A second client's registration with the same id number is not ours.
  auto other = sdktest::MakeClient(service_.port(), clock_);
  sdktest::DestroyAtExit stopOther{other};
  const SubscriptionId otherId =
      SubscribeEventJson(other.get(), "report_request_post_data", RecordText, &others).subscriptionId;
  // Both clients must be connected before the push, or the second one could miss it.
  ASSERT_TRUE(service_.WaitForOpenClients(2, WaitBoundMs(5000)));
  // Ids belong to the client that issued them, so these crossed calls remove nothing and both
  // recorders still get "spring".
  Unsubscribe(other.get(), id);
  Unsubscribe(client_.get(), otherId);
  service_.PushEvent("report_request_post_data", Json(R"({"campaign":"spring"})"));
  ASSERT_TRUE(texts.WaitForCount(1));
  ASSERT_TRUE(others.WaitForCount(1));

  Unsubscribe(client_.get(), id);
  // Unsubscribing the same id twice is harmless.
  Unsubscribe(client_.get(), id);
  service_.PushEvent("report_request_post_data", Json(R"({"campaign":"summer"})"));
  ASSERT_TRUE(others.WaitForCount(2));
  // Settle lets any delivery of "summer" to texts happen before the check.
  Settle();
  EXPECT_EQ(std::vector<std::string>{R"(report_request_post_data ["report_request_post_data",{"campaign":"spring"}])"},
            texts.values());
  EXPECT_EQ(0u, client_->connection()->HandlerCount());
}

TEST_F(RawCallTest, SynchronousSubscriptionReturnsTheFirstMessage) {
  SdkClient* client = client_.get();
  // A null callback makes the call block until the first message, so it runs on another thread.
  auto call = std::async(std::launch::async,
                         [client] { return SubscribeEventJson(client, "report_request_post_data", nullptr, nullptr); });
  // Waits until the handler is registered, so the push below cannot arrive before it.
  ASSERT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 1; }));
  service_.PushEvent("report_request_post_data", Json("[1,2]"));
  const EventJsonResult result = call.get();
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(kNoError, result.code);
  EXPECT_EQ("report_request_post_data", result.name);
  // The json field holds the whole message text, not only the payload.
  EXPECT_EQ(R"(["report_request_post_data",[1,2]])", result.json);
  EXPECT_EQ(0u, client_->connection()->HandlerCount());
  // A null event name is refused with kSdkInvalidArgument even when a callback is given.
  EXPECT_EQ(kSdkInvalidArgument, SubscribeEventJson(client, nullptr, RecordText, nullptr).code);
}

TEST_F(RawCallTest, RequestsWithAndWithoutPayload) {
  const SdkResult sent = SendRequestJson(client_.get(), "handle_url_scheme", R"({"url":"braidnet://x/V2.0/y"})");
  EXPECT_FALSE(sent.isError);
  EXPECT_EQ(kNoError, sent.code);
  // The payload must be valid JSON text: a truncated object or an empty string is refused with
  // kSdkInvalidArgument, and so is a null name.
  EXPECT_EQ(kSdkInvalidArgument, SendRequestJson(client_.get(), "handle_url_scheme", R"({"url":)").code);
  EXPECT_EQ(kSdkInvalidArgument, SendRequestJson(client_.get(), "handle_url_scheme", "").code);
  EXPECT_EQ(kSdkInvalidArgument, SendRequestJson(client_.get(), nullptr, "{}").code);
  // A null payload is allowed and is sent as JSON null.
  SendRequestJson(client_.get(), "handle_url_scheme", nullptr);
  ASSERT_TRUE(service_.WaitForRequests("handle_url_scheme", 2, WaitBoundMs(5000)));
  Settle();
  const auto requests = service_.RequestsNamed("handle_url_scheme");
  ASSERT_EQ(2u, requests.size());
  // Each request is written as [name, payload, "braidnet_sdk"] followed by a newline.
  EXPECT_EQ("[\"handle_url_scheme\",{\"url\":\"braidnet://x/V2.0/y\"},\"braidnet_sdk\"]\n", requests[0].text);
  EXPECT_EQ("[\"handle_url_scheme\",null,\"braidnet_sdk\"]\n", requests[1].text);
}

TEST(AppNameTest, ProductNameChangesEvenWithoutAConnection) {
  static const TranslationTable table = {{"en", {{"TEST.RAWCALLS.PRODUCT", "Welcome to {braidnetProductName}"}}}};
  RegisterTranslationTable(&table);
  SetLanguage("en");
  // Without a client the call reports kSdkError, yet the translation below already uses the new
  // name.
  const SdkResult result = SetAppName(nullptr, "Braidnet Trial");
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(kSdkError, result.code);
  EXPECT_EQ("Welcome to Braidnet Trial", Translate("{{TEST.RAWCALLS.PRODUCT}}"));
  // Restores the name so other tests in the process see the usual product name.
  SetAppName(nullptr, "Braidnet");
  EXPECT_EQ("Welcome to Braidnet", Translate("{{TEST.RAWCALLS.PRODUCT}}"));
}

}  // namespace
}  // namespace braidnetsdk
