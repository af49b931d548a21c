/*
 * Builds HandlerSpec records and request texts, parses received messages and tests event filters
 * against them. AddRequest serialises each request at once into |outgoing|. FilterMatches checks a
 * message's name and then compares its payload, element 1, against the filter's member object.
 */
#include "sdk/handlerrecord.h"

#include "base/safejson.h"
#include "rtc_base/logging.h"

namespace braidnetsdk {
namespace {

// Longest part of an unparsable message that goes into the log.
constexpr size_t kMaxLoggedText = 1000;

}  // namespace

void HandlerSpec::AddRequest(HandlerSpec& spec, const std::string& name, const Json::Value& payload) {
  spec.outgoing.push_back(BuildRequestMessage(name, payload));
}

void HandlerSpec::AddRequest(HandlerSpec& spec, const std::string& name) {
  // With no payload, the request's second element is JSON null.
  AddRequest(spec, name, Json::Value());
}

void HandlerSpec::AddEventFilter(HandlerSpec& spec, const std::string& name) {
  spec.eventFilters.push_back(EventFilter{name, {}});
}

void HandlerSpec::AddEventFilter(HandlerSpec& spec, const std::string& name, const Json::Value& members) {
  // The members vector then holds this single object.
  spec.eventFilters.push_back(EventFilter{name, {members}});
}

void HandlerSpec::AddReplyName(HandlerSpec& spec, const std::string& name) {
  spec.replyNames.push_back(name);
}

std::string BuildRequestMessage(const std::string& name, const Json::Value& payload) {
  Json::Value request(Json::arrayValue);
  request.append(name);
  request.append(payload);
  request.append("braidnet_sdk");
  // For example, AddRequest(spec, "server_disconnect") queues
  // ["server_disconnect",null,"braidnet_sdk"] followed by a line feed.
  return braidnet::json::write(request) + "\n";
}

bool ParseMessageJson(const std::string& text, Json::Value* message) {
  std::string error;
  if (braidnet::json::parse(text, message, &error)) return true;
  RTC_LOG(LS_ERROR) << "Failed to parse JSON: " << error;
  RTC_LOG(LS_ERROR) << "JSON was: " << text.substr(0, kMaxLoggedText);
  return false;
}

bool FilterMatches(const EventFilter& filter, const std::string& name, const Json::Value& message) {
  if (filter.event != name) return false;
  // A filter without members matches on the name alone, whatever the payload.
  if (filter.members.empty()) return true;
  const Json::Value& payload = braidnet::json::element(message, 1);
  // A filter with members never matches a payload that is not an object.
  if (!payload.isObject()) return false;
  for (const Json::Value& wanted : filter.members) {
    // Entries that are not objects impose no condition.
    if (!wanted.isObject()) continue;
    for (const std::string& key : wanted.getMemberNames()) {
      const Json::Value* have = payload.find(key.data(), key.data() + key.size());
      // Each wanted key must be present. For example, {"state": X} fails on a payload without
      // "state".
      if (!have) return false;
      const Json::Value* value = wanted.find(key.data(), key.data() + key.size());
      // A null wanted value accepts any present value; any other value must compare equal.
      if (!value->isNull() && !(*value == *have)) return false;
    }
  }
  return true;
}

}  // namespace braidnetsdk
