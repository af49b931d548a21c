/*
 * Turns provider statistics into a cJSON tree by writing them as text and parsing that text. It
 * keeps one owned tree per adapter guid until FreeIspStats frees them all.
 */
#include "sdk/ispstatscache.h"

#include <cjson/cJSON.h>

#include "base/safejson.h"
#include "rtc_base/logging.h"

namespace braidnetsdk {

cJSON** StoreIspStats(IspStatsCache& cache, const std::string& guid, const Json::Value& stats) {
  const std::string text = braidnet::json::write(stats);
  cJSON* tree = cJSON_Parse(text.c_str());
  // Only logged: the null tree still replaces the entry's older tree below.
  if (!tree) RTC_LOG(LS_ERROR) << "Provider statistics of adapter " << guid << " could not be read";
  auto it = cache.find(guid);
  if (it == cache.end()) {
    it = cache.emplace(guid, tree).first;
  } else {
    cJSON_Delete(it->second);
    it->second = tree;
  }
  return &it->second;
}

void FreeIspStats(IspStatsCache& cache) {
  for (auto& entry : cache) cJSON_Delete(entry.second);
  cache.clear();
}

}  // namespace braidnetsdk
