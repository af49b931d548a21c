#ifndef SDK_NETWORKCALLS_H_
#define SDK_NETWORKCALLS_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "sdk/ispstatscache.h"
#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

struct cJSON;

namespace braidnetsdk {

// The kind of a network adapter, from the exact type text the service
// reports.
enum AdapterType : int32_t {
  kAdapterWifi = 0,                // "Wi-Fi"
  kAdapterEthernet = 1,            // "Ethernet"
  kAdapterCellular = 2,            // "Cellular"
  kAdapterVpn = 3,                 // "VPN"
  kAdapterLoopback = 4,            // "Loopback"
  kAdapterBluetooth = 5,           // "Bluetooth"
  kAdapterNetworkShareClient = 6,  // "NetworkShare Client"
  kAdapterNetworkShareHost = 7,    // "NetworkShare Host"
  kAdapterOther = 8,               // anything else
};

// Data limits and usage of one adapter; -1 means no limit.
struct DataUsage {
  int64_t usage;
  int64_t usageDaily;
  int64_t max;
  int64_t resetDay;
  int64_t maxDaily;
  int64_t boostDaily;
  int64_t overlimitRate;
};

// One network adapter the service bonds. Texts are NUL-terminated UTF-8 cut
// to their array size less one.
struct AdapterInfo {
  char guid[100];
  char name[100];  // translated when the service sends a key reference
  char description[100];
  int32_t connectionState;  // 0, 1 or 2
  bool offline;
  int32_t type;      // an AdapterType
  int32_t priority;  // 1 and 2 as reported, 100 as 3, 200 as 4, else 0
  char ssid[100];
  char bssid[100];
  int64_t rateLimit;  // the upload limit again
  int64_t downloadBps;
  int64_t uploadBps;
  DataUsage limits;
  int32_t workingPriority;  // mapped like priority
  char isp[100];
  char ispType[50];
  // The cache entry holding this adapter's newest provider statistics tree,
  // or null when the report had none. The address stays valid as long as
  // the client; the tree in it is replaced by later reports, so read it
  // during the callback.
  cJSON** ispStats;
  int32_t directionalUpload;    // 1 "strict_off", 2 "backup_off", else 0
  int32_t directionalDownload;  // the same
};

struct NetworksResult : SdkResult {
  static constexpr int32_t kMaxAdapters = 275;

  int32_t count;  // adapters filled by the newest report
  AdapterInfo adapters[kMaxAdapters];
};

static_assert(std::is_trivially_copyable<NetworksResult>::value, "result records are copied whole");

AdapterType AdapterTypeFromText(const std::string& text);

// Reads a "limits" object; members that are absent take their defaults
// (0 for usage, usageDaily, resetDay and boostDaily, -1 for the others).
DataUsage ParseDataUsage(const Json::Value& limits);

// "report_networks" fills the record and completes; other names do not.
// Provider statistics go into |cache|.
bool ParseNetworksReply(const std::string& name, const Json::Value& message, IspStatsCache& cache,
                        NetworksResult& result);

// Asks for the network adapters and follows every later report
// (persistent). Without a callback it returns the first report.
NetworksResult RequestNetworks(SdkClient* client, ResultCallback<NetworksResult> callback, void* userData);

}  // namespace braidnetsdk

#endif  // SDK_NETWORKCALLS_H_
