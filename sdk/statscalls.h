#ifndef SDK_STATSCALLS_H_
#define SDK_STATSCALLS_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {

// One media stream the service carries. Texts are NUL-terminated UTF-8 cut
// to their array size less one.
struct StreamInfo {
  bool active;
  uint64_t duration;
  uint64_t id;
  uint64_t group_id;
  uint64_t start_time;
  double upload_speed;
  double download_speed;
  double average_upload_speed;
  double average_download_speed;
  uint64_t redundant_saves;
  uint64_t speed_saves;
  uint64_t failover_saves;
  char name[50];
  int32_t health;  // 1 or 2 as reported, else 0
  char remoteIp[46];
  uint16_t remote_port;
  char protocol[32];
  char hostname[256];
  uint8_t dscp;
  bool user_priority;
  double retransmit_rate;
  double rtt;
};

struct StreamingStatsResult : SdkResult {
  static constexpr int32_t kMaxStreams = 10;

  int32_t bondingMode;  // "RD" 1, "STR" 2, else 0
  int32_t streamCount;  // streams filled by the newest report
  StreamInfo streams[kMaxStreams];
  bool badLoss;
  bool badLatency;
  bool badCpu;
  bool badMemory;
};

static_assert(std::is_trivially_copyable<StreamingStatsResult>::value, "result records are copied whole");

// "report_streaming_stats" fills the record and completes; other names do
// not.
bool ParseStreamingStatsReply(const std::string& name, const std::string& text, const Json::Value& message,
                              StreamingStatsResult& result);

// Asks for the streaming statistics and follows every later report
// (persistent). Without a callback it returns the first report.
StreamingStatsResult RequestStreamingStats(SdkClient* client, ResultCallback<StreamingStatsResult> callback,
                                           void* userData);

// Switches the service's periodic statistics on or off and tells the
// client's statistics thread to renew it while on. Only the low bytes of
// |enable| and |periodCount| count; at most five periods are sent, and only
// when enabling. No reply is awaited.
SdkResult StatSubscribe(SdkClient* client, int enable, int periodCount, const int* periods);

}  // namespace braidnetsdk

#endif  // SDK_STATSCALLS_H_
