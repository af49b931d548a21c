#ifndef SDK_HANDLERRECORD_H_
#define SDK_HANDLERRECORD_H_

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace braidnetsdk {

// Called on the connection thread for every message a handler matches, with
// the message name, the whole text and the parsed message (null when no
// handler needed it parsed). True removes the handler.
using Completion =
    std::function<bool(const std::string& name, const std::string& text, const Json::Value& message)>;

// An event filter: the message name and, optionally, payload members that
// must be present with equal values (a null value only asks for presence).
struct EventFilter {
  std::string event;
  std::vector<Json::Value> members;  // empty, or one object
};

// The registration record of one call or subscription.
struct HandlerSpec {
  static constexpr int64_t kDefaultTimeoutMs = 5000;

  std::vector<EventFilter> eventFilters;
  std::vector<std::string> replyNames;  // names that match exactly
  std::vector<std::string> outgoing;    // request texts queued on registration
  Completion completion;
  bool wantsRawText = false;  // the completion reads only the text
  // Time-out from registration to the first delivery; 0 means none. Only
  // handlers with event filters time out.
  int64_t timeoutMs = kDefaultTimeoutMs;
  // A caller is blocked on this handler: it is completed with "Unable to
  // connect" when the client goes away first.
  bool wakeOnShutdown = false;
  // Not worth waiting for a service that is gone: with no connection open,
  // a connect attempt made at once that is refused (nothing listens on the
  // service's port) completes the handler with "Unable to connect" then,
  // not at its time-out. A service that accepts and stays silent still has
  // the whole time-out.
  bool endsWhenRefused = false;

  static void AddRequest(HandlerSpec& spec, const std::string& name, const Json::Value& payload);
  static void AddRequest(HandlerSpec& spec, const std::string& name);
  static void AddEventFilter(HandlerSpec& spec, const std::string& name);
  static void AddEventFilter(HandlerSpec& spec, const std::string& name, const Json::Value& members);
  static void AddReplyName(HandlerSpec& spec, const std::string& name);
};

// The request text [name, payload, "braidnet_sdk"], compact, ending in a
// line feed.
std::string BuildRequestMessage(const std::string& name, const Json::Value& payload);

// Parses a received message. On failure it logs why and |message| is null;
// the handlers are called all the same.
bool ParseMessageJson(const std::string& text, Json::Value* message);

// Whether |filter| matches a message called |name| whose parsed form is
// |message|.
bool FilterMatches(const EventFilter& filter, const std::string& name, const Json::Value& message);

}  // namespace braidnetsdk

#endif  // SDK_HANDLERRECORD_H_
