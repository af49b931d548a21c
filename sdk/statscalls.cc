/*
 * Reads the service's streaming statistics into fixed-size records and switches its periodic
 * statistics on or off. RequestStreamingStats sends one request and follows every
 * "report_streaming_stats". ParseStreamingStatsReply fills the top-level flags and passes each
 * stream object to ParseStream, one slot per stream. StatSubscribe sends a one-way message under
 * the client's lock and records the subscribed state on the client.
 */
#include "sdk/statscalls.h"

#include <utility>

#include "base/safejson.h"
#include "sdk/recordfields.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {
namespace {

using braidnet::json::getBool;
using braidnet::json::getDouble;
using braidnet::json::member;

// Periods beyond this are dropped: a periodCount of 8 sends periods[0] to periods[4].
constexpr int kMaxPeriods = 5;

uint64_t GetUInt64(const Json::Value& object, const char* key) { return ReadUInt64(member(object, key)); }

void ParseStream(const Json::Value& stream, StreamInfo& info) {
  info.active = getBool(stream, "active");
  info.duration = GetUInt64(stream, "duration");
  info.id = GetUInt64(stream, "id");
  info.group_id = GetUInt64(stream, "group_id");
  info.start_time = GetUInt64(stream, "start_time");
  info.upload_speed = getDouble(stream, "upload_speed");
  info.download_speed = getDouble(stream, "download_speed");
  info.average_upload_speed = getDouble(stream, "average_upload_speed");
  info.average_download_speed = getDouble(stream, "average_download_speed");
  info.redundant_saves = GetUInt64(stream, "redundant_saves");
  info.speed_saves = GetUInt64(stream, "speed_saves");
  info.failover_saves = GetUInt64(stream, "failover_saves");
  ReadTextMember(stream, "name", info.name, sizeof(info.name));
  // Health is kept only when the service reports 1 or 2; any other value, or none, is stored as 0.
  info.health = ReadEnum(member(stream, "health"), 1, 2, 0);
  ReadTextMember(stream, "remoteIp", info.remoteIp, sizeof(info.remoteIp));
  // Only the low 16 bits are kept, so a reported 65537 becomes port 1.
  info.remote_port = static_cast<uint16_t>(ReadUInt32(member(stream, "remote_port")) & 0xFFFF);
  ReadTextMember(stream, "protocol", info.protocol, sizeof(info.protocol));
  ReadTextMember(stream, "hostname", info.hostname, sizeof(info.hostname));
  // Likewise the low 8 bits: 300 becomes 44.
  info.dscp = static_cast<uint8_t>(ReadUInt32(member(stream, "dscp")) & 0xFF);
  info.user_priority = getBool(stream, "user_priority");
  info.retransmit_rate = getDouble(stream, "retransmit_rate");
  info.rtt = getDouble(stream, "rtt");
}

}  // namespace

bool ParseStreamingStatsReply(const std::string& name, const std::string&, const Json::Value& message,
                              StreamingStatsResult& result) {
  if (name != "report_streaming_stats") return false;
  const Json::Value& payload = braidnet::json::element(message, 1);
  result.isError = false;
  result.bondingMode = BondingModeCode(braidnet::json::getString(payload, "bonding_mode"));
  // Reset first because the lambda below uses it as the next free slot, so each report fills the
  // array from streams[0].
  result.streamCount = 0;
  result.badLoss = getBool(payload, "badLoss");
  result.badLatency = getBool(payload, "badLatency");
  result.badCpu = getBool(payload, "badCpu");
  result.badMemory = getBool(payload, "badMemory");
  // The limit passed is kMaxStreams, the size of streams, which bounds streamCount++; stream
  // objects past the tenth are not read.
  ForEachElement(member(payload, "streams"), StreamingStatsResult::kMaxStreams,
                 [&result](const Json::Value& stream) { ParseStream(stream, result.streams[result.streamCount++]); });
  return true;
}

StreamingStatsResult RequestStreamingStats(SdkClient* client, ResultCallback<StreamingStatsResult> callback,
                                           void* userData) {
  return RequestAndFollow<StreamingStatsResult>(client, "request_streaming_stats", "report_streaming_stats",
                                                ParseStreamingStatsReply, callback, userData);
}

SdkResult StatSubscribe(SdkClient* client, int enable, int periodCount, const int* periods) {
  // Without a client or a connection the call returns kSdkError and leaves the subscribed flag
  // unchanged.
  if (!client || !client->connection()) return SdkErrorResult(kSdkError);
  // Held across the flag update and the send, so another call that takes the same lock cannot come
  // between them.
  std::lock_guard<std::recursive_mutex> guard(client->lock());
  const bool on = (enable & 0xFF) != 0;
  client->SetStatsSubscribed(on);
  Json::Value payload(Json::objectValue);
  payload["enable"] = on;
  // Only the low byte counts: 257 means 1 period, and 256 means none.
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
