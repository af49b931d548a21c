/*
 * Tests the parsers for connection, privacy and vendor settings replies, then the calls that
 * request those settings from the test service. Parser tests give ParseInto a payload text; it
 * wraps the text as [name, payload] and parses it as the dispatcher would, so a payload too deep
 * to parse reaches the parser as a null message. Table-driven tests pair each payload with a check
 * lambda, and SCOPED_TRACE labels any failure with its payload. The service tests use two forms:
 * the synchronous form with a null callback, and the subscription form, where the callback's
 * return value decides whether the subscription stays.
 */
#include "sdk/settingscalls.h"

#include <json/json.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/parsetestutil.h"
#include "tests/sdk/servicefixture.h"

namespace braidnetsdk {
namespace {

using sdktest::ParseInto;
using sdktest::Recorder;

// A fresh record filled from one payload.
std::unique_ptr<ConnectionSettingsResult> ConnectionSettings(const std::string& payload) {
  // Each payload gets a fresh record, so every case starts from defaults.
  auto result = std::make_unique<ConnectionSettingsResult>();
  EXPECT_TRUE(ParseInto(ParseConnectionSettingsReply, "report_connection_settings", payload, *result)) << payload;
  return result;
}

// Builds an object of |count| members named if000, if001 and so on, each set to |value|. The
// three-digit padding makes name order equal number order, so if274 sorts to index 274.
std::string Members(int count, const char* value) {
  std::string object = "{";
  for (int i = 0; i < count; ++i) {
    char name[16];
    snprintf(name, sizeof(name), "if%03d", i);
    object += std::string(i ? "," : "") + "\"" + name + "\":" + value;
  }
  return object + "}";
}

// Builds |count| udp forward ports numbered from 1000 upward.
std::string ForwardPorts(int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) {
    list += std::string(i ? "," : "") + R"({"proto":"udp","port":)" + std::to_string(1000 + i) + "}";
  }
  return list + "]";
}

TEST(ConnectionSettingsTest, Texts) {
  struct Case {
    const char* payload;
    std::function<void(const ConnectionSettingsResult&)> check;
  } cases[] = {
      {R"({"language":"en-GB"})", [](const auto& r) { EXPECT_STREQ("en", r.language); }},
      {R"({"language":5})", [](const auto& r) { EXPECT_STREQ("5", r.language); }},
      {R"({"language":["en"]})", [](const auto& r) { EXPECT_STREQ("", r.language); }},
      {R"({"transport_mode":"https","tcp_cca":"cubic","algorithm":"RD"})",
       [](const auto& r) {
         // transport_mode "https" reads 3, tcp_cca "cubic" reads 0 and algorithm "RD" reads 1. The
         // next cases add "tcp-multi" 4, "quic" 2, "tcp" 0, "system" 2, "bbr" 1 and "STR" 2.
         EXPECT_EQ(3, r.transport_mode);
         EXPECT_EQ(0, r.tcp_cca);
         EXPECT_EQ(1, r.algorithm);
       }},
      {R"({"transport_mode":"tcp-multi","tcp_cca":"system","algorithm":"STR"})",
       [](const auto& r) {
         EXPECT_EQ(4, r.transport_mode);
         EXPECT_EQ(2, r.tcp_cca);
         EXPECT_EQ(2, r.algorithm);
       }},
      {R"({"transport_mode":"quic","tcp_cca":"bbr","algorithm":"rd"})",
       [](const auto& r) {
         EXPECT_EQ(2, r.transport_mode);
         EXPECT_EQ(1, r.tcp_cca);
         // algorithm is case-sensitive: lowercase "rd" does not match "RD" and reads 0.
         EXPECT_EQ(0, r.algorithm);
       }},
      {R"({"transport_mode":"tcp"})", [](const auto& r) { EXPECT_EQ(0, r.transport_mode); }},
      {R"({"transport_mode":"UDP"})", [](const auto& r) { EXPECT_EQ(2, r.transport_mode); }},
      {R"({"transport_mode":1})", [](const auto& r) { EXPECT_EQ(2, r.transport_mode); }},
      {R"({"packet_pool_size":1024})", [](const auto& r) { EXPECT_STREQ("1024", r.packet_pool_size); }},
      {R"({"packet_pool_size":"0123456789abcdefghijkl"})",
       [](const auto& r) { EXPECT_STREQ("0123456789abcdefghi", r.packet_pool_size); }},
  };
  // "en-GB" gives language "en", and a number becomes text. packet_pool_size keeps at most 19
  // characters, so the 22-character value loses "jkl". transport_mode also reads 2 for "UDP" and
  // for a number, the same value that payloads which are not objects give.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    c.check(*ConnectionSettings(c.payload));
  }
}

TEST(ConnectionSettingsTest, NumbersAndSwitches) {
  struct Case {
    const char* payload;
    std::function<void(const ConnectionSettingsResult&)> check;
  } cases[] = {
      {R"({"jumbo_packets":true,"encrypted":true,"startup_connect":true,"pep_enabled":true,"header_compress":true})",
       [](const auto& r) {
         EXPECT_TRUE(r.jumbo_packets && r.encrypted && r.startup_connect && r.pep_enabled && r.header_compress);
       }},
      // Wrong types read as false or 0.
      {R"({"jumbo_packets":"true","encrypted":[true],"startup_connect":{"on":true},"max_redundant":"7",
           "connection_secondary_speed_activation":"1.5","fixed_delay":null})",
       [](const auto& r) {
         EXPECT_FALSE(r.jumbo_packets || r.encrypted || r.startup_connect);
         EXPECT_EQ(0u, r.max_redundant);
         EXPECT_EQ(0.0, r.connection_secondary_speed_activation);
         EXPECT_EQ(0u, r.fixed_delay);
       }},
      {R"({"max_redundant":-5,"driver":-1.5,"maximum_connect_retry":3,"ulp_report_interval_seconds":60,
           "transport_rotation_minutes":2.9,"connection_priority_overflow_treshold":0.75})",
       [](const auto& r) {
         // Negative numbers give 0 in these unsigned fields, and fractions are cut toward zero, so
         // 2.9 gives 2. A fractional field such as the overflow threshold keeps 0.75.
         EXPECT_EQ(0u, r.max_redundant);
         EXPECT_EQ(0u, r.driver);
         EXPECT_EQ(3u, r.maximum_connect_retry);
         EXPECT_EQ(60u, r.ulp_report_interval_seconds);
         EXPECT_EQ(2u, r.transport_rotation_minutes);
         EXPECT_EQ(0.75, r.connection_priority_overflow_treshold);
       }},
      {R"({"num_target_connections":{"upload":3}})",
       [](const auto& r) {
         // A partial num_target_connections object fills only the direction it names; an array
         // gives 0 for both.
         EXPECT_EQ(3, r.numTargetConnectionsUpload);
         EXPECT_EQ(0, r.numTargetConnectionsDownload);
       }},
      {R"({"num_target_connections":[3,4]})",
       [](const auto& r) {
         EXPECT_EQ(0, r.numTargetConnectionsUpload);
         EXPECT_EQ(0, r.numTargetConnectionsDownload);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    c.check(*ConnectionSettings(c.payload));
  }
}

TEST(ConnectionSettingsTest, Lists) {
  struct Case {
    std::string payload;
    std::function<void(const ConnectionSettingsResult&)> check;
  } cases[] = {
      {R"({"forward_ports":)" + ForwardPorts(25) + "}",
       [](const auto& r) {
         // Forward ports stop at 20: of 25 entries, the last one kept is index 19, port 1019.
         EXPECT_EQ(20, r.forwardPortCount);
         EXPECT_EQ(1, r.forwardPorts[19].proto);
         EXPECT_EQ(1019, r.forwardPorts[19].port);
       }},
      {R"({"forward_ports":[{"proto":"tcp","port":80,"ip":12},{"port":70000,"portRangeEnd":90,"ip":"192.0.2.1"}]})",
       [](const auto& r) {
         ASSERT_EQ(2, r.forwardPortCount);
         // "tcp" reads 0 and "udp" reads 1. A missing portRangeEnd gives 0, and an ip that is not
         // a string gives empty text.
         EXPECT_EQ(0, r.forwardPorts[0].proto);
         EXPECT_EQ(0, r.forwardPorts[0].portRangeEnd);
         EXPECT_STREQ("", r.forwardPortIp[0]);
         // Ports keep their low 16 bits: 70000 becomes 4464.
         EXPECT_EQ(70000 & 0xFFFF, r.forwardPorts[1].port);
         EXPECT_EQ(90, r.forwardPorts[1].portRangeEnd);
         EXPECT_STREQ("192.0.2.1", r.forwardPortIp[1]);
       }},
      {R"({"forward_ports":{"port":80},"downstream_subnets":"10.0.0.0/8"})",
       [](const auto& r) {
         // An object's member values are its elements; a scalar has none.
         EXPECT_EQ(1, r.forwardPortCount);
         EXPECT_EQ(0, r.downstreamSubnetCount);
       }},
      {R"({"perconn_encryption":false,"perconn_encryption_settings":{"eth0":true}})",
       [](const auto& r) {
         // With perconn_encryption false, the per-connection settings are not read at all.
         EXPECT_FALSE(r.perconn_encryption);
         EXPECT_EQ(0, r.perconnEncryptionCount);
       }},
      {R"({"perconn_encryption":true,"perconn_encryption_settings":{"wlan0":true,"eth0":false,"Eth1":1}})",
       [](const auto& r) {
         ASSERT_EQ(3, r.perconnEncryptionCount);
         // Named entries come in the byte order of their names, so the uppercase "Eth1" sorts
         // before "eth0". A value of 1 counts as enabled.
         EXPECT_STREQ("Eth1", r.perconnEncryption[0].name);
         EXPECT_TRUE(r.perconnEncryption[0].enabled);
         EXPECT_STREQ("eth0", r.perconnEncryption[1].name);
         EXPECT_FALSE(r.perconnEncryption[1].enabled);
         EXPECT_STREQ("wlan0", r.perconnEncryption[2].name);
       }},
      {R"({"perconn_dscp_expose":{"wlan0":true,"eth0":false}})",
       [](const auto& r) {
         ASSERT_EQ(2, r.perconnDscpExposeCount);
         EXPECT_STREQ("eth0", r.perconnDscpExpose[0].name);
         EXPECT_FALSE(r.perconnDscpExpose[0].enabled);
         EXPECT_STREQ("wlan0", r.perconnDscpExpose[1].name);
         EXPECT_TRUE(r.perconnDscpExpose[1].enabled);
       }},
      {R"({"perconn_dscp_expose":[true,false],"parallel_sockets":["eth0"]})",
       [](const auto& r) {
         // These named lists need objects; arrays give no entries.
         EXPECT_EQ(0, r.perconnDscpExposeCount);
         EXPECT_EQ(0, r.parallelSocketsCount);
       }},
      {R"({"parallel_sockets":{"eth0":3,"wlan0":-1,"wwan0":70001,"x":"4"}})",
       [](const auto& r) {
         ASSERT_EQ(4, r.parallelSocketsCount);
         // Entries follow the key order eth0, wlan0, wwan0, x. The values -1 and the string "4"
         // give 0, and 70001 keeps its low 16 bits, 4465.
         EXPECT_EQ(3, r.parallelSockets[0].count);
         EXPECT_EQ(0, r.parallelSockets[1].count);
         EXPECT_EQ(70001 & 0xFFFF, r.parallelSockets[2].count);
         EXPECT_EQ(0, r.parallelSockets[3].count);
       }},
      {R"({"parallel_sockets":)" + Members(300, "2") + R"(,"perconn_dscp_expose":)" + Members(300, "true") + "}",
       [](const auto& r) {
         // Both lists stop at kMaxNamedEntries and keep the first names in order. The next case
         // cuts a 150-character name to 99.
         EXPECT_EQ(kMaxNamedEntries, r.parallelSocketsCount);
         EXPECT_EQ(kMaxNamedEntries, r.perconnDscpExposeCount);
         EXPECT_STREQ("if274", r.parallelSockets[274].name);
       }},
      {R"({"perconn_dscp_expose":{")" + std::string(150, 'n') + R"(":true}})",
       [](const auto& r) { EXPECT_EQ(99u, strlen(r.perconnDscpExpose[0].name)); }},
      {R"({"downstream_subnets":[{"address":")" + std::string(50, '1') + R"(","prefix_length":300},{"address":7}]})",
       [](const auto& r) {
         ASSERT_EQ(2, r.downstreamSubnetCount);
         // Subnet addresses keep 45 of 50 characters, and prefix lengths keep their low 8 bits, so
         // 300 becomes 44. A numeric address becomes text.
         EXPECT_EQ(45u, strlen(r.downstreamSubnets[0].address));
         EXPECT_EQ(300 & 0xFF, r.downstreamSubnets[0].prefixLength);
         EXPECT_STREQ("7", r.downstreamSubnets[1].address);
       }},
  };
  for (const Case& c : cases) {
    // Long generated payloads are cut to 200 characters in the trace.
    SCOPED_TRACE(c.payload.substr(0, 200));
    c.check(*ConnectionSettings(c.payload));
  }
}

TEST(ConnectionSettingsTest, PayloadsThatAreNoObjectGiveDefaults) {
  for (const std::string& payload :
       {std::string("[1,2]"), std::string("null"), std::string("\"text\""), sdktest::DeeplyNested()}) {
    auto result = ConnectionSettings(payload);
    // transport_mode defaults to 2, not 0.
    EXPECT_EQ(2, result->transport_mode);
    EXPECT_EQ(0, result->forwardPortCount);
    EXPECT_STREQ("", result->language);
    EXPECT_FALSE(result->encrypted);
  }
  ConnectionSettingsResult other{};
  // A reply under another report's name is refused.
  EXPECT_FALSE(ParseInto(ParseConnectionSettingsReply, "report_privacy_settings", "{}", other));
}

TEST(ConnectionSettingsTest, AReusedRecordIsRewrittenReportByReport) {
  auto result = ConnectionSettings(
      R"({"forward_ports":[{"proto":"udp","port":1,"ip":"192.0.2.1"}],"perconn_encryption":true,
          "perconn_encryption_settings":{"eth0":true},"language":"de","encrypted":true})");
  // Reuses the same record, so every field the second report leaves out must be reset by the
  // parser itself.
  ASSERT_TRUE(ParseInto(ParseConnectionSettingsReply, "report_connection_settings",
                        R"({"forward_ports":[{"proto":"sctp","port":2}]})", *result));
  EXPECT_EQ(1, result->forwardPortCount);
  EXPECT_EQ(2, result->forwardPorts[0].port);
  EXPECT_EQ(1, result->forwardPorts[0].proto);  // kept: neither "tcp" nor "udp"
  EXPECT_STREQ("", result->forwardPortIp[0]);
  EXPECT_EQ(0, result->perconnEncryptionCount);
  EXPECT_STREQ("", result->language);
  EXPECT_FALSE(result->encrypted);
}

TEST(PrivacySettingsTest, Fields) {
  struct Case {
    std::string payload;
    std::function<void(const PrivacySettingsResult&)> check;
  } cases[] = {
      {R"({"killswitch":true,"dnsleak":true,"ipleak":true,"do_not_store_credentials":true,
           "request_to_disable_doh":true,"api_protection":true,"advanced_isp_stats":true,"app_analytics":true,
           "residential_proxy_enabled":true,"dns_addresses":["1.1.1.1","8.8.8.8","9.9.9.9","1.0.0.1"]})",
       [](const auto& r) {
         EXPECT_TRUE(r.killswitch && r.dnsleak && r.ipleak && r.do_not_store_credentials && r.request_to_disable_doh &&
                     r.api_protection && r.advanced_isp_stats && r.app_analytics && r.residential_proxy_enabled);
         ASSERT_EQ(3, r.dnsAddressCount);
         EXPECT_STREQ("1.1.1.1", r.dnsAddresses[0]);
         EXPECT_STREQ("9.9.9.9", r.dnsAddresses[2]);
       }},
      {R"({"killswitch":"yes","dnsleak":1,"dns_addresses":[5,{"a":1},")" + std::string(120, 'd') + R"("]})",
       [](const auto& r) {
         EXPECT_FALSE(r.killswitch);
         // A switch is true for true or 1; the string "yes" reads false.
         EXPECT_TRUE(r.dnsleak);
         ASSERT_EQ(3, r.dnsAddressCount);
         // A number becomes text, an object gives empty text, and a 120-character address keeps 99
         // characters.
         EXPECT_STREQ("5", r.dnsAddresses[0]);
         EXPECT_STREQ("", r.dnsAddresses[1]);
         EXPECT_EQ(99u, strlen(r.dnsAddresses[2]));
       }},
      {R"({"dns_addresses":"1.1.1.1"})", [](const auto& r) { EXPECT_EQ(0, r.dnsAddressCount); }},
      {"[true]", [](const auto& r) { EXPECT_FALSE(r.killswitch); }},
      {sdktest::DeeplyNested(), [](const auto& r) { EXPECT_EQ(0, r.dnsAddressCount); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 200));
    PrivacySettingsResult result{};
    // Every payload shape still completes the parse into a record that starts zeroed.
    ASSERT_TRUE(ParseInto(ParsePrivacySettingsReply, "report_privacy_settings", c.payload, result));
    c.check(result);
  }
}

// Adapts ParseJsonTextReply, which takes the expected report name first, to the four-argument
// signature that ParseInto calls, fixed to the local settings report.
bool VendorParser(const std::string& name, const std::string&, const Json::Value& message, JsonTextResult& result) {
  return ParseJsonTextReply("report_vendor_local_settings", name, message, result);
}

TEST(VendorSettingsTest, PayloadAsStyledText) {
  struct Case {
    std::string payload;
    const char* text;
  } cases[] = {
      {"null", "null\n"},
      {R"({"theme":"dark"})", "{\n\t\"theme\" : \"dark\"\n}\n"},
      {"[1,2]", "[\n\t1,\n\t2\n]\n"},
      {"7", "7\n"},
      {sdktest::DeeplyNested(), "null\n"},
  };
  for (const Case& c : cases) {
    JsonTextResult result;
    ASSERT_TRUE(ParseInto(VendorParser, "report_vendor_local_settings", c.payload, result));
    ASSERT_NE(nullptr, result.json);
    // The payload is rewritten as jsoncpp styled text with tab indents and a final newline. A
    // payload that does not parse reads as "null\n".
    EXPECT_STREQ(c.text, result.json);
  }
  JsonTextResult result;
  // A reply for the remote report is refused, and json stays nullptr.
  EXPECT_FALSE(ParseInto(VendorParser, "report_vendor_remote_settings", "{}", result));
  EXPECT_EQ(nullptr, result.json);
}

TEST(VendorSettingsTest, EveryRecordOwnsItsText) {
  JsonTextResult first;
  first.SetText("one");
  JsonTextResult copy(first);
  // A copy gets its own buffer, so later changes to one record leave the other's text intact.
  ASSERT_NE(first.json, copy.json);
  first.SetText("two");  // replaces (and frees) the old buffer
  EXPECT_STREQ("one", copy.json);
  copy = first;
  EXPECT_STREQ("two", copy.json);
  // Assigning an empty record drops the text.
  copy = JsonTextResult();
  EXPECT_EQ(nullptr, copy.json);
  // Self-assignment keeps the text.
  first = first;
  EXPECT_STREQ("two", first.json);
}

// The calls against the stand-in service.
using SettingsCallsTest = sdktest::ServiceFixture;

TEST_F(SettingsCallsTest, SynchronousCallsReadTheReports) {
  const ConnectionSettingsResult connection = RequestConnectionSettings(client_.get(), nullptr, nullptr);
  EXPECT_FALSE(connection.isError);
  // These are the values the test service reports by default.
  EXPECT_EQ(1, connection.algorithm);
  EXPECT_EQ(1, connection.transport_mode);
  EXPECT_STREQ("en", connection.language);
  EXPECT_STREQ("auto", connection.packet_pool_size);
  EXPECT_EQ(2, connection.numTargetConnectionsDownload);

  const PrivacySettingsResult privacy = RequestPrivacySettings(client_.get(), nullptr, nullptr);
  EXPECT_FALSE(privacy.isError);
  EXPECT_TRUE(privacy.dnsleak);
  EXPECT_TRUE(privacy.api_protection);
  EXPECT_FALSE(privacy.killswitch);

  JsonTextResult local = RequestVendorLocalSettings(client_.get(), nullptr, nullptr);
  const JsonTextResult remote = RequestVendorRemoteSettings(client_.get(), nullptr, nullptr);
  // The remote settings are an empty object, styled as "{}\n".
  EXPECT_STREQ("{}\n", remote.json);
  // The caller's text outlives the call, the subscription and the client.
  client_.reset();
  ASSERT_NE(nullptr, local.json);
  EXPECT_STREQ("{\n\t\"theme\" : \"dark\"\n}\n", local.json);

  // With no client, the call fails with kSdkError and carries no text.
  EXPECT_EQ(kSdkError, RequestVendorLocalSettings(nullptr, nullptr, nullptr).code);
  EXPECT_EQ(nullptr, RequestVendorLocalSettings(nullptr, nullptr, nullptr).json);
}

TEST_F(SettingsCallsTest, SubscriptionsFollowEveryReport) {
  struct Sink {
    Recorder<int> connection;
    Recorder<bool> killswitch;
    Recorder<std::string> remote;
  } sink;
  sdktest::DestroyAtExit stop{client_};
  RequestConnectionSettings(
      client_.get(),
      [](void* data, ConnectionSettingsResult result) {
        static_cast<Sink*>(data)->connection.Add(result.transport_mode);
        return true;
      },
      &sink);
  RequestPrivacySettings(
      client_.get(),
      [](void* data, PrivacySettingsResult result) {
        static_cast<Sink*>(data)->killswitch.Add(result.killswitch);
        return true;
      },
      &sink);
  // The callback keeps the subscription until it sees "\"stop\"\n", the styled form of the JSON
  // string stop.
  const JsonTextResult pending = RequestVendorRemoteSettings(
      client_.get(),
      [](void* data, JsonTextResult result) {
        static_cast<Sink*>(data)->remote.Add(result.json ? result.json : "(null)");
        return result.json && std::string(result.json) != "\"stop\"\n";  // false ends it
      },
      &sink);
  EXPECT_FALSE(pending.isError);
  EXPECT_EQ(kAsyncCall, pending.code);
  // The asynchronous form returns kAsyncCall with no text; texts arrive only in callbacks.
  EXPECT_EQ(nullptr, pending.json);
  ASSERT_TRUE(sink.connection.WaitForCount(1));
  ASSERT_TRUE(sink.killswitch.WaitForCount(1));
  ASSERT_TRUE(sink.remote.WaitForCount(1));

  Json::Value connection;
  connection["transport_mode"] = "https";
  service_.PushEvent("report_connection_settings", connection);
  Json::Value privacy;
  privacy["killswitch"] = true;
  service_.PushEvent("report_privacy_settings", privacy);
  // "stop" ends the vendor subscription, so "after" must never reach remote.
  service_.PushEvent("report_vendor_remote_settings", "stop");
  service_.PushEvent("report_vendor_remote_settings", "after");
  ASSERT_TRUE(sink.connection.WaitForCount(2));
  ASSERT_TRUE(sink.killswitch.WaitForCount(2));
  ASSERT_TRUE(sink.remote.WaitForCount(2));
  // The initial report gives transport_mode 1, and the pushed "https" gives 3.
  EXPECT_EQ((std::vector<int>{1, 3}), sink.connection.values());
  EXPECT_EQ((std::vector<bool>{false, true}), sink.killswitch.values());
  // Of the three subscriptions, the one whose callback returned false has dropped its handler.
  EXPECT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"{}\n", "\"stop\"\n"}), sink.remote.values());
}

// Run under the leak sanitizer: every report's text is freed.
TEST_F(SettingsCallsTest, AHundredVendorReportsLeakNothing) {
  Recorder<std::string> texts;
  sdktest::DestroyAtExit stop{client_};
  RequestVendorLocalSettings(
      client_.get(),
      [](void* data, JsonTextResult result) {
        static_cast<Recorder<std::string>*>(data)->Add(result.json ? result.json : "");
        return true;
      },
      &texts);
  ASSERT_TRUE(texts.WaitForCount(1));
  for (int i = 0; i < 100; ++i) {
    Json::Value payload;
    payload["theme"] = "theme" + std::to_string(i);
    payload["padding"] = std::string(1000, 'p');
    service_.PushEvent("report_vendor_local_settings", payload);
  }
  // The first report plus 100 pushes gives 101 texts.
  ASSERT_TRUE(texts.WaitForCount(101));
  Json::Value last;
  ASSERT_TRUE(braidnet::json::parse(texts.values().back(), &last));
  // The last text received comes from the last push, theme99.
  EXPECT_EQ("theme99", braidnet::json::getString(last, "theme"));
}

}  // namespace
}  // namespace braidnetsdk
