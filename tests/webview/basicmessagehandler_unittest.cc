/*
 * Tests how BasicMessageHandler turns a JSON text into a command with its data, and the text
 * makeMessage writes. RecordingHandler overrides HandleCommand to keep each dispatched command
 * with its data written back as JSON, so one string shows both. Each bad text must give no command
 * and exactly one matching log line.
 */
#include "desktopui/basicmessagehandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/safejson.h"
#include "tests/testing/logcollector.h"

namespace {

// Data is written back with braidnet::json::write, so a message without "data" shows as "null".
struct RecordingHandler : BasicMessageHandler {
  void HandleCommand(const std::string& cmd, const Json::Value& data) override {
    commands.push_back(cmd + " " + braidnet::json::write(data));
  }
  std::vector<std::string> commands;
};

TEST(BasicMessageHandlerTest, CommandsAndBadTexts) {
  struct Case {
    const char* text;
    const char* command;  // null: dropped
    const char* logLine;
  };
  // A comment after the object is accepted; arrays, strings, truncated and empty texts fail to
  // parse, while objects without a string "cmd" are a format error.
  const Case cases[] = {
      {"{\"cmd\":\"showUi\"}", "showUi null", nullptr},
      {"{\"cmd\":\"hideUi\",\"data\":5}", "hideUi 5", nullptr},
      {"{\"cmd\":\"logInfo\",\"data\":{\"entry\":\"x\"}} // note", "logInfo {\"entry\":\"x\"}",
       nullptr},
      {"[1,2]", nullptr, "could not parse message"},
      {"\"hello\"", nullptr, "could not parse message"},
      {"{\"cmd\":", nullptr, "could not parse message"},
      {"", nullptr, "could not parse message"},
      {"{\"command\":\"x\"}", nullptr, "data in bad format"},
      {"{\"cmd\":7}", nullptr, "data in bad format"},
      {"{\"cmd\":[\"x\"]}", nullptr, "data in bad format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing_util::LogCollector log;
    RecordingHandler handler;
    handler.HandleMessage(c.text);
    if (c.command) {
      EXPECT_EQ(handler.commands, std::vector<std::string>{c.command});
    } else {
      EXPECT_TRUE(handler.commands.empty());
      EXPECT_EQ(log.Count(c.logLine), 1);
    }
  }
}

TEST(BasicMessageHandlerTest, DeepTextIsDroppedWithoutACrash) {
  testing_util::LogCollector log;
  RecordingHandler handler;
  // 5000 nested arrays must end in the parse-failure line, with no command.
  handler.HandleMessage(std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_TRUE(handler.commands.empty());
  EXPECT_EQ(log.Count("could not parse message"), 1);
}

TEST(BasicMessageHandlerTest, UnknownCommandDoesNothing) {
  testing_util::LogCollector log;
  // The base handler, with no override, ignores an unknown command and logs nothing.
  BasicMessageHandler handler;
  handler.HandleMessage("{\"cmd\":\"noSuchCommand\",\"data\":{}}");
  EXPECT_TRUE(log.Lines().empty());
}

TEST(MakeMessageTest, CompactSortedWithLineFeed) {
  Json::Value data(Json::objectValue);
  data["callbackId"] = "a";
  // Keys come out sorted (data before type), with no spaces and one trailing line feed.
  EXPECT_EQ(makeMessage("notificationCallback", data),
            "{\"data\":{\"callbackId\":\"a\"},\"type\":\"notificationCallback\"}\n");
  EXPECT_EQ(makeMessage("onX", Json::Value()), "{\"data\":null,\"type\":\"onX\"}\n");
  Json::Value text(Json::objectValue);
  text["t"] = "\xc3\xa9\"</script>";
  EXPECT_EQ(makeMessage("x", text), "{\"data\":{\"t\":\"\\u00e9\\\"</script>\"},\"type\":\"x\"}\n");
}

}  // namespace
