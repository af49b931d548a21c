/*
 * Turns the service's network reports into NetworksResult records. RequestNetworks registers a
 * persistent call whose parser, ParseNetworksReply, accepts only "report_networks". For that name
 * it fills one AdapterInfo per element of the message's second element through ParseAdapter.
 * ParseAdapter maps each adapter's fields with the record readers and stores provider statistics
 * in the client's shared cache, so the record holds only the address of the cache entry. Small
 * lookup helpers turn the service's texts and numbers into the record's codes.
 */
#include "sdk/networkcalls.h"

#include <utility>

#include "base/safejson.h"
#include "sdk/recordfields.h"
#include "sdk/translation.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {
namespace {

using braidnet::json::asString;
using braidnet::json::hasMember;
using braidnet::json::member;

// The number is read exactly through ReadInteger, so 100.0 maps to 3. But 100.5, the text "100", a
// boolean or any number outside the table gives 0.
int32_t MapPriority(const Json::Value& value) {
  int64_t priority = 0;
  if (!ReadInteger(value, &priority)) return 0;
  switch (priority) {
    case 1: return 1;
    case 2: return 2;
    case 100: return 3;
    case 200: return 4;
    default: return 0;
  }
}

int32_t DirectionalMode(const Json::Value& modes, const char* direction) {
  // An absent direction gives 0.
  if (!hasMember(modes, direction)) return 0;
  std::string mode = asString(member(modes, direction));
  // Only ASCII letters are lowered, so "Strict_OFF" matches "strict_off"; other bytes stay as they
  // are.
  for (char& c : mode) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (mode == "strict_off") return 1;
  if (mode == "backup_off") return 2;
  return 0;
}

void ParseAdapter(const Json::Value& adapter, IspStatsCache& cache, AdapterInfo& info) {
  // The guid is read once and serves both the record and the cache key, so later reports of the
  // same adapter replace its statistics tree.
  const std::string guid = asString(member(adapter, "guid"));
  CopyUtf8Text(info.guid, sizeof(info.guid), guid);
  ReadTextMember(adapter, "description", info.description, sizeof(info.description));
  CopyUtf8Text(info.name, sizeof(info.name),
               hasMember(adapter, "name") ? Translate(asString(member(adapter, "name"))) : std::string());

  // Only 1 and 2 are kept; any other value, or a missing member, becomes 0.
  info.connectionState = ReadEnum(member(adapter, "connectionState"), 1, 2, 0);
  info.offline = braidnet::json::getBool(adapter, "offline");
  info.type = hasMember(adapter, "type") ? AdapterTypeFromText(asString(member(adapter, "type"))) : kAdapterOther;
  ReadTextMember(adapter, "ssid", info.ssid, sizeof(info.ssid));
  ReadTextMember(adapter, "bssid", info.bssid, sizeof(info.bssid));

  // -1 marks a limit the report did not give; each stays -1 unless its member is present.
  info.rateLimit = info.downloadBps = info.uploadBps = -1;
  const Json::Value& rates = member(adapter, "rateLimit");
  if (rates.isObject()) {
    // The service sends 32-bit numbers; they keep their sign.
    if (hasMember(rates, "downloadBps")) info.downloadBps = braidnet::json::getInt(rates, "downloadBps");
    if (hasMember(rates, "uploadBps")) info.uploadBps = info.rateLimit = braidnet::json::getInt(rates, "uploadBps");
  }

  info.priority = hasMember(adapter, "priority") ? MapPriority(member(adapter, "priority")) : 0;
  // Without its own member, the working priority copies the already mapped priority, not 0.
  info.workingPriority =
      hasMember(adapter, "workingPriority") ? MapPriority(member(adapter, "workingPriority")) : info.priority;

  ReadTextMember(adapter, "isp", info.isp, sizeof(info.isp));
  ReadTextMember(adapter, "ispType", info.ispType, sizeof(info.ispType));

  // Without "isp_stats" the pointer is null, and the cache keeps any earlier tree of this guid.
  info.ispStats = hasMember(adapter, "isp_stats") ? StoreIspStats(cache, guid, member(adapter, "isp_stats")) : nullptr;

  info.limits = ParseDataUsage(member(adapter, "limits"));

  const Json::Value& modes = member(adapter, "directional_mode");
  info.directionalUpload = DirectionalMode(modes, "upload");
  info.directionalDownload = DirectionalMode(modes, "download");
}

}  // namespace

AdapterType AdapterTypeFromText(const std::string& text) {
  static const std::pair<const char*, AdapterType> kTypes[] = {
      {"Wi-Fi", kAdapterWifi},
      {"Ethernet", kAdapterEthernet},
      {"Cellular", kAdapterCellular},
      {"VPN", kAdapterVpn},
      {"Loopback", kAdapterLoopback},
      {"Bluetooth", kAdapterBluetooth},
      {"NetworkShare Client", kAdapterNetworkShareClient},
      {"NetworkShare Host", kAdapterNetworkShareHost},
  };
  for (const auto& entry : kTypes) {
    if (text == entry.first) return entry.second;
  }
  return kAdapterOther;
}

DataUsage ParseDataUsage(const Json::Value& limits) {
  auto read = [&limits](const char* key, int64_t absent) {
    return hasMember(limits, key) ? braidnet::json::getInt64(limits, key) : absent;
  };
  DataUsage usage;
  usage.usage = read("usage", 0);
  usage.usageDaily = read("usageDaily", 0);
  usage.max = read("max", -1);
  usage.resetDay = read("resetDay", 0);
  usage.maxDaily = read("maxDaily", -1);
  usage.boostDaily = read("boostDaily", 0);
  usage.overlimitRate = read("overlimitRate", -1);
  return usage;
}

bool ParseNetworksReply(const std::string& name, const Json::Value& message, IspStatsCache& cache,
                        NetworksResult& result) {
  if (name != "report_networks") return false;
  result.isError = false;
  result.count = 0;
  // The count is cleared first so that a persistent call's record holds only the newest report.
  // The limit keeps the count at most kMaxAdapters, so the index stays inside adapters.
  ForEachElement(braidnet::json::element(message, 1), NetworksResult::kMaxAdapters,
                 [&](const Json::Value& adapter) { ParseAdapter(adapter, cache, result.adapters[result.count++]); });
  return true;
}

NetworksResult RequestNetworks(SdkClient* client, ResultCallback<NetworksResult> callback, void* userData) {
  ReplyParser<NetworksResult> parser = [client](const std::string& name, const std::string&,
                                                const Json::Value& message, NetworksResult& result) {
    return ParseNetworksReply(name, message, client->ispStatsCache(), result);
  };
  return RequestAndFollow<NetworksResult>(client, "request_networks", "report_networks", std::move(parser), callback,
                                          userData);
}

}  // namespace braidnetsdk
