/*
 * Tests two pieces of the event protocol. One is channel id allocation in EventChannelRegistry,
 * where 0 means no channel was given. The other is HandleEventMessage, which parses a JSON text,
 * logs and drops malformed input, and passes well-formed arrays to subscribers of their first
 * element's name and of "*". The HandleEventMessage tests need a registry to exist, which the
 * fixture creates before each test and destroys after it.
 */
#include "app/api/protocol_event.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/safejson.h"
#include "tests/app_api/server_fixture.h"

namespace {

// Once all 32 channels are taken, AddChannel returns 0 instead of failing. Removing id 0 or an id
// never handed out leaves the count at 32.
TEST(EventChannelRegistryTest, HandsOutIdsUpToTheLimitThenZero) {
  EventChannelRegistry registry(32);
  std::set<int> ids;
  for (int i = 0; i < 32; ++i) ids.insert(registry.AddChannel());
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_EQ(ids.count(0), 0u);
  EXPECT_EQ(registry.AddChannel(), 0);  // the 33rd session gets no channel
  registry.RemoveChannel(5);
  // Ids 1 to 32 were handed out, so the next id is 33 even though 5 was just freed.
  EXPECT_EQ(registry.AddChannel(), 33);  // ids go on from the last one
  registry.RemoveChannel(0);
  registry.RemoveChannel(200);
  EXPECT_EQ(registry.ChannelCount(), 32u);
}

TEST(EventChannelRegistryTest, IdsCycleFromOneSkippingThoseInUse) {
  EventChannelRegistry registry(4);
  const uint8_t kept = registry.AddChannel();  // 1 stays in use throughout
  EXPECT_EQ(kept, 1);
  const uint8_t also_kept = registry.AddChannel();
  EXPECT_EQ(also_kept, 2);
  uint8_t last = 0;
  // With 1 and 2 held, the 253 add-and-remove rounds take ids 3 through 255, so last ends at 255.
  // The next id wraps past 0 and skips the held 1 and 2, which gives 3.
  for (int i = 0; i < 253; ++i) {
    last = registry.AddChannel();
    registry.RemoveChannel(last);
  }
  EXPECT_EQ(last, 255);
  EXPECT_EQ(registry.AddChannel(), 3);  // wraps, skipping 0, 1 and 2
}

TEST(EventChannelRegistryTest, LimitIsCutTo254) {
  EventChannelRegistry registry(1000);
  // A limit of 1000 allows only 254 channels, so the 255th request gets 0.
  for (int i = 0; i < 254; ++i) ASSERT_NE(registry.AddChannel(), 0);
  EXPECT_EQ(registry.AddChannel(), 0);
}

class HandleEventMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateEventChannelRegistry(); }
  // Subscribers are cleared before the registry is destroyed, so no callback that captures a
  // finished test's locals survives into the next test.
  void TearDown() override {
    ClearEventSubscribers();
    DestroyEventChannelRegistry();
  }
};

TEST_F(HandleEventMessageTest, MalformedMessagesAreLoggedAndDropped) {
  struct Case {
    const char* text;
    int parseLines;      // "Failed to parse JSON: '" and "JSON was: "
    int formatLines;     // "Incorrect message format: "
  };
  // An empty array logs nothing at all. Other non-arrays, and arrays whose first element is not a
  // string, log a format line. No case reaches the "*" subscriber.
  const Case cases[] = {
      {"not json", 1, 0},
      {"[\"open\"", 1, 0},
      {"{\"a\":1}", 0, 1},
      {"[1, 2]", 0, 1},
      {"\"text\"", 0, 1},
      {"[]", 0, 0},
  };
  int delivered = 0;
  AddEventSubscriber("*", [&](const Json::Value&) { ++delivered; });
  for (const Case& c : cases) {
    test_clients::LogCapture log;
    HandleEventMessage(c.text);
    EXPECT_EQ(log.Count("Failed to parse JSON: '"), c.parseLines) << c.text;
    EXPECT_EQ(log.Count("JSON was: "), c.parseLines) << c.text;
    EXPECT_EQ(log.Count("Incorrect message format: "), c.formatLines) << c.text;
  }
  EXPECT_EQ(delivered, 0);
}

TEST_F(HandleEventMessageTest, LoggedMessageTextIsEscaped) {
  test_clients::LogCapture log;
  // The newline is logged as \x0a, so the bad text cannot start a line of its own in the log.
  HandleEventMessage("bad\n[\"forged log line\"]");
  EXPECT_EQ(log.Count("JSON was: bad\\x0a[\"forged log line\"]"), 1);
}

TEST_F(HandleEventMessageTest, SubscribersOfTheNameAndOfAllGetTheWholeArray) {
  std::vector<std::string> calls;
  AddEventSubscriber("ping", [&](const Json::Value& m) { calls.push_back("ping:" + braidnet::json::write(m)); });
  AddEventSubscriber("other", [&](const Json::Value&) { calls.push_back("other"); });
  AddEventSubscriber("*", [&](const Json::Value& m) { calls.push_back("all:" + braidnet::json::write(m)); });
  HandleEventMessage("[\"ping\",{\"n\":1}]");
  EXPECT_EQ(calls, (std::vector<std::string>{"ping:[\"ping\",{\"n\":1}]", "all:[\"ping\",{\"n\":1}]"}));
}

TEST_F(HandleEventMessageTest, SubscriberMayAddOrClearSubscribers) {
  int later = 0;
  AddEventSubscriber("x", [&](const Json::Value&) {
    for (int i = 0; i < 100; ++i) AddEventSubscriber("y", [&](const Json::Value&) { ++later; });
  });
  AddEventSubscriber("x", [&](const Json::Value&) { ClearEventSubscribers(); });
  // Both "x" subscribers run. The clear comes after the 100 adds, so no "y" subscriber is left and
  // later stays 0.
  HandleEventMessage("[\"x\"]");
  HandleEventMessage("[\"y\"]");
  EXPECT_EQ(later, 0);
}

// Without CreateEventChannelRegistry, nothing is parsed or delivered. No fixture clears
// subscribers here, so the test clears them itself.
TEST(HandleEventMessageWithoutRegistryTest, NothingIsParsedBeforeTheProtocolStarts) {
  int delivered = 0;
  AddEventSubscriber("*", [&](const Json::Value&) { ++delivered; });
  test_clients::LogCapture log;
  HandleEventMessage("not json");
  HandleEventMessage("[\"x\"]");
  ClearEventSubscribers();
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(log.Count("Failed to parse JSON"), 0);
}

}  // namespace
