/*
 * Parses the service's settings reports into fixed records and starts the calls that request them
 * and then follow them. Each public Request function hands RequestAndFollow a request name, a
 * report name and a parser; each parser returns false for any other message name, so only the
 * matching report fills a record. Connection and privacy reports are copied field by field into
 * plain records, with every list capped at its array size. Vendor settings instead keep the whole
 * payload as styled JSON text in a JsonTextResult, which owns its heap buffer.
 */
#include "sdk/settingscalls.h"

#include <cstdlib>
#include <cstring>

#include "base/safejson.h"
#include "sdk/recordfields.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {
namespace {

using braidnet::json::getBool;
using braidnet::json::getDouble;
using braidnet::json::getInt;
using braidnet::json::getString;
using braidnet::json::hasMember;
using braidnet::json::member;

// A code for a text of the service; |fallback| for any other text.
struct TextCode {
  const char* text;
  int32_t code;
};

// A linear scan with an exact, case-sensitive compare; the first matching entry wins. For example,
// "udp" in kTransportModes gives 1, while "UDP" or "" gives |fallback|.
template <size_t N>
int32_t CodeOf(const std::string& text, const TextCode (&table)[N], int32_t fallback) {
  for (const TextCode& entry : table) {
    if (text == entry.text) return entry.code;
  }
  return fallback;
}

// Code 2 has no text here because ParseConnectionSettingsReply passes it as the fallback for any
// unlisted transport mode; in the same way, 0 is the fallback for an unlisted congestion control.
const TextCode kTransportModes[] = {{"tcp", 0}, {"udp", 1}, {"https", 3}, {"tcp-multi", 4}};
const TextCode kTcpCcas[] = {{"bbr", 1}, {"system", 2}};

uint32_t GetUInt32(const Json::Value& payload, const char* key) { return ReadUInt32(member(payload, key)); }

// The count restarts at 0 on every report, but the rows are filled in place over what an earlier
// report left. Port numbers are always rewritten, while proto changes only for "tcp" or "udp".
void ReadForwardPorts(const Json::Value& list, ConnectionSettingsResult& result) {
  result.forwardPortCount = 0;
  ForEachElement(list, kMaxForwardPorts, [&result](const Json::Value& entry) {
    // i is the count before the increment, so rows fill from 0 in element order and the count ends
    // at the number of elements visited.
    const uint16_t i = result.forwardPortCount++;
    ForwardPort& port = result.forwardPorts[i];
    // Any other protocol text keeps what the entry held.
    const std::string proto = getString(entry, "proto");
    if (proto == "tcp") port.proto = 0;
    if (proto == "udp") port.proto = 1;
    // The casts keep the low 16 bits: a port of 70000 becomes 4464.
    port.port = static_cast<uint16_t>(getInt(entry, "port"));
    port.portRangeEnd = static_cast<uint16_t>(getInt(entry, "portRangeEnd"));
    const Json::Value& ip = member(entry, "ip");
    // An "ip" that is missing or not a string is stored as empty text rather than converted.
    CopyUtf8Text(result.forwardPortIp[i], sizeof(result.forwardPortIp[i]),
                 ip.isString() ? braidnet::json::asString(ip) : std::string());
  });
}

// Fills up to kMaxNamedEntries rows from the members of |object|; the count.
template <typename Row, typename ReadValue>
uint16_t ReadNamedRows(const Json::Value& object, Row* rows, ReadValue readValue) {
  // The name goes into rows[count] before readValue fills the same row; the count advances only
  // afterwards, so the returned count matches the rows written.
  uint16_t count = 0;
  ForEachMember(object, kMaxNamedEntries, [&](const std::string& name, const Json::Value& value) {
    CopyUtf8Text(rows[count].name, sizeof(rows[count].name), name);
    readValue(value, rows[count++]);
  });
  return count;
}

void ReadFlag(const Json::Value& value, NamedFlag& row) { row.enabled = braidnet::json::asBool(value); }
// The cast keeps the low 16 bits, so a count above 65535 wraps around: 65536 is stored as 0.
void ReadCount(const Json::Value& value, NamedCount& row) { row.count = static_cast<uint16_t>(ReadUInt32(value)); }

void ReadDownstreamSubnets(const Json::Value& list, ConnectionSettingsResult& result) {
  result.downstreamSubnetCount = 0;
  ForEachElement(list, kMaxDownstreamSubnets, [&result](const Json::Value& entry) {
    DownstreamSubnet& subnet = result.downstreamSubnets[result.downstreamSubnetCount++];
    ReadTextMember(entry, "address", subnet.address, sizeof(subnet.address));
    // The cast keeps the low 8 bits: a prefix length of 300 is stored as 44.
    subnet.prefixLength = static_cast<uint8_t>(getInt(entry, "prefix_length"));
  });
}

// The parser of a vendor subscription on |reportName|.
ReplyParser<JsonTextResult> JsonTextParser(const char* reportName) {
  // Only the pointer is captured, so |reportName| must outlive the parser; both callers pass
  // string literals. The raw text argument is not used.
  return [reportName](const std::string& name, const std::string&, const Json::Value& message, JsonTextResult& result) {
    return ParseJsonTextReply(reportName, name, message, result);
  };
}

}  // namespace

// The head is copied first. json starts null from its member initializer, so SetText gives the
// copy its own buffer, and a source without text leaves the copy null.
JsonTextResult::JsonTextResult(const JsonTextResult& other) : SdkResult(other) {
  if (other.json) SetText(other.json);
}

JsonTextResult& JsonTextResult::operator=(const JsonTextResult& other) {
  if (this == &other) return *this;
  // Only the SdkResult head is copied here. When the source has no text, this record's buffer is
  // freed, so both records end up null.
  static_cast<SdkResult&>(*this) = other;
  if (other.json) {
    SetText(other.json);
  } else {
    free(json);
    json = nullptr;
  }
  return *this;
}

JsonTextResult::~JsonTextResult() { free(json); }

// The new buffer is allocated before the old one is freed. If malloc fails, the old text is still
// freed and json becomes null, which is the header's "could not be allocated" case.
void JsonTextResult::SetText(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  free(json);
  json = copy;
}

bool ParseConnectionSettingsReply(const std::string& name, const std::string& text, const Json::Value& message,
                                  ConnectionSettingsResult& result) {
  if (name != "report_connection_settings") return false;
  // The payload is the message's second element; the raw text argument is not used.
  const Json::Value& payload = braidnet::json::element(message, 1);
  result.isError = false;
  result.jumbo_packets = getBool(payload, "jumbo_packets");
  result.encrypted = getBool(payload, "encrypted");
  result.allow_chacha_encryption = getBool(payload, "allow_chacha_encryption");
  result.algorithm = BondingModeCode(getString(payload, "algorithm"));
  result.startup_connect = getBool(payload, "startup_connect");
  result.fixed_delay = GetUInt32(payload, "fixed_delay");
  result.transport_mode = CodeOf(getString(payload, "transport_mode"), kTransportModes, 2);
  result.tcp_cca = CodeOf(getString(payload, "tcp_cca"), kTcpCcas, 0);

  ReadForwardPorts(member(payload, "forward_ports"), result);

  result.perconn_encryption = getBool(payload, "perconn_encryption");
  result.perconnEncryptionCount = 0;
  // Per-connection encryption rows are read only while the flag is on; otherwise the count is 0
  // and the rows are left untouched.
  if (result.perconn_encryption) {
    result.perconnEncryptionCount =
        ReadNamedRows(member(payload, "perconn_encryption_settings"), result.perconnEncryption, ReadFlag);
  }
  // Unlike the encryption rows, DSCP exposure and parallel socket rows are read whatever
  // perconn_encryption says.
  result.perconnDscpExposeCount =
      ReadNamedRows(member(payload, "perconn_dscp_expose"), result.perconnDscpExpose, ReadFlag);
  result.parallelSocketsCount = ReadNamedRows(member(payload, "parallel_sockets"), result.parallelSockets, ReadCount);

  result.connection_secondary_speed_activation = getDouble(payload, "connection_secondary_speed_activation");
  result.connection_priority_overflow_treshold = getDouble(payload, "connection_priority_overflow_treshold");
  result.packet_aggregation = getBool(payload, "packet_aggregation");
  result.header_compress = getBool(payload, "header_compress");
  result.enable_automatic_priority = getBool(payload, "enable_automatic_priority");
  result.enable_default_route = getBool(payload, "enable_default_route");
  result.ulp_report_interval_seconds = GetUInt32(payload, "ulp_report_interval_seconds");
  result.max_redundant = GetUInt32(payload, "max_redundant");
  result.maximum_connect_retry = GetUInt32(payload, "maximum_connect_retry");
  result.maximum_transport_retry = GetUInt32(payload, "maximum_transport_retry");
  result.transport_rotation_minutes = GetUInt32(payload, "transport_rotation_minutes");
  result.pep_enabled = getBool(payload, "pep_enabled");
  result.driver = GetUInt32(payload, "driver");
  ReadTextMember(payload, "packet_pool_size", result.packet_pool_size, sizeof(result.packet_pool_size));
  ReadTextMember(payload, "language", result.language, sizeof(result.language));

  ReadDownstreamSubnets(member(payload, "downstream_subnets"), result);

  // The target connection counts sit one level down, in a nested object with "upload" and
  // "download" members.
  const Json::Value& targets = member(payload, "num_target_connections");
  result.numTargetConnectionsUpload = getInt(targets, "upload");
  result.numTargetConnectionsDownload = getInt(targets, "download");
  return true;
}

bool ParsePrivacySettingsReply(const std::string& name, const std::string& text, const Json::Value& message,
                               PrivacySettingsResult& result) {
  if (name != "report_privacy_settings") return false;
  const Json::Value& payload = braidnet::json::element(message, 1);
  result.isError = false;
  result.killswitch = getBool(payload, "killswitch");
  result.dnsleak = getBool(payload, "dnsleak");
  result.ipleak = getBool(payload, "ipleak");
  result.do_not_store_credentials = getBool(payload, "do_not_store_credentials");
  result.request_to_disable_doh = getBool(payload, "request_to_disable_doh");
  result.api_protection = getBool(payload, "api_protection");
  result.advanced_isp_stats = getBool(payload, "advanced_isp_stats");
  result.app_analytics = getBool(payload, "app_analytics");
  result.residential_proxy_enabled = getBool(payload, "residential_proxy_enabled");
  result.dnsAddressCount = 0;
  // Each address is converted with asString, with no string check of the kind made for a forward
  // port's "ip"; at most kMaxDnsAddresses (3) addresses are kept.
  ForEachElement(member(payload, "dns_addresses"), kMaxDnsAddresses, [&result](const Json::Value& address) {
    CopyUtf8Text(result.dnsAddresses[result.dnsAddressCount++], sizeof(result.dnsAddresses[0]),
                 braidnet::json::asString(address));
  });
  return true;
}

bool ParseJsonTextReply(const char* reportName, const std::string& name, const Json::Value& message,
                        JsonTextResult& result) {
  if (name != reportName) return false;
  result.isError = false;
  // The whole payload is serialised again as indented text, so the record holds any shape of
  // document and the caller parses it.
  result.SetText(braidnet::json::element(message, 1).toStyledString());
  return true;
}

// The request goes out once and the parser then follows every later report_connection_settings;
// the privacy and vendor calls below work the same way under their own names.
ConnectionSettingsResult RequestConnectionSettings(SdkClient* client, ResultCallback<ConnectionSettingsResult> callback,
                                                   void* userData) {
  return RequestAndFollow<ConnectionSettingsResult>(client, "request_connection_settings", "report_connection_settings",
                                                    ParseConnectionSettingsReply, callback, userData);
}

PrivacySettingsResult RequestPrivacySettings(SdkClient* client, ResultCallback<PrivacySettingsResult> callback,
                                             void* userData) {
  return RequestAndFollow<PrivacySettingsResult>(client, "request_privacy_settings", "report_privacy_settings",
                                                 ParsePrivacySettingsReply, callback, userData);
}

JsonTextResult RequestVendorLocalSettings(SdkClient* client, ResultCallback<JsonTextResult> callback, void* userData) {
  // Each vendor call gets a parser bound to its own report name, so local and remote reports never
  // complete each other's call.
  return RequestAndFollow<JsonTextResult>(client, "request_vendor_local_settings", "report_vendor_local_settings",
                                          JsonTextParser("report_vendor_local_settings"), callback, userData);
}

JsonTextResult RequestVendorRemoteSettings(SdkClient* client, ResultCallback<JsonTextResult> callback, void* userData) {
  return RequestAndFollow<JsonTextResult>(client, "request_vendor_remote_settings", "report_vendor_remote_settings",
                                          JsonTextParser("report_vendor_remote_settings"), callback, userData);
}

}  // namespace braidnetsdk
