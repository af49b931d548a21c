/*
 * Checks how streaming-statistics replies become a StreamingStatsResult, and how the client
 * requests statistics and subscribes to them. StreamingStatsParserTest wraps each payload in a
 * ["report_streaming_stats", payload] message and hands it to ParseStreamingStatsReply. It then
 * reads back the counts, flags and per-stream fields, including what wrong types, out-of-range
 * numbers and long texts become. StatsCallTest runs a client against the fixture's service, which
 * records each request by name and can push events. StatsRenewalTest shortens the renewal period
 * so that repeated subscriptions can be counted.
 */
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "tests/sdk/servicefixture.h"

namespace braidnetsdk {
namespace {

using sdktest::Json;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

class StreamingStatsParserTest : public ::testing::Test {
 protected:
  // The returned reference is *result_, which every later Parse or One call overwrites.
  const StreamingStatsResult& Parse(const std::string& payload) {
    Json::Value message;
    braidnet::json::parse("[\"report_streaming_stats\"," + payload + "]", &message);
    // Set before the call so the isError check below proves the parser cleared the flag, rather
    // than finding it already false.
    result_->isError = true;
    EXPECT_TRUE(ParseStreamingStatsReply("report_streaming_stats", "", message, *result_));
    EXPECT_FALSE(result_->isError);
    return *result_;
  }

  // The one stream of {"streams":[stream]}.
  const StreamInfo& One(const std::string& stream) {
    const StreamingStatsResult& result = Parse(R"({"streams":[)" + stream + "]}");
    EXPECT_EQ(1, result.streamCount) << stream;
    return result.streams[0];
  }

  std::unique_ptr<StreamingStatsResult> result_ = std::make_unique<StreamingStatsResult>();
};

// Bonding mode is matched case-sensitively: "STR" reads as 2, "RD" as 1 and anything else as 0. A
// streams array or object is counted by its elements or members; any other type, or a top-level
// array payload, gives 0. The bad* flags count true or a nonzero number such as 0.5 as set, and a
// string or object as unset.
TEST_F(StreamingStatsParserTest, ModeHealthFlagsAndStreamCount) {
  const struct {
    const char* payload;
    int32_t bondingMode;
    int32_t streamCount;
    bool badLoss, badLatency, badCpu, badMemory;
  } cases[] = {
      {R"({"bonding_mode":"STR","badLoss":true,"badMemory":1})", 2, 0, true, false, false, true},
      {R"({"bonding_mode":"RD","streams":[{},{}],"badLatency":true,"badCpu":true})", 1, 2, false, true, true, false},
      {R"({"bonding_mode":"rd","streams":{"a":{},"b":{},"c":{}}})", 0, 3, false, false, false, false},
      {R"({"bonding_mode":["STR"],"streams":"many","badLoss":"true","badCpu":{}})", 0, 0, false, false, false, false},
      {R"({"streams":7,"badLatency":0.5})", 0, 0, false, true, false, false},
      {R"(["STR",{"streams":[{}]}])", 0, 0, false, false, false, false},
      {"null", 0, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    const StreamingStatsResult& result = Parse(c.payload);
    EXPECT_EQ(c.bondingMode, result.bondingMode) << c.payload;
    EXPECT_EQ(c.streamCount, result.streamCount) << c.payload;
    EXPECT_EQ(c.badLoss, result.badLoss) << c.payload;
    EXPECT_EQ(c.badLatency, result.badLatency) << c.payload;
    EXPECT_EQ(c.badCpu, result.badCpu) << c.payload;
    EXPECT_EQ(c.badMemory, result.badMemory) << c.payload;
  }

  // Twelve streams carry ids 0 to 11. The result keeps at most kMaxStreams of them in order, so
  // index 9 still holds id 9.
  std::string twelve = R"({"streams":[)";
  for (int i = 0; i < 12; ++i) twelve += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + "}";
  const StreamingStatsResult& capped = Parse(twelve + "]}");
  EXPECT_EQ(StreamingStatsResult::kMaxStreams, capped.streamCount);
  EXPECT_EQ(9u, capped.streams[9].id);

  // Arrays nested 2000 deep still parse as a success, with no streams counted.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  EXPECT_EQ(0, Parse(R"({"streams":)" + deep + "}").streamCount);
  Json::Value message;
  // With this other name and an empty message the call returns false, whereas the null payload
  // above was accepted with all defaults.
  EXPECT_FALSE(ParseStreamingStatsReply("report_streaming_stats_x", "", message, *result_));
}

// The id is 2^64 - 1 and is held exactly; the integer 2 given for download_speed reads as a
// double.
TEST_F(StreamingStatsParserTest, AStreamWithEveryField) {
  const StreamInfo& s = One(R"({
    "active": true, "duration": 61, "id": 18446744073709551615, "group_id": 3, "start_time": 1700000000,
    "upload_speed": 1.5, "download_speed": 2, "average_upload_speed": 0.25, "average_download_speed": 4.75,
    "redundant_saves": 5, "speed_saves": 6, "failover_saves": 7, "name": "Video call", "health": 2,
    "remoteIp": "2001:db8::1", "remote_port": 443, "protocol": "udp", "hostname": "media.example.net",
    "dscp": 46, "user_priority": true, "retransmit_rate": 0.01, "rtt": 23.5})");
  EXPECT_TRUE(s.active);
  EXPECT_EQ(61u, s.duration);
  EXPECT_EQ(18446744073709551615u, s.id);
  EXPECT_EQ(3u, s.group_id);
  EXPECT_EQ(1700000000u, s.start_time);
  EXPECT_DOUBLE_EQ(1.5, s.upload_speed);
  EXPECT_DOUBLE_EQ(2, s.download_speed);
  EXPECT_DOUBLE_EQ(0.25, s.average_upload_speed);
  EXPECT_DOUBLE_EQ(4.75, s.average_download_speed);
  EXPECT_EQ(5u, s.redundant_saves);
  EXPECT_EQ(6u, s.speed_saves);
  EXPECT_EQ(7u, s.failover_saves);
  EXPECT_STREQ("Video call", s.name);
  EXPECT_EQ(2, s.health);
  EXPECT_STREQ("2001:db8::1", s.remoteIp);
  EXPECT_EQ(443, s.remote_port);
  EXPECT_STREQ("udp", s.protocol);
  EXPECT_STREQ("media.example.net", s.hostname);
  EXPECT_EQ(46, s.dscp);
  EXPECT_TRUE(s.user_priority);
  EXPECT_DOUBLE_EQ(0.01, s.retransmit_rate);
  EXPECT_DOUBLE_EQ(23.5, s.rtt);
}

// Booleans accept true or a nonzero number, so "yes" is false and 1 is true. Numeric fields give 0
// for strings, arrays, objects and negatives, read true as 1 and drop the fraction of 2.9, leaving
// 2. A number in a text field becomes its digits ("7"), while null, arrays and objects give an
// empty text.
TEST_F(StreamingStatsParserTest, WrongTypesAndRangesReadAsZeroOrEmpty) {
  const StreamInfo& s = One(R"({
    "active": "yes", "duration": -5, "id": "12", "group_id": [1], "start_time": 2.9,
    "upload_speed": "fast", "download_speed": true, "redundant_saves": -1.5, "speed_saves": {},
    "name": 7, "health": 3, "remoteIp": ["10.0.0.1"], "remote_port": 70000, "protocol": null,
    "hostname": {"h": 1}, "dscp": 300, "user_priority": 1, "rtt": "1"})");
  EXPECT_FALSE(s.active);
  EXPECT_EQ(0u, s.duration);
  EXPECT_EQ(0u, s.id);
  EXPECT_EQ(0u, s.group_id);
  EXPECT_EQ(2u, s.start_time);
  EXPECT_EQ(0.0, s.upload_speed);
  EXPECT_EQ(1.0, s.download_speed);
  EXPECT_EQ(0u, s.redundant_saves);
  EXPECT_EQ(0u, s.speed_saves);
  EXPECT_STREQ("7", s.name);
  // Health keeps 1 and 2 but reads 3 as 0. Unlike the port and dscp, it is not cut to its low
  // bits, so 4294967297 and 1.5 also read as 0.
  EXPECT_EQ(0, s.health);
  EXPECT_STREQ("", s.remoteIp);
  EXPECT_EQ(70000 & 0xFFFF, s.remote_port);  // the low 16 bits
  EXPECT_STREQ("", s.protocol);
  EXPECT_STREQ("", s.hostname);
  // 300 keeps only its low byte, 44.
  EXPECT_EQ(300 & 0xFF, s.dscp);
  EXPECT_TRUE(s.user_priority);
  EXPECT_EQ(0.0, s.rtt);

  // A negative port reads as 0, not wrapped to 65535.
  EXPECT_EQ(0, One(R"({"remote_port":-1,"dscp":4294967296})").remote_port);
  EXPECT_EQ(0, One(R"({"dscp":4294967296})").dscp);
  EXPECT_EQ(1, One(R"({"health":1})").health);
  EXPECT_EQ(0, One(R"({"health":4294967297})").health);
  EXPECT_EQ(0, One(R"({"health":1.5})").health);
  // A stream given as an array rather than an object reads as all defaults.
  const StreamInfo& empty = One("[]");
  EXPECT_FALSE(empty.active);
  EXPECT_STREQ("", empty.name);

  // Texts are cut to their array less one, never inside a character.
  const StreamInfo& cut = One("{\"name\":\"" + std::string(48, 'n') + "\xE2\x82\xAC\",\"hostname\":\"" +
                              std::string(300, 'h') + "\",\"protocol\":\"" + std::string(40, 'p') + "\"}");
  // The name is 48 'n' plus the three bytes of the euro sign, which go past the limit. The cut
  // falls before the whole sign rather than inside it.
  EXPECT_EQ(std::string(48, 'n'), cut.name);
  EXPECT_EQ(255u, strlen(cut.hostname));
  EXPECT_EQ(31u, strlen(cut.protocol));
}

// StatPayloads writes each recorded stat_subscribe payload back to compact JSON, in the order
// RequestsNamed gives them, which the tests take to be the order sent.
class StatsCallTest : public sdktest::ServiceFixture {
 protected:
  std::vector<std::string> StatPayloads() {
    std::vector<std::string> payloads;
    for (const auto& request : service_.RequestsNamed("stat_subscribe")) {
      payloads.push_back(braidnet::json::write(request.payload));
    }
    return payloads;
  }
};

// A call with a callback returns kAsyncCall at once and reports through that callback. The first
// report has mode 1 and no streams, then one more arrives for each pushed event, with only a
// single request_streaming_stats ever sent. A call without a callback returns the answer itself,
// with kNoError.
TEST_F(StatsCallTest, StreamingStatsSubscription) {
  Recorder<StreamingStatsResult> reports;
  // Declared after reports, so it is destroyed first: the client goes away before the recorder its
  // callback writes into.
  sdktest::DestroyAtExit stop{client_};
  const StreamingStatsResult pending = RequestStreamingStats(client_.get(), sdktest::RecordResult<StreamingStatsResult>, &reports);
  EXPECT_EQ(kAsyncCall, pending.code);
  ASSERT_TRUE(reports.WaitForCount(1));
  EXPECT_EQ(1, reports.values()[0].bondingMode);
  EXPECT_EQ(0, reports.values()[0].streamCount);
  service_.PushEvent("report_streaming_stats",
                     Json(R"({"bonding_mode":"STR","streams":[{"active":true,"name":"Game"}],"badCpu":true})"));
  ASSERT_TRUE(reports.WaitForCount(2));
  const StreamingStatsResult second = reports.values()[1];
  EXPECT_EQ(2, second.bondingMode);
  ASSERT_EQ(1, second.streamCount);
  EXPECT_TRUE(second.streams[0].active);
  EXPECT_STREQ("Game", second.streams[0].name);
  EXPECT_TRUE(second.badCpu);
  EXPECT_EQ(1u, service_.RequestsNamed("request_streaming_stats").size());

  const StreamingStatsResult sync = RequestStreamingStats(client_.get(), nullptr, nullptr);
  EXPECT_EQ(kNoError, sync.code);
  EXPECT_EQ(1, sync.bondingMode);
}

// Only enable's low byte counts, so 256 disables and 0x101 enables. Periods are sent only when
// enabling with a non-null array: a periodCount of 256 sends none, and 7 sends just the first
// five. The -4 goes out as the unsigned 32-bit value 4294967292. Every call returns no error and
// an empty message.
TEST_F(StatsCallTest, SubscribePayloads) {
  const int periods[7] = {1, 2, 3, -4, 5, 6, 7};
  struct {
    int enable;
    int periodCount;
    const int* periods;
    const char* sent;
    bool subscribed;
  } cases[] = {
      {0, 3, periods, R"({"enable":false})", false},
      {1, 2, periods, R"({"enable":true,"periods":[1,2]})", true},
      {256, 3, periods, R"({"enable":false})", false},
      {1, 256, periods, R"({"enable":true})", true},
      {1, 3, nullptr, R"({"enable":true})", true},
      {0x101, 7, periods, R"({"enable":true,"periods":[1,2,3,4294967292,5]})", true},
  };
  for (const auto& c : cases) {
    service_.ClearRecords();
    const SdkResult result = StatSubscribe(client_.get(), c.enable, c.periodCount, c.periods);
    EXPECT_FALSE(result.isError);
    EXPECT_EQ(kNoError, result.code);
    EXPECT_STREQ("", result.message);
    EXPECT_EQ(c.subscribed, client_->statsSubscribed());
    ASSERT_TRUE(service_.WaitForRequests("stat_subscribe", 1, WaitBoundMs(5000)));
    EXPECT_EQ(c.sent, StatPayloads()[0]) << c.enable << " " << c.periodCount;
  }
}

class StatsRenewalTest : public StatsCallTest {
 protected:
  // Set in the constructor, which gtest runs before SetUp, so the 10 ms renewal period is already
  // in place when the fixture sets up.
  StatsRenewalTest() { statsRenewalMs_ = 10; }
};

TEST_F(StatsRenewalTest, RenewedEveryPeriodWhileSubscribed) {
  const int periods[2] = {30, 60};
  StatSubscribe(client_.get(), 1, 2, periods);
  // Subscribed: the statistics thread renews it every period, without
  // periods.
  ASSERT_TRUE(service_.WaitForRequests("stat_subscribe", 4, WaitBoundMs(5000)));
  EXPECT_EQ(R"({"enable":true,"periods":[30,60]})", StatPayloads()[0]);
  EXPECT_EQ(R"({"enable":true})", StatPayloads()[1]);
  EXPECT_EQ(R"({"enable":true})", StatPayloads()[3]);

  // Switched off: nothing follows the switch in any later period.
  StatSubscribe(client_.get(), 0, 0, nullptr);
  // Waits until the disabling request itself is the last one recorded, then counts from there.
  ASSERT_TRUE(service_.WaitUntil([&] { return StatPayloads().back() == R"({"enable":false})"; },
                                 WaitBoundMs(5000)));
  const size_t sent = StatPayloads().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten periods
  Settle();
  EXPECT_EQ(sent, StatPayloads().size());
}

}  // namespace
}  // namespace braidnetsdk
