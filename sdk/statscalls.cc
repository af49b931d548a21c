#include "sdk/statscalls.h"

#include <json/json.h>

#include "sdk/typedcall.h"

namespace braidnetsdk {
namespace {

constexpr int kMaxPeriods = 5;

}  // namespace

SdkResult StatSubscribe(SdkClient* client, int enable, int periodCount, const int* periods) {
  if (!client || !client->connection()) return SdkErrorResult(kSdkError);
  std::lock_guard<std::recursive_mutex> guard(client->lock());
  const bool on = (enable & 0xFF) != 0;
  client->SetStatsSubscribed(on);
  Json::Value payload(Json::objectValue);
  payload["enable"] = on;
  int count = periodCount & 0xFF;
  if (count != 0 && on && periods) {
    if (count > kMaxPeriods) count = kMaxPeriods;
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < count; ++i) list.append(Json::UInt(static_cast<unsigned>(periods[i])));
    payload["periods"] = list;
  }
  client->connection()->Send("stat_subscribe", payload);
  return OkResult();
}

}  // namespace braidnetsdk
