#ifndef SDK_SETTINGSCALLS_H_
#define SDK_SETTINGSCALLS_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {

struct ForwardPort {
  int32_t proto;  // 0 tcp, 1 udp
  uint16_t port;
  uint16_t portRangeEnd;
};

struct DownstreamSubnet {
  char address[46];
  uint8_t prefixLength;
};

struct NamedFlag {
  char name[100];
  bool enabled;
};

struct NamedCount {
  char name[100];
  uint16_t count;
};

constexpr uint16_t kMaxForwardPorts = 20;
constexpr uint16_t kMaxDownstreamSubnets = 20;
constexpr uint16_t kMaxNamedEntries = 275;
constexpr uint16_t kMaxDnsAddresses = 3;

// How the service bonds and tunnels. Entries past each count keep what an
// earlier report of the same subscription left there; read only below the
// counts.
struct ConnectionSettingsResult : SdkResult {
  bool jumbo_packets;
  bool encrypted;
  bool allow_chacha_encryption;
  int32_t algorithm;  // "RD" 1, "STR" 2, else 0
  bool startup_connect;
  int32_t transport_mode;  // "tcp" 0, "udp" 1, "https" 3, "tcp-multi" 4, else 2
  int32_t tcp_cca;         // "bbr" 1, "system" 2, else 0
  uint16_t forwardPortCount;
  ForwardPort forwardPorts[kMaxForwardPorts];
  uint16_t downstreamSubnetCount;
  DownstreamSubnet downstreamSubnets[kMaxDownstreamSubnets];
  bool perconn_encryption;
  uint16_t perconnEncryptionCount;
  NamedFlag perconnEncryption[kMaxNamedEntries];
  uint16_t perconnDscpExposeCount;
  NamedFlag perconnDscpExpose[kMaxNamedEntries];
  uint16_t parallelSocketsCount;
  NamedCount parallelSockets[kMaxNamedEntries];
  double connection_secondary_speed_activation;
  double connection_priority_overflow_treshold;
  bool packet_aggregation;
  bool enable_default_route;
  bool header_compress;
  char language[3];
  bool enable_automatic_priority;
  uint64_t ulp_report_interval_seconds;
  uint32_t max_redundant;
  uint32_t maximum_connect_retry;
  uint32_t maximum_transport_retry;
  uint32_t transport_rotation_minutes;
  char packet_pool_size[20];
  int32_t numTargetConnectionsUpload;
  int32_t numTargetConnectionsDownload;
  bool pep_enabled;
  uint32_t fixed_delay;
  uint32_t driver;
  char forwardPortIp[kMaxForwardPorts][46];  // the "ip" of each forward port
};

struct PrivacySettingsResult : SdkResult {
  bool killswitch;
  bool dnsleak;
  bool ipleak;
  uint16_t dnsAddressCount;
  char dnsAddresses[kMaxDnsAddresses][100];
  bool do_not_store_credentials;
  bool request_to_disable_doh;
  bool api_protection;
  bool advanced_isp_stats;
  bool app_analytics;
  bool residential_proxy_enabled;
};

static_assert(std::is_trivially_copyable<ConnectionSettingsResult>::value, "copied byte for byte");
static_assert(std::is_trivially_copyable<PrivacySettingsResult>::value, "copied byte for byte");

// A free-form settings document: |json| is the report's payload as indented
// JSON text ending in a line feed, or null when it could not be allocated.
// Each record owns its text: a copy gets a text of its own and the text goes
// with the record. So a callback's record (its own copy) is valid until the
// callback returns, the subscription's record is replaced report by report,
// and a synchronous caller's record stays valid after the call.
struct JsonTextResult : SdkResult {
  char* json = nullptr;

  JsonTextResult() : SdkResult() {}
  JsonTextResult(const JsonTextResult& other);
  JsonTextResult& operator=(const JsonTextResult& other);
  ~JsonTextResult();

  // Replaces the text with a new buffer holding |text|.
  void SetText(const std::string& text);
};

// The reply parsers: each fills its record from its report and completes;
// other names do not complete.
bool ParseConnectionSettingsReply(const std::string& name, const std::string& text, const Json::Value& message,
                                  ConnectionSettingsResult& result);
bool ParsePrivacySettingsReply(const std::string& name, const std::string& text, const Json::Value& message,
                               PrivacySettingsResult& result);
// Completes on |reportName| with its payload as the record's text.
bool ParseJsonTextReply(const char* reportName, const std::string& name, const Json::Value& message,
                        JsonTextResult& result);

// Each asks for its settings once and follows every later report
// (persistent). Without a callback it returns the first report.
ConnectionSettingsResult RequestConnectionSettings(SdkClient* client, ResultCallback<ConnectionSettingsResult> callback,
                                                   void* userData);
PrivacySettingsResult RequestPrivacySettings(SdkClient* client, ResultCallback<PrivacySettingsResult> callback,
                                             void* userData);
JsonTextResult RequestVendorLocalSettings(SdkClient* client, ResultCallback<JsonTextResult> callback, void* userData);
JsonTextResult RequestVendorRemoteSettings(SdkClient* client, ResultCallback<JsonTextResult> callback, void* userData);

}  // namespace braidnetsdk

#endif  // SDK_SETTINGSCALLS_H_
