/*
 * Tests the SDK's connection calls at two levels. First, the reply parsers for state, connected
 * server, connect completion and connect-method text are fed payload texts through ParseInto from
 * tables of cases. Then Connect, Disconnect, DisconnectAtExit and RequestConnectedServer run
 * against the fixture's service, which the tests steer with responders, canned reports, pushed
 * events, state changes and handshake modes. Results arrive either as the synchronous return value
 * or through Recorder callbacks, and the tests check them alongside the requests the service
 * recorded. Time-outs are proven in two steps: the clock is moved exactly to the limit and nothing
 * may complete, then one more millisecond must complete the call.
 */
#include "sdk/connectioncalls.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/generalcalls.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/parsetestutil.h"
#include "tests/sdk/servicefixture.h"

namespace braidnetsdk {
namespace {

using sdktest::ParseInto;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

// Runs the connected-server parser under the name "report_connected_server" and ignores its return
// value. The result starts zero-initialised, so any field the parser leaves alone reads as its
// default.
ServerInfo ParseServerText(const std::string& payloadText) {
  ServerResult result{};
  ParseInto(ParseConnectedServerReply, "report_connected_server", payloadText, result);
  return result.server;
}

// Concatenates piece times copies. Zero or a negative count gives an empty text.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::string JsonList(const std::string& prefix, int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) list += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\"";
  return list + "]";
}

// Only an integer the service reported that lies in the state table becomes a state. 4294967302 is
// 2^32+6 and -4294967290 is -2^32+6, so a parser that wrapped to 32 bits would wrongly read
// CONNECTED. 6.0 is integral and is accepted.
TEST(StateReplyTest, StatesOutsideTheTableAreUnknown) {
  struct Case {
    std::string payload;
    int32_t state;
  } cases[] = {
      {R"({"state":0})", LOGGED_OUT},
      {R"({"state":6})", CONNECTED},
      {R"({"state":7})", OVERLIMIT},
      {R"({"state":8})", UNKNOWN},
      {R"({"state":12})", UNKNOWN},
      {R"({"state":-1})", UNKNOWN},
      {R"({"state":6.0})", CONNECTED},
      // Nothing is cut to 32 bits, and nothing that is not an integer the
      // service reported becomes a real state.
      {R"({"state":4294967302})", UNKNOWN},
      {R"({"state":4294967296})", UNKNOWN},
      {R"({"state":-4294967290})", UNKNOWN},
      {R"({"state":18446744073709551615})", UNKNOWN},
      {R"({"state":6.5})", UNKNOWN},
      {R"({"state":1e300})", UNKNOWN},
      {R"({"state":"6"})", UNKNOWN},
      {R"({"state":true})", UNKNOWN},
      {R"({"state":null})", UNKNOWN},
      {R"({"state":[6]})", UNKNOWN},
      {R"({"state":{"state":6}})", UNKNOWN},
      {R"({})", UNKNOWN},
      {R"([{"state":6}])", UNKNOWN},
      {R"({"state":6)", UNKNOWN},  // truncated
      {sdktest::DeeplyNested(), UNKNOWN},
  };
  for (const Case& c : cases) {
    StateResult result{};
    // Presets a value outside the table, so every case proves the parser writes UNKNOWN itself,
    // even for truncated or non-object payloads.
    result.state = -5;
    // Under the state report's name ParseInto returns true for every payload, malformed ones
    // included; only the value written differs.
    EXPECT_TRUE(ParseInto(ParseStateReply, "report_current_state", c.payload, result)) << c.payload.substr(0, 40);
    EXPECT_EQ(c.state, result.state) << c.payload.substr(0, 40);
  }
  StateResult result{};
  // The report name alone decides acceptance: a valid state payload under another name is refused.
  EXPECT_FALSE(ParseInto(ParseStateReply, "report_connected_server", R"({"state":6})", result));
}

// Covers the country prefix "private", which is dropped only at the start and only when "private"
// is exactly "yes" (so "privateus" becomes "us"). num is read as a leading integer from text or
// from a number: " -7x" gives -7, "abc" gives 0 and an overflow clamps to INT32_MAX. city keeps 19
// bytes: "a-city-name-longer-" is exactly 19 characters.
TEST(ServerInfoTest, TextsFlagsAndNumbers) {
  struct Case {
    std::string payload;
    const char* country;
    const char* city;
    int32_t num;
    bool isPrivate;
  } cases[] = {
      {R"({"private":"yes","country":"privateus"})", "us", "", 0, true},
      // The record keeps 9 bytes of a country text.
      {R"({"private":"no","country":"privateus"})", "privateus", "", 0, false},
      {R"({"country":"privateusa"})", "privateus", "", 0, false},
      {R"({"private":"yes","country":"usprivate"})", "usprivate", "", 0, true},
      {R"({"private":"yes","country":"private"})", "", "", 0, true},
      {R"({"private":"Yes","country":"privateus"})", "privateus", "", 0, false},
      {R"({"private":true})", "", "", 0, false},
      {R"({"private":"true"})", "", "", 0, false},
      {R"({"num":"42"})", "", "", 42, false},
      {R"({"num":42})", "", "", 42, false},
      {R"({"num":"abc"})", "", "", 0, false},
      {R"({"num":" -7x"})", "", "", -7, false},
      {R"({"num":"99999999999"})", "", "", INT32_MAX, false},
      {R"({"num":[4]})", "", "", 0, false},
      {R"({"city":"a-city-name-longer-than-nineteen"})", "", "a-city-name-longer-", 0, false},
      // Every text is cut on a character boundary.
      {"{\"city\":\"" + std::string(18, 'c') + "\u00e9\"}", "", "cccccccccccccccccc", 0, false},
      // Wrong types read as the library converts them, or as nothing.
      {R"({"country":["de"],"city":7,"num":{"n":1}})", "", "7", 0, false},
      {R"({"country":{"de":1},"city":true})", "", "true", 0, false},
      // Not an object: every field keeps its default.
      {R"(["country","de"])", "", "", 0, false},
      {"null", "", "", 0, false},
      {"\"de\"", "", "", 0, false},
  };
  for (const Case& c : cases) {
    // Each case parses into a fresh record, so no field carries over between cases.
    const ServerInfo info = ParseServerText(c.payload);
    EXPECT_STREQ(c.country, info.country) << c.payload;
    EXPECT_STREQ(c.city, info.city) << c.payload;
    EXPECT_EQ(c.num, info.num) << c.payload;
    EXPECT_EQ(c.isPrivate, info.isPrivate) << c.payload;
  }
}

// All five flags need the exact text "yes". Upper case, a trailing space, a number, null and an
// array all leave the flag false. dc is copied as text.
TEST(ServerInfoTest, EveryFlagNeedsTheExactYes) {
  const ServerInfo all = ParseServerText(
      R"({"private":"yes","premium":"yes","selfHosted":"yes","torrent":"yes","residentialProxy":"yes","dc":"fra1"})");
  EXPECT_TRUE(all.isPrivate && all.isPremium && all.selfHosted && all.torrent && all.residentialProxy);
  EXPECT_STREQ("fra1", all.dc);
  const ServerInfo none =
      ParseServerText(R"({"private":"YES","premium":1,"selfHosted":"yes ","torrent":null,"residentialProxy":["yes"]})");
  EXPECT_FALSE(none.isPrivate || none.isPremium || none.selfHosted || none.torrent || none.residentialProxy);
}

// displayName keeps at most 256 bytes and backs up to the start of any multi-byte character that
// would cross that limit. A 4-byte character after 252 bytes ends at byte 256 and is kept whole.
TEST(ServerInfoTest, DisplayNameIsCutOnACharacterBoundary) {
  struct Case {
    std::string name;
    size_t kept;
  } cases[] = {
      {std::string(300, 'a'), 256},
      {std::string(256, 'a'), 256},
      {std::string(255, 'a') + "\xC3\xA9" + "bc", 255},         // 2-byte character over bytes 256-257
      {std::string(254, 'a') + "\xE2\x82\xAC" + "b", 254},      // 3-byte character over bytes 255-257
      {std::string(253, 'a') + "\xF0\x9F\x98\x80" + "b", 253},  // 4-byte character over bytes 254-257
      {std::string(252, 'a') + "\xF0\x9F\x98\x80" + "b", 256},  // ends exactly at the limit
      // Broken UTF-8: back four, then back to the last byte that is no continuation.
      {std::string(250, 'a') + Repeat("\x80", 50), 249},
      {"", 0},
  };
  for (const Case& c : cases) {
    // The payload is built as a Json::Value and written by the library, so the raw bytes of each
    // name reach the parser through the library's own quoting.
    Json::Value payload(Json::objectValue);
    payload["displayName"] = c.name;
    const ServerInfo info = ParseServerText(braidnet::json::write(payload));
    // Both the length and the kept bytes are checked, so a cut that lands in the right place but
    // alters content would still fail.
    EXPECT_EQ(c.kept, strlen(info.displayName)) << c.name.size();
    EXPECT_EQ(0, memcmp(c.name.data(), info.displayName, c.kept));
  }
  // A missing name gives an empty text, just as an empty name does.
  EXPECT_STREQ("", ParseServerText("{}").displayName);
}

// publicIP keeps at most 12 entries and dnsIP at most 3 (14 become 12, 5 become 3). A value that
// is not a list or an object (null, a text, a number) gives a count of 0. In an object every
// member counts, and so does an entry that is not text, such as {"ip":1}.
TEST(ServerInfoTest, AddressListsAreCut) {
  struct Case {
    std::string publicIP;
    std::string dnsIP;
    int16_t publicCount;
    int16_t dnsCount;
  } cases[] = {
      {JsonList("10.0.0.", 14), JsonList("10.1.0.", 5), 12, 3},
      {"[]", "[]", 0, 0},
      {"null", "null", 0, 0},
      {R"("203.0.113.1")", "7", 0, 0},
      {R"({"b":"10.0.0.2","a":"10.0.0.1"})", R"([{"ip":1},"10.1.0.1"])", 2, 2},
  };
  for (const Case& c : cases) {
    // Both lists are spliced into one payload text, so each case checks the two caps together.
    const ServerInfo info = ParseServerText(R"({"publicIP":)" + c.publicIP + R"(,"dnsIP":)" + c.dnsIP + "}");
    EXPECT_EQ(c.publicCount, info.publicIPCount) << c.publicIP;
    EXPECT_EQ(c.dnsCount, info.dnsIPCount) << c.dnsIP;
  }
  const ServerInfo listed = ParseServerText(R"({"publicIP":)" + JsonList("10.0.0.", 14) + "}");
  EXPECT_STREQ("10.0.0.0", listed.publicIP[0]);
  EXPECT_STREQ("10.0.0.11", listed.publicIP[11]);
  // Object members come in name order; a member that is no text is empty.
  const ServerInfo byName = ParseServerText(R"({"publicIP":{"b":"10.0.0.2","a":"10.0.0.1"},"dnsIP":[{},"x"]})");
  EXPECT_STREQ("10.0.0.1", byName.publicIP[0]);
  EXPECT_STREQ("10.0.0.2", byName.publicIP[1]);
  EXPECT_STREQ("", byName.dnsIP[0]);
  EXPECT_STREQ("x", byName.dnsIP[1]);
  // 60 digits are cut to 45 bytes, the size kept for each address entry.
  const ServerInfo longAddress = ParseServerText(R"({"publicIP":[")" + std::string(60, '1') + "\"]}");
  EXPECT_EQ(45u, strlen(longAddress.publicIP[0]));
}

// Parsing into the same result twice must not leave stale data. Country, address count and display
// name from the first report are cleared when the second report lacks them.
TEST(ServerInfoTest, ReuseClearsWhatTheNextReportLacks) {
  ServerResult result{};
  ASSERT_TRUE(ParseInto(ParseConnectedServerReply, "report_connected_server",
                        R"({"country":"de","publicIP":["1.1.1.1","2.2.2.2"],"displayName":"Frankfurt"})", result));
  ASSERT_TRUE(ParseInto(ParseConnectedServerReply, "report_connected_server", R"({"city":"nyc"})", result));
  EXPECT_STREQ("", result.server.country);
  EXPECT_STREQ("nyc", result.server.city);
  EXPECT_EQ(0, result.server.publicIPCount);
  EXPECT_STREQ("", result.server.displayName);
  // A state report is refused by the server parser, even on a reused result.
  EXPECT_FALSE(ParseInto(ParseConnectedServerReply, "report_current_state", R"({"state":6})", result));
}

// The result is preset with SetSdkError(kAsyncCall), so a case that does not complete must leave
// that code and message untouched. A login or connect error completes with its type and msg. A
// malformed error payload still completes, but with no error flag, code 0 and an empty message. A
// state report completes without touching the preset code and message. A server report or an
// unknown name does not complete.
TEST(ConnectReplyTest, WhatCompletesAConnect) {
  struct Case {
    const char* name;
    std::string payload;
    bool complete;
    bool isError;
    int32_t code;
    const char* message;
  } cases[] = {
      {"report_login_error", R"({"type":3,"msg":"Bad password"})", true, true, 3, "Bad password"},
      {"report_connect_error", R"({"type":8,"msg":"No adapter"})", true, true, 8, "No adapter"},
      {"report_connect_error", R"({"type":"8","msg":["x"]})", true, false, 0, ""},
      {"report_connect_error", "[1,2]", true, false, 0, ""},
      {"report_connect_error", sdktest::DeeplyNested(), true, false, 0, ""},
      {"report_current_state", R"({"state":6})", true, false, 3584, "Result is an async call SDK"},
      {"report_connected_server", R"({"country":"de"})", false, false, 3584, "Result is an async call SDK"},
      {"report_something_else", "{}", false, false, 3584, "Result is an async call SDK"},
  };
  for (const Case& c : cases) {
    ServerResult result{};
    SdkResult::SetSdkError(result, kAsyncCall);
    EXPECT_EQ(c.complete, ParseInto(ParseConnectReply, c.name, c.payload, result)) << c.name << c.payload;
    EXPECT_EQ(c.isError, result.isError) << c.name << c.payload;
    EXPECT_EQ(c.code, result.code) << c.name << c.payload;
    EXPECT_STREQ(c.message, result.message) << c.name << c.payload;
  }
  // The server reported before the state stays for the completion.
  ServerResult result{};
  // The first call's return is ignored: a server report alone does not complete a connect, but its
  // fields must stay in the result.
  ParseInto(ParseConnectReply, "report_connected_server", R"({"country":"de","num":"3"})", result);
  // The completing state report must not clear the server parsed from the earlier report.
  ASSERT_TRUE(ParseInto(ParseConnectReply, "report_current_state", R"({"state":6})", result));
  EXPECT_STREQ("de", result.server.country);
  EXPECT_EQ(3, result.server.num);
}

// Methods 0 to 5 and 9 have their own texts; 6 and 7 give nullptr. Every other value, including 8,
// -1 and 100, falls back to "auto".
TEST(ConnectReplyTest, MethodTexts) {
  struct Case {
    int32_t method;
    const char* text;
  } cases[] = {{0, "user"},  {1, "userprivate"}, {2, "userpublic"}, {3, "last"},       {4, "p2p"},   {5, "auto"},
               {6, nullptr}, {7, nullptr},       {8, "auto"},       {9, "ignorelast"}, {-1, "auto"}, {100, "auto"}};
  for (const Case& c : cases) {
    if (c.text) {
      EXPECT_STREQ(c.text, ConnectMethodText(c.method)) << c.method;
    } else {
      EXPECT_EQ(nullptr, ConnectMethodText(c.method)) << c.method;
    }
  }
}

// These are the callback functions handed to the calls together with a Recorder pointer as the
// callback data.
constexpr auto RecordServer = sdktest::RecordResult<ServerResult>;
constexpr auto RecordState = sdktest::RecordResult<StateResult>;

// The calls against the stand-in service, on a clock the test moves.
class ConnectionCallsTest : public sdktest::ServiceFixture {
 protected:
  // Moves the clock and waits until the connection thread has run a turn
  // after the move.
  void AdvanceAndTurn(int64_t ms) {
    Advance(ms);
    // Settle is called after Advance so that work due at the new time has run before the test
    // looks at results.
    Settle();
  }

  // Returns the recorded states in the order they arrived, so a test can compare the whole
  // sequence at once.
  std::vector<int32_t> States(Recorder<StateResult>& recorder) {
    std::vector<int32_t> states;
    for (const StateResult& result : recorder.values()) states.push_back(result.state);
    return states;
  }
};

TEST_F(ConnectionCallsTest, ConnectAutoPassesConnectingAndEndsConnectedWithTheServer) {
  Recorder<StateResult> states;
  sdktest::DestroyAtExit stop{client_};
  // Subscribes to state reports before connecting, so the transitions caused by the connect are
  // recorded. The first report is the state at subscription time.
  RequestCurrentState(client_.get(), RecordState, &states);
  ASSERT_TRUE(states.WaitForCount(1));

  // With no callback, Connect blocks until completion and returns the server the fixture's service
  // reports.
  const ServerResult result = Connect(client_.get(), kConnectAuto, nullptr, nullptr);
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(kNoError, result.code);
  EXPECT_STREQ("de", result.server.country);
  EXPECT_STREQ("frankfurt", result.server.city);
  EXPECT_EQ(12, result.server.num);
  EXPECT_EQ(1, result.server.publicIPCount);
  ASSERT_TRUE(states.WaitForCount(3));
  EXPECT_EQ((std::vector<int32_t>{LOGGED_IN, CONNECTING, CONNECTED}), States(states));
  ASSERT_EQ(1u, service_.RequestsNamed("server_auto_connect").size());
  // Checks both the parsed payload and the exact wire text: a newline-terminated JSON array of the
  // request name, the payload and "braidnet_sdk".
  EXPECT_EQ("{\"server\":\"auto\"}", braidnet::json::write(service_.RequestsNamed("server_auto_connect")[0].payload));
  EXPECT_EQ("[\"server_auto_connect\",{\"server\":\"auto\"},\"braidnet_sdk\"]\n",
            service_.RequestsNamed("server_auto_connect")[0].text);

  // Asynchronously: pending at once, then the callback once.
  Recorder<ServerResult> connects;
  // With a callback, Connect returns a pending record at once. The callback result shares its
  // subscriptionId and, as checked, also carries kAsyncCall as its code.
  const ServerResult pending = Connect(client_.get(), kConnectAuto, RecordServer, &connects);
  EXPECT_FALSE(pending.isError);
  EXPECT_EQ(kAsyncCall, pending.code);
  ASSERT_TRUE(connects.WaitForCount(1));
  EXPECT_FALSE(connects.values()[0].isError);
  EXPECT_EQ(kAsyncCall, connects.values()[0].code);
  EXPECT_STREQ("frankfurt", connects.values()[0].server.city);
  EXPECT_EQ(pending.subscriptionId, connects.values()[0].subscriptionId);
  // Waiting for the sixth state report makes sure this extra CONNECTED report was delivered before
  // the count is checked. A connect callback still subscribed would then have run twice.
  service_.SetState(CONNECTED);  // one-shot: no second call
  ASSERT_TRUE(states.WaitForCount(6));
  EXPECT_EQ(1u, connects.size());
}

TEST_F(ConnectionCallsTest, ConnectMethodsAndRefusedOnes) {
  // With no responder the service records the connect requests but never answers, so every
  // accepted call stays pending.
  service_.SetResponder("server_auto_connect", nullptr);
  Recorder<ServerResult> ignored;
  sdktest::DestroyAtExit stop{client_};
  std::vector<std::string> sent;
  for (int32_t method : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    const ServerResult result = Connect(client_.get(), method, RecordServer, &ignored);
    // Methods 6 and 7 have no text; they are refused synchronously and send nothing. That is why
    // eight requests are expected for ten calls.
    if (method == 6 || method == 7) {
      EXPECT_TRUE(result.isError);
      EXPECT_EQ(kSdkError, result.code);
      EXPECT_STREQ("An error in the SDK", result.message);
    } else {
      EXPECT_EQ(kAsyncCall, result.code);
    }
  }
  ASSERT_TRUE(service_.WaitForRequests("server_auto_connect", 8, WaitBoundMs(5000)));
  for (const auto& request : service_.RequestsNamed("server_auto_connect")) {
    sent.push_back(braidnet::json::getString(request.payload, "server"));
  }
  // Method 8 sends "auto", in line with ConnectMethodText's fallback.
  EXPECT_EQ(
      (std::vector<std::string>{"user", "userprivate", "userpublic", "last", "p2p", "auto", "auto", "ignorelast"}),
      sent);
  // A null client is refused with kSdkError before any request.
  EXPECT_EQ(kSdkError, Connect(nullptr, kConnectAuto, nullptr, nullptr).code);
}

// SetReport makes the service answer the connect with the given report instead of a state change.
// Each of the three kinds completes a synchronous connect as an error carrying the report's type
// and msg.
TEST_F(ConnectionCallsTest, ServiceErrorsCompleteTheConnect) {
  struct Case {
    const char* report;
    const char* payload;
    int32_t code;
    const char* message;
  } cases[] = {
      {"report_settings_error", R"({"setting":"server_auto_connect","type":11,"msg":"Locked by the server"})", 11,
       "Locked by the server"},
      {"report_login_error", R"({"type":3,"msg":"Invalid credentials"})", 3, "Invalid credentials"},
      {"report_connect_error", R"({"type":1,"msg":"No route"})", 1, "No route"},
  };
  for (const Case& c : cases) {
    Json::Value payload;
    ASSERT_TRUE(braidnet::json::parse(c.payload, &payload));
    service_.SetReport(c.report, payload);
    const ServerResult result = Connect(client_.get(), kConnectAuto, nullptr, nullptr);
    EXPECT_TRUE(result.isError) << c.report;
    EXPECT_EQ(c.code, result.code) << c.report;
    EXPECT_STREQ(c.message, result.message) << c.report;
    // Clears the report, so the next case sees only its own answer.
    service_.SetReport(c.report, Json::Value());
  }
  // None of the error answers moved the service out of LOGGED_IN.
  EXPECT_EQ(LOGGED_IN, service_.state());
}

// The connect is answered with a settings error for "killswitch", which must not complete it; a
// wrong completion would show code 12. A CONNECTING state report must not complete it either. Only
// the settings error naming server_auto_connect does.
TEST_F(ConnectionCallsTest, ASettingsErrorForAnotherSettingLeavesTheConnectWaiting) {
  Json::Value other;
  other["setting"] = "killswitch";
  other["type"] = 12;
  other["msg"] = "locked";
  service_.SetReport("report_settings_error", other);
  Recorder<ServerResult> results;
  sdktest::DestroyAtExit stop{client_};
  Connect(client_.get(), kConnectAuto, RecordServer, &results);
  ASSERT_TRUE(service_.WaitForRequests("server_auto_connect", 1, WaitBoundMs(5000)));
  Json::Value state;
  state["state"] = CONNECTING;
  service_.PushEvent("report_current_state", state);
  Json::Value mine;
  mine["setting"] = "server_auto_connect";
  mine["type"] = 11;
  mine["msg"] = "mine";
  service_.PushEvent("report_settings_error", mine);
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_EQ(11, results.values()[0].code);
  EXPECT_STREQ("mine", results.values()[0].message);
}

TEST_F(ConnectionCallsTest, ConnectTimesOutAfterSixtySeconds) {
  // The responder reports only CONNECTING, so the connect can end only by its time-out.
  service_.SetResponder("server_auto_connect", [](const Json::Value&) {
    Json::Value connecting;
    connecting["state"] = CONNECTING;
    return std::vector<Json::Value>{standin::MakeMessage("report_current_state", connecting)};
  });
  Recorder<ServerResult> results;
  sdktest::DestroyAtExit stop{client_};
  Connect(client_.get(), kConnectAuto, RecordServer, &results);
  ASSERT_TRUE(service_.WaitForRequests("server_auto_connect", 1, WaitBoundMs(5000)));
  // Exactly at the limit the connect must still be pending; the next millisecond must end it with
  // kTimeout.
  AdvanceAndTurn(kConnectTimeoutMs);
  EXPECT_EQ(0u, results.size());
  AdvanceAndTurn(1);
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_TRUE(results.values()[0].isError);
  EXPECT_EQ(kTimeout, results.values()[0].code);
  EXPECT_STREQ("Timeout", results.values()[0].message);
}

TEST_F(ConnectionCallsTest, DisconnectPayloadsAndCompletion) {
  sdktest::DestroyAtExit stop{client_};
  struct Case {
    const char* reason;
    const char* payload;
  } cases[] = {{"desktop_exit", "{\"extendedDisconnectReason\":\"desktop_exit\"}"}, {nullptr, "null"}, {"", "null"}};
  size_t count = 0;
  for (const Case& c : cases) {
    const StateResult result = Disconnect(client_.get(), c.reason, nullptr, nullptr);
    EXPECT_FALSE(result.isError);
    EXPECT_EQ(LOGGED_IN, result.state);
    // count tracks the running total of disconnect requests, because the service's request list
    // grows across cases.
    ASSERT_TRUE(service_.WaitForRequests("server_disconnect", ++count, WaitBoundMs(5000)));
    EXPECT_EQ(c.payload, braidnet::json::write(service_.RequestsNamed("server_disconnect").back().payload));
  }

  // "DISCONNECTING" does not end it; "LOGGED_OUT" does.
  service_.SetResponder("server_disconnect", [](const Json::Value&) {
    Json::Value disconnecting;
    disconnecting["state"] = DISCONNECTING;
    return std::vector<Json::Value>{standin::MakeMessage("report_current_state", disconnecting)};
  });
  Recorder<StateResult> results;
  Disconnect(client_.get(), "desktop_disconnect", RecordState, &results);
  ASSERT_TRUE(service_.WaitForRequests("server_disconnect", ++count, WaitBoundMs(5000)));
  // A turn without moving the clock gives the connection thread a chance to deliver anything
  // already queued before the test checks that nothing arrived.
  AdvanceAndTurn(0);
  EXPECT_EQ(0u, results.size());
  service_.SetState(LOGGED_OUT);
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_EQ(LOGGED_OUT, results.values()[0].state);
  // A later state change must not call the callback again, because the disconnect callback ends
  // after its completion.
  service_.SetState(LOGGED_IN);
  AdvanceAndTurn(0);
  EXPECT_EQ(1u, results.size());
}

TEST_F(ConnectionCallsTest, SynchronousDisconnectTimesOutAfterTenSeconds) {
  service_.SetResponder("server_disconnect", nullptr);
  // A synchronous disconnect blocks the caller, so it runs on its own thread while this thread
  // moves the clock.
  auto call =
      std::async(std::launch::async, [this] { return Disconnect(client_.get(), "desktop_exit", nullptr, nullptr); });
  ASSERT_TRUE(service_.WaitForRequests("server_disconnect", 1, WaitBoundMs(5000)));
  AdvanceAndTurn(kDisconnectTimeoutMs);
  // At exactly the limit the call must still be blocked; one more millisecond must release it with
  // kTimeout.
  EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(0)));
  AdvanceAndTurn(1);
  ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::milliseconds(WaitBoundMs(5000))));
  const StateResult result = call.get();
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(kTimeout, result.code);
  EXPECT_STREQ("Timeout", result.message);
}

// With the service gone (its port refuses), the disconnect of a program
// that is ending gives up at once, while the clock stands still; the plain
// disconnect still waits for its time-out.
TEST_F(ConnectionCallsTest, DisconnectAtExitEndsAtOnceWhenTheServiceIsGone) {
  // Stopping the service and waiting until the client sees the connection as closed makes both
  // disconnects start against a refused port.
  service_.Stop();
  ASSERT_TRUE(sdktest::Eventually([&] { return !client_->connection()->IsConnected(); }));
  auto plain =
      std::async(std::launch::async, [this] { return Disconnect(client_.get(), "desktop_exit", nullptr, nullptr); });
  // Waiting until the plain disconnect's handler is registered ensures the at-exit call starts
  // while another disconnect is pending.
  ASSERT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 1; }));
  auto atExit = std::async(std::launch::async,
                           [this] { return DisconnectAtExit(client_.get(), "desktop_exit", nullptr, nullptr); });
  const bool ended = atExit.wait_for(std::chrono::milliseconds(WaitBoundMs(5000))) == std::future_status::ready;
  // A future from std::async blocks in its destructor. Moving the clock past the limit lets both
  // blocked calls return, so a failing assertion cannot hang the test.
  if (!ended) Advance(kDisconnectTimeoutMs + 1);  // lets the test end
  ASSERT_TRUE(ended);
  const StateResult result = atExit.get();
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(kUnableToConnect, result.code);
  EXPECT_STREQ("Unable to connect", result.message);

  // The plain disconnect is still waiting, since the clock has not moved; only passing its
  // time-out ends it, still with kUnableToConnect.
  EXPECT_EQ(std::future_status::timeout, plain.wait_for(std::chrono::milliseconds(0)));
  Advance(kDisconnectTimeoutMs + 1);
  ASSERT_EQ(std::future_status::ready, plain.wait_for(std::chrono::milliseconds(WaitBoundMs(5000))));
  EXPECT_EQ(kUnableToConnect, plain.get().code);
}

// A service that takes the connection and never answers is not known to be
// gone: the disconnect at exit keeps its whole time-out, whether the
// handshake or the call goes unanswered.
TEST_F(ConnectionCallsTest, DisconnectAtExitKeepsItsTimeOutForASilentService) {
  // An unanswered handshake ends with kUnableToConnect, while an unanswered disconnect request
  // ends with kTimeout. Both take the full time-out.
  struct Case {
    const char* name;
    bool silentHandshake;
    int32_t code;
  } cases[] = {{"handshake unanswered", true, kUnableToConnect}, {"call unanswered", false, kTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old client is destroyed before the service mode changes, so the new client meets the
    // chosen mode from its first connection.
    client_.reset();
    if (c.silentHandshake) {
      service_.SetHandshakeMode(standin::HandshakeMode::kSilent);
    } else {
      service_.SetSilent(true);
    }
    braidnetsdk::ClientTuning tuning;
    tuning.clock = clock_;
    // A short handshake time-out makes repeated handshake attempts happen while the test waits,
    // which the silent-handshake case counts.
    tuning.handshakeTimeoutMs = 50;
    client_ = sdktest::MakeClient(service_.port(), tuning);
    if (!c.silentHandshake) {
      // In the call-unanswered case the handshake must already have succeeded, so that only the
      // disconnect request itself goes unanswered.
      ASSERT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
    }
    const size_t handshakes = service_.HandshakeTimesMs().size();
    auto call = std::async(std::launch::async,
                           [this] { return DisconnectAtExit(client_.get(), "desktop_exit", nullptr, nullptr); });
    ASSERT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 1; }));
    if (c.silentHandshake) {
      // Attempts made after the call was registered went unanswered too.
      ASSERT_TRUE(service_.WaitUntil([&] { return service_.HandshakeTimesMs().size() >= handshakes + 3; },
                                     WaitBoundMs(5000)));
    } else {
      ASSERT_TRUE(service_.WaitForRequests("server_disconnect", 1, WaitBoundMs(5000)));
    }
    Advance(kDisconnectTimeoutMs);
    // The 50 ms real-time wait gives a wrong early completion a chance to show before the last
    // millisecond is added.
    EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(50)));
    Advance(1);
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::milliseconds(WaitBoundMs(5000))));
    EXPECT_EQ(c.code, call.get().code);
    // Both modes are restored, so the next case and teardown start with a service that answers.
    service_.SetHandshakeMode(standin::HandshakeMode::kAnswer);
    service_.SetSilent(false);
  }
}

TEST_F(ConnectionCallsTest, ConnectedServerIsFollowed) {
  // Without a callback the call returns the current server directly.
  const ServerResult first = RequestConnectedServer(client_.get(), nullptr, nullptr);
  EXPECT_FALSE(first.isError);
  EXPECT_STREQ("frankfurt", first.server.city);

  Recorder<ServerResult> servers;
  sdktest::DestroyAtExit stop{client_};
  // With a callback the first delivery is the current server, and the subscription stays open. A
  // later pushed report reaches the same subscriptionId, with the "private" prefix rule applied.
  const ServerResult pending = RequestConnectedServer(client_.get(), RecordServer, &servers);
  EXPECT_EQ(kAsyncCall, pending.code);
  ASSERT_TRUE(servers.WaitForCount(1));
  Json::Value other;
  ASSERT_TRUE(braidnet::json::parse(R"({"country":"privateus","private":"yes","city":"nyc","num":4})", &other));
  service_.PushEvent("report_connected_server", other);
  ASSERT_TRUE(servers.WaitForCount(2));
  EXPECT_STREQ("us", servers.values()[1].server.country);
  EXPECT_STREQ("nyc", servers.values()[1].server.city);
  EXPECT_EQ(4, servers.values()[1].server.num);
  EXPECT_EQ(pending.subscriptionId, servers.values()[1].subscriptionId);
}

TEST_F(ConnectionCallsTest, AnAsynchronousCallReturnsItsPendingRecordEvenWhenAnsweredAtOnce) {
  // Many callers on few cores: some are preempted between registering and
  // returning, while the answer comes in.
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  // 32 threads make 50 calls each, so some threads are likely preempted between registering a call
  // and returning while its answer is delivered. The returned record must still be the pending
  // one: no error, kAsyncCall and an empty city, never the answer itself.
  for (int t = 0; t < 32; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const ServerResult pending = RequestConnectedServer(
            client_.get(),
            [](void* data, ServerResult) {
              ++*static_cast<std::atomic<int>*>(data);
              return false;
            },
            &answered);
        if (pending.isError || pending.code != kAsyncCall || pending.server.city[0] != '\0') ++wrong;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, wrong.load());
  // Every one of the 32 × 50 = 1600 registrations must eventually be answered once through the
  // callback's counter.
  EXPECT_TRUE(sdktest::Eventually([&] { return answered.load() == 32 * 50; }));
}

}  // namespace
}  // namespace braidnetsdk
