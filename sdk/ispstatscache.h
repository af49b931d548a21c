#ifndef SDK_ISPSTATSCACHE_H_
#define SDK_ISPSTATSCACHE_H_

#include <json/json.h>

#include <map>
#include <string>

struct cJSON;

namespace braidnetsdk {

// The newest provider statistics tree of each adapter, by the adapter's
// guid text. The map owns the trees. Entries are never removed, so the
// address of an entry's tree pointer stays valid as long as the map.
using IspStatsCache = std::map<std::string, cJSON*>;

// Stores a tree made from |stats| as the entry of |guid|, freeing the tree
// it replaces, and returns the address of the entry's tree pointer. A value
// the tree reader rejects leaves a null tree in the entry.
cJSON** StoreIspStats(IspStatsCache& cache, const std::string& guid, const Json::Value& stats);

// Frees every tree and empties the cache.
void FreeIspStats(IspStatsCache& cache);

}  // namespace braidnetsdk

#endif  // SDK_ISPSTATSCACHE_H_
