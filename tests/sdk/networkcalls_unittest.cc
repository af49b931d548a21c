/*
 * Tests the networks-report parser directly and through a live client against the test service.
 * NetworksParserTest wraps each payload as a ["report_networks", payload] message and parses it
 * into one heap record that every call reuses. A reference returned by Parse or One is therefore
 * overwritten by the next parse, so a test that compares two reports copies what it needs first.
 * The fixture's IspStatsCache keeps each adapter's statistics tree by guid across parses and is
 * freed in the destructor. NetworksCallTest checks that subscribers see each report and that an
 * adapter's cached tree slot keeps one address while its contents change.
 */
#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "sdk/ispstatscache.h"
#include "sdk/translation.h"
#include "tests/sdk/servicefixture.h"
#include "translations/locationnames.h"

namespace braidnetsdk {
namespace {

using sdktest::Json;
using sdktest::Recorder;

// Parses one "report_networks" whose payload is |payload| into a fresh
// record.
class NetworksParserTest : public ::testing::Test {
 protected:
  NetworksParserTest() { RegisterLocationNames(); }
  // Frees the statistics trees that this fixture's parses left in cache_.
  ~NetworksParserTest() override { FreeIspStats(cache_); }

  const NetworksResult& Parse(const std::string& payload) {
    return ParseMessage("[\"report_networks\"," + payload + "]");
  }

  const NetworksResult& ParseMessage(const std::string& text) {
    Json::Value message;
    // A text that does not parse leaves message null, which the deep-nesting case in PayloadShapes
    // relies on.
    braidnet::json::parse(text, &message);
    // Set to true first so that the check below proves the parser cleared the flag, rather than
    // finding it already false.
    result_->isError = true;
    EXPECT_TRUE(ParseNetworksReply("report_networks", message, cache_, *result_));
    EXPECT_FALSE(result_->isError);
    return *result_;
  }

  // The one adapter of [adapter].
  const AdapterInfo& One(const std::string& adapter) {
    // Wraps the adapter in a one-element array; if the parser does not produce exactly one
    // adapter, the failure message shows the adapter text.
    const NetworksResult& result = Parse("[" + adapter + "]");
    EXPECT_EQ(1, result.count) << adapter;
    return result.adapters[0];
  }

  IspStatsCache cache_;
  // Heap-held and reused for each parse, so every returned reference points into this one record.
  std::unique_ptr<NetworksResult> result_ = std::make_unique<NetworksResult>();
};

TEST_F(NetworksParserTest, AdapterTypesAreExactTexts) {
  const struct {
    const char* type;  // the JSON value
    int32_t expected;
  } cases[] = {
      {R"("Wi-Fi")", kAdapterWifi},
      {R"("Ethernet")", kAdapterEthernet},
      {R"("Cellular")", kAdapterCellular},
      {R"("VPN")", kAdapterVpn},
      {R"("Loopback")", kAdapterLoopback},
      {R"("Bluetooth")", kAdapterBluetooth},
      {R"("NetworkShare Client")", kAdapterNetworkShareClient},
      {R"("NetworkShare Host")", kAdapterNetworkShareHost},
      {R"("WiFi")", kAdapterOther},
      {R"("wi-fi")", kAdapterOther},
      {R"("Ethernet ")", kAdapterOther},
      {"1", kAdapterOther},
      {R"(["Wi-Fi"])", kAdapterOther},
      {R"({"type":"Wi-Fi"})", kAdapterOther},
      {"null", kAdapterOther},
  };
  // Each type must match an exact, case-sensitive text. "WiFi", "wi-fi" and "Ethernet " with its
  // trailing space fall to kAdapterOther, as do numbers, arrays, objects and null.
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, One(std::string(R"({"type":)") + c.type + "}").type) << c.type;
  }
  // A missing type also gives kAdapterOther.
  EXPECT_EQ(kAdapterOther, One("{}").type);
}

TEST_F(NetworksParserTest, NumbersAndFlags) {
  const struct {
    const char* adapter;
    int32_t priority;
    int32_t workingPriority;
    int32_t connectionState;
    bool offline;
  } cases[] = {
      {R"({"priority":1})", 1, 1, 0, false},
      {R"({"priority":2,"workingPriority":100})", 2, 3, 0, false},
      {R"({"priority":100})", 3, 3, 0, false},
      {R"({"priority":200,"workingPriority":1})", 4, 1, 0, false},
      {R"({"priority":150,"workingPriority":2})", 0, 2, 0, false},
      {R"({"priority":"100","workingPriority":[1]})", 0, 0, 0, false},
      {R"({"priority":4294967297})", 0, 0, 0, false},  // not cut to 32 bits
      {R"({"priority":100.7})", 0, 0, 0, false},
      {R"({"priority":100.0})", 3, 3, 0, false},
      {R"({"connectionState":4294967297})", 0, 0, 0, false},
      {R"({"connectionState":1.5})", 0, 0, 0, false},
      {R"({"connectionState":1,"offline":true})", 0, 0, 1, true},
      {R"({"connectionState":2,"offline":1})", 0, 0, 2, true},
      {R"({"connectionState":3,"offline":"true"})", 0, 0, 0, false},
      {R"({"connectionState":-1,"offline":{}})", 0, 0, 0, false},
      {R"({"connectionState":"1","offline":null})", 0, 0, 0, false},
  };
  // Only priorities 1, 2, 100 and 200 map to 1 through 4; any other number gives 0. The value
  // 100.0 counts as 100, but 100.7 does not, and 4294967297 is not read as 1 by dropping its high
  // bits. workingPriority uses the same mapping and, when absent, copies the mapped priority (100
  // gives 3 and 3). When present with the wrong type, it gives 0. connectionState gives 0 for -1,
  // fractions, strings and values above 32 bits. offline is true only for true or 1.
  for (const auto& c : cases) {
    const AdapterInfo& info = One(c.adapter);
    EXPECT_EQ(c.priority, info.priority) << c.adapter;
    EXPECT_EQ(c.workingPriority, info.workingPriority) << c.adapter;
    EXPECT_EQ(c.connectionState, info.connectionState) << c.adapter;
    EXPECT_EQ(c.offline, info.offline) << c.adapter;
  }
}

TEST_F(NetworksParserTest, RateLimits) {
  const struct {
    const char* rateLimit;
    int64_t downloadBps;
    int64_t uploadBps;
  } cases[] = {
      {R"({"uploadBps":5000})", -1, 5000},
      {R"({"downloadBps":7000,"uploadBps":-3})", 7000, -3},
      {R"({"downloadBps":4294967295})", -1, -1},  // 32 bits, sign kept
      {R"({"downloadBps":"fast","uploadBps":null})", 0, 0},
      {"{}", -1, -1},
      {"5000", -1, -1},
      {"[5000,6000]", -1, -1},
      {"null", -1, -1},
  };
  // Absent fields default to -1, while fields of the wrong type, such as "fast" and null, give 0.
  // A rateLimit that is not an object leaves both fields at -1. The rateLimit checks show that it
  // mirrors uploadBps.
  for (const auto& c : cases) {
    const AdapterInfo& info = One(std::string(R"({"rateLimit":)") + c.rateLimit + "}");
    EXPECT_EQ(c.downloadBps, info.downloadBps) << c.rateLimit;
    EXPECT_EQ(c.uploadBps, info.uploadBps) << c.rateLimit;
    EXPECT_EQ(c.uploadBps, info.rateLimit) << c.rateLimit;
  }
  // With no rateLimit at all, rateLimit is -1.
  EXPECT_EQ(-1, One("{}").rateLimit);
}

TEST_F(NetworksParserTest, DataUsageDefaults) {
  const struct {
    const char* limits;
    DataUsage expected;
  } cases[] = {
      {R"({"usage":10})", {10, 0, -1, 0, -1, 0, -1}},
      {R"({"usage":1,"usageDaily":2,"max":3,"resetDay":4,"maxDaily":5,"boostDaily":6,"overlimitRate":7})",
       {1, 2, 3, 4, 5, 6, 7}},
      {R"({"max":10000000000,"maxDaily":"none","overlimitRate":null})", {0, 0, 10000000000, 0, 0, 0, 0}},
      {"[1,2,3]", {0, 0, -1, 0, -1, 0, -1}},
      {"7", {0, 0, -1, 0, -1, 0, -1}},
  };
  // Defaults are -1 for max, maxDaily and overlimitRate and 0 for the rest. A field of the wrong
  // type gives 0, so "none" and null read as 0, not -1. A limits value that is not an object keeps
  // every default. The 1-to-7 case shows that DataUsage fields lie in the order usage, usageDaily,
  // max, resetDay, maxDaily, boostDaily, overlimitRate, which each expected initializer follows.
  for (const auto& c : cases) {
    const DataUsage& usage = One(std::string(R"({"limits":)") + c.limits + "}").limits;
    // Compares the whole struct byte by byte, so every field must match, not only the ones the
    // payload set.
    EXPECT_EQ(0, memcmp(&c.expected, &usage, sizeof(usage))) << c.limits;
  }
  const DataUsage absent = One("{}").limits;
  EXPECT_EQ(-1, absent.max);
  EXPECT_EQ(0, absent.usage);
}

TEST_F(NetworksParserTest, DirectionalModes) {
  const struct {
    const char* modes;
    int32_t upload;
    int32_t download;
  } cases[] = {
      {R"({"upload":"Strict_Off","download":"BACKUP_OFF"})", 1, 2},
      {R"({"upload":"backup_off ","download":"strict"})", 0, 0},
      {R"({"download":"strict_off"})", 0, 1},
      {R"({"upload":2,"download":["strict_off"]})", 0, 0},
      {R"("strict_off")", 0, 0},
      {R"([{"upload":"strict_off"}])", 0, 0},
  };
  // "strict_off" reads 1 and "backup_off" reads 2 regardless of letter case. A trailing space,
  // "strict", a non-string mode, or a directional_mode that is not an object gives 0.
  for (const auto& c : cases) {
    const AdapterInfo& info = One(std::string(R"({"directional_mode":)") + c.modes + "}");
    EXPECT_EQ(c.upload, info.directionalUpload) << c.modes;
    EXPECT_EQ(c.download, info.directionalDownload) << c.modes;
  }
}

TEST_F(NetworksParserTest, TextsAreCutAndNameIsTranslated) {
  // English is selected so that the translated name checked below is the English text.
  SetLanguage("en");
  const std::string longName(150, 'n');
  // 98 ASCII bytes then a two-byte character that would end at byte 100.
  const std::string wide = std::string(98, 'x') + "\xC3\xA9";
  // Built with jsoncpp and written out, so the multi-byte characters reach the parser as real
  // UTF-8.
  Json::Value adapter(Json::objectValue);
  adapter["guid"] = 42;
  adapter["name"] = "{{ADAPTERTYPES.NetworkShare Host}}";
  adapter["description"] = Json::Value(Json::arrayValue);
  adapter["ssid"] = wide;
  adapter["bssid"] = longName;
  adapter["isp"] = "Starlink \xF0\x9F\x9B\xB0";
  adapter["ispType"] = std::string(60, 't');
  const AdapterInfo& info = One(braidnet::json::write(adapter));
  // A numeric guid is turned into text: 42 reads "42".
  EXPECT_STREQ("42", info.guid);
  EXPECT_STREQ("Shared Cellular", info.name);
  // An array description reads as empty text.
  EXPECT_STREQ("", info.description);
  // Text fields hold at most 99 bytes and are cut on a character boundary. The two-byte character
  // would end at byte 100, so the whole character is dropped and 98 bytes remain.
  EXPECT_EQ(std::string(98, 'x'), info.ssid);
  EXPECT_EQ(std::string(99, 'n'), info.bssid);
  // A four-byte character that fits within the limit is kept whole.
  EXPECT_STREQ("Starlink \xF0\x9F\x9B\xB0", info.isp);
  // ispType has a smaller limit: 60 bytes are cut to 49.
  EXPECT_EQ(49u, strlen(info.ispType));

  const AdapterInfo& plain = One(R"({"name":"Wired","guid":null})");
  EXPECT_STREQ("Wired", plain.name);
  // A null guid gives empty text.
  EXPECT_STREQ("", plain.guid);
  EXPECT_STREQ("", One("{}").name);
  // A template key with no translation comes back unchanged.
  EXPECT_STREQ("{{ADAPTERTYPES.Unheard}}", One(R"({"name":"{{ADAPTERTYPES.Unheard}}"})").name);
}

TEST_F(NetworksParserTest, PayloadShapes) {
  // An object's member values count as adapters, in key order.
  const NetworksResult& byKey = Parse(R"({"b":{"guid":"second"},"a":{"guid":"first"}})");
  ASSERT_EQ(2, byKey.count);
  EXPECT_STREQ("first", byKey.adapters[0].guid);
  EXPECT_STREQ("second", byKey.adapters[1].guid);

  // A payload that is neither an array nor an object gives no adapters; this covers null, a number
  // and a string.
  for (const char* empty : {"[]", "{}", "null", "7", R"("adapters")"}) EXPECT_EQ(0, Parse(empty).count) << empty;
  // A message with no payload element, or one that is not an array at all, also gives zero
  // adapters.
  EXPECT_EQ(0, ParseMessage(R"(["report_networks"])").count);
  EXPECT_EQ(0, ParseMessage("{}").count);

  // Elements that are not objects read as adapters with every default.
  const NetworksResult& odd = Parse(R"([[1,2],"x",null])");
  ASSERT_EQ(3, odd.count);
  EXPECT_EQ(kAdapterOther, odd.adapters[0].type);
  EXPECT_EQ(-1, odd.adapters[1].uploadBps);
  EXPECT_EQ(nullptr, odd.adapters[2].ispStats);

  std::string many = "[";
  // Builds 300 adapters whose guids are "0" through "299".
  for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + "{\"guid\":\"" + std::to_string(i) + "\"}";
  const NetworksResult& capped = Parse(many + "]");
  // The list stops at kMaxAdapters. The check on index 274 shows that the first entries are kept
  // in order and that the cap is above 274.
  EXPECT_EQ(NetworksResult::kMaxAdapters, capped.count);
  EXPECT_STREQ("274", capped.adapters[274].guid);

  // Nesting deeper than the reader takes leaves the message null.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  EXPECT_EQ(0, Parse("[{\"guid\":\"g\",\"isp_stats\":" + deep + "}]").count);
  // The message never parsed, so no statistics reached the cache.
  EXPECT_TRUE(cache_.empty());

  Json::Value message;
  // A reply name other than "report_networks" makes the parser return false.
  EXPECT_FALSE(ParseNetworksReply("report_networks_x", message, cache_, *result_));
}

TEST_F(NetworksParserTest, ProviderStatisticsReplaceTheTreeInPlace) {
  const AdapterInfo& first = One(R"({"guid":"g1","isp_stats":{"alerts":{"a":{"value":true}}}})");
  ASSERT_NE(nullptr, first.ispStats);
  // Saved now because `first` points into the reused record, which the next parse overwrites.
  cJSON** address = first.ispStats;
  ASSERT_NE(nullptr, *address);
  EXPECT_NE(nullptr, cJSON_GetObjectItem(*address, "alerts"));

  const AdapterInfo& second = One(R"({"guid":"g1","isp_stats":{"round":2}})");
  // The same guid reuses the same cache slot, whose address stays fixed while the tree inside it
  // is replaced.
  EXPECT_EQ(address, second.ispStats);
  EXPECT_EQ(1u, cache_.size());
  EXPECT_EQ(2, cJSON_GetObjectItem(*address, "round")->valueint);
  // The old tree is replaced, not merged: "alerts" is gone.
  EXPECT_EQ(nullptr, cJSON_GetObjectItem(*address, "alerts"));

  // A report without statistics leaves the entry and its tree.
  EXPECT_EQ(nullptr, One(R"({"guid":"g1"})").ispStats);
  // cache_["g1"] reads the stored tree directly, without going through the record.
  EXPECT_EQ(2, cJSON_GetObjectItem(cache_["g1"], "round")->valueint);

  // Deep trees the JSON reader accepts reach the cache whole.
  const std::string deep = std::string(400, '[') + std::string(400, ']');
  // 400 levels of nesting parse, unlike the 2000 levels in PayloadShapes.
  const AdapterInfo& nested = One("{\"guid\":\"g2\",\"isp_stats\":" + deep + "}");
  ASSERT_NE(nullptr, nested.ispStats);
  EXPECT_NE(nullptr, *nested.ispStats);

  // Each report replaces and frees; the leak checker sees the rest.
  for (int i = 0; i < 1000; ++i) {
    const NetworksResult& result = Parse(R"([{"guid":"g1","isp_stats":{"n":)" + std::to_string(i) +
                                         R"(,"alerts":[1,2,3]}},{"guid":"g3","isp_stats":"text"}])");
    ASSERT_EQ(address, result.adapters[0].ispStats);
  }
  // The entries are g1, g2 and g3; repeated reports for the same guid add no entries.
  EXPECT_EQ(3u, cache_.size());
  EXPECT_EQ(999, cJSON_GetObjectItem(*address, "n")->valueint);
  // A string isp_stats is stored as a cJSON string.
  EXPECT_STREQ("text", cJSON_GetStringValue(cache_["g3"]));
}

TEST(IspStatsCacheTest, ATreeTheReaderRejectsLeavesNull) {
  IspStatsCache cache;
  cJSON** entry = StoreIspStats(cache, "g", Json(R"({"ok":true})"));
  ASSERT_NE(nullptr, *entry);
  // Deeper than the tree reader allows, though jsoncpp writes it.
  Json::Value deep;
  Json::Value* level = &deep;
  // Each append nests a new array inside the last one, 1100 levels deep.
  for (int i = 0; i < 1100; ++i) level = &level->append(Json::Value());
  EXPECT_EQ(entry, StoreIspStats(cache, "g", deep));
  // The same slot is returned, but after the rejected tree it holds nullptr.
  EXPECT_EQ(nullptr, *entry);
  EXPECT_EQ(entry, StoreIspStats(cache, "g", Json::Value()));
  // A jsoncpp null is stored as a cJSON null, not as nullptr.
  EXPECT_TRUE(cJSON_IsNull(*entry));
  FreeIspStats(cache);
  // FreeIspStats frees the trees and also removes the entries.
  EXPECT_TRUE(cache.empty());
}

class NetworksCallTest : public sdktest::ServiceFixture {};

// A report as a subscriber saw it, with each adapter's statistics tree as
// text ("-" for none).
struct NetworksReport {
  std::shared_ptr<NetworksResult> result;
  std::vector<std::string> trees;
};

// Copies the record into a shared_ptr so that each stored report keeps its own adapters. It
// returns true to keep the subscription.
bool RecordNetworks(void* recorder, NetworksResult result) {
  NetworksReport report{std::make_shared<NetworksResult>(result), {}};
  // Read the trees during the callback: later reports replace them.
  for (int i = 0; i < result.count; ++i) {
    cJSON* tree = result.adapters[i].ispStats ? *result.adapters[i].ispStats : nullptr;
    char* text = tree ? cJSON_PrintUnformatted(tree) : nullptr;
    report.trees.push_back(text ? text : "-");
    cJSON_free(text);
  }
  static_cast<Recorder<NetworksReport>*>(recorder)->Add(report);
  return true;
}

TEST_F(NetworksCallTest, ReportsReachTheSubscriptionWithTheNewestStatistics) {
  Recorder<NetworksReport> reports;
  // Declared after reports, so the client and its callbacks end before the recorder is destroyed.
  sdktest::DestroyAtExit stop{client_};
  // Passing a callback makes the call asynchronous: it returns at once with kAsyncCall, and
  // reports go to RecordNetworks.
  const NetworksResult pending = RequestNetworks(client_.get(), RecordNetworks, &reports);
  EXPECT_FALSE(pending.isError);
  EXPECT_EQ(kAsyncCall, pending.code);
  ASSERT_TRUE(reports.WaitForCount(1));
  const NetworksReport firstReport = reports.values()[0];
  const NetworksResult& first = *firstReport.result;
  ASSERT_EQ(2, first.count);
  EXPECT_EQ(kAsyncCall, first.code);
  EXPECT_EQ(kAdapterEthernet, first.adapters[0].type);
  EXPECT_EQ(kAdapterWifi, first.adapters[1].type);
  EXPECT_STREQ("standin", first.adapters[1].ssid);
  EXPECT_EQ(nullptr, first.adapters[0].ispStats);
  EXPECT_EQ((std::vector<std::string>{"-", R"({"alerts":{"obstructed":{"show_to_user":true,"value":false}}})"}),
            firstReport.trees);

  // Takes the service's current report and flips one alert value, so the pushed report differs.
  Json::Value report = service_.Report("report_networks");
  report[1]["isp_stats"]["alerts"]["obstructed"]["value"] = true;
  service_.PushEvent("report_networks", report);
  ASSERT_TRUE(reports.WaitForCount(2));
  const NetworksReport secondReport = reports.values()[1];
  // Both reports point at the same cache slot; only the printed trees show the change.
  EXPECT_EQ(first.adapters[1].ispStats, secondReport.result->adapters[1].ispStats);
  EXPECT_EQ(R"({"alerts":{"obstructed":{"show_to_user":true,"value":true}}})", secondReport.trees[1]);
  // The subscription sent one request; the second report arrived as a pushed event.
  EXPECT_EQ(1u, service_.RequestsNamed("request_networks").size());

  Unsubscribe(client_.get(), pending.subscriptionId);
  service_.PushEvent("report_networks", report);
  // Settle waits until the client has dispatched the push, so a count still at 2 shows the
  // unsubscribed callback did not run.
  Settle();
  EXPECT_EQ(2u, reports.size());
}

TEST_F(NetworksCallTest, SynchronousCallReturnsTheFirstReport) {
  service_.SetReport("report_networks", Json(R"([{"guid":"only","type":"Cellular","priority":200}])"));
  // With no callback, the call waits for the first report and returns it directly.
  const NetworksResult result = RequestNetworks(client_.get(), nullptr, nullptr);
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(kNoError, result.code);
  ASSERT_EQ(1, result.count);
  EXPECT_EQ(kAdapterCellular, result.adapters[0].type);
  // Priority 200 maps to 4.
  EXPECT_EQ(4, result.adapters[0].priority);
  // The one-shot handler is removed once its report arrives.
  EXPECT_EQ(0u, client_->connection()->HandlerCount());
  EXPECT_EQ(kSdkError, RequestNetworks(nullptr, nullptr, nullptr).code);
}

}  // namespace
}  // namespace braidnetsdk
