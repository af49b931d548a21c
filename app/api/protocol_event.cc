/*
 * Runs the event WebSocket protocol under libwebsockets. The callback admits handshakes, with host
 * and origin checks while protection is on and a cap on open sessions. It sets up and frees
 * per-session data, reassembles received fragments and checks their UTF-8, then hands each
 * complete message to HandleEventMessage, which parses it and calls the matching subscribers.
 * Shared state lives in one EventState, each part behind its own recursive mutex. The channel
 * registry exists from PROTOCOL_INIT to PROTOCOL_DESTROY, and each session takes an id from it
 * when established.
 */
#include "app/api/protocol_event.h"

#include <stdlib.h>

#include <mutex>
#include <utility>
#include <vector>

#include "app/api/request_checks.h"
#include "app/api/request_headers.h"
#include "base/logginghelpers.h"
#include "base/lograte.h"
#include "base/safejson.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace {

// How much of a bad message reaches the log.
constexpr size_t kLoggedMessageBytes = 512;

// Recursive locks let a subscriber callback, which runs while subscriberMutex is held, call
// AddEventSubscriber or ClearEventSubscribers on the same thread without deadlock.
struct EventState {
  std::recursive_mutex subscriberMutex;
  std::vector<EventSubscriber> subscribers;
  std::recursive_mutex registryMutex;
  std::unique_ptr<EventChannelRegistry> registry;
  std::recursive_mutex protectionMutex;
  bool protection = true;
  // Sessions established and not yet closed; guarded by registryMutex.
  size_t sessions = 0;
};

// Never deleted, so the state outlives static destructors at exit.
EventState& State() {
  static EventState* state = new EventState();
  return *state;
}

// Lines that clients cause, each kind at a bounded rate.
braidnet::LogRate g_missingHostLog("rejecting missing host");
braidnet::LogRate g_missingOriginLog("rejecting missing origin");
braidnet::LogRate g_unreadableOriginLog("rejecting unreadable origin");
braidnet::LogRate g_refusedOriginLog("rejecting origin");
braidnet::LogRate g_openedLog("LWS_CALLBACK_ESTABLISHED");
braidnet::LogRate g_closedLog("LWS_CALLBACK_CLOSED");
braidnet::LogRate g_sessionsFullLog("rejecting session");
braidnet::LogRate g_badTextLog("Closing an event session: a text message is not valid UTF-8");
braidnet::LogRate g_overlongLog("Dropping an event message");
braidnet::LogRate g_unparsedLog("Failed to parse JSON");
braidnet::LogRate g_badFormatLog("Incorrect message format");

// While protected, only local pages and local clients may open a session.
bool AdmitHandshake(struct lws* wsi) {
  // The checks run in order: host present, host local, then origin; the first failure refuses the
  // handshake. A non-local host is refused without a log line here.
  if (!HasHostHeader(wsi)) {
    BRAIDNET_LOG_RATED(g_missingHostLog, LS_ERROR) << "rejecting missing host";
    return false;
  }
  if (!HostHeaderIsLocal(wsi)) return false;
  std::string origin;
  switch (ReadRequestHeader(wsi, WSI_TOKEN_ORIGIN, &origin)) {
    case HeaderRead::kAbsent:
      BRAIDNET_LOG_RATED(g_missingOriginLog, LS_ERROR) << "rejecting missing origin";
      return false;
    case HeaderRead::kUnreadable:
      BRAIDNET_LOG_RATED(g_unreadableOriginLog, LS_ERROR) << "rejecting unreadable origin";
      return false;
    case HeaderRead::kRead:
      break;
  }
  if (IsAllowedEventOrigin(origin)) return true;
  BRAIDNET_LOG_RATED(g_refusedOriginLog, LS_ERROR)
      << "rejecting origin " << braidnet::EscapeForLog(origin);
  return false;
}

void OpenSession(EventSessionData* session, struct lws* wsi) {
  BRAIDNET_LOG_RATED(g_openedLog, LS_INFO)
      << "LWS_CALLBACK_ESTABLISHED: " << braidnet::toHexString(session);
  EventState& state = State();
  // The registry lock also guards the session count, which SessionRoomLeft and CloseSession read
  // under the same lock.
  std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
  session->wsi = wsi;
  session->receiveBuffer = new std::string();
  session->sendOffset = 0;
  session->sendBuffer = nullptr;
  // With no registry, or a full one, the channel is 0, which CloseSession skips when removing.
  session->channel = state.registry ? state.registry->AddChannel() : 0;
  session->text = Utf8Scan();
  // The count rises only here, so a handshake refused before ESTABLISHED never takes a place.
  ++state.sessions;
}

bool SessionRoomLeft() {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
  if (state.sessions < kMaxEventSessions) return true;
  BRAIDNET_LOG_RATED(g_sessionsFullLog, LS_ERROR)
      << "rejecting session: " << kMaxEventSessions << " already open";
  return false;
}

void CloseSession(EventSessionData* session) {
  BRAIDNET_LOG_RATED(g_closedLog, LS_INFO)
      << "LWS_CALLBACK_CLOSED: " << braidnet::toHexString(session);
  if (!session) return;
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
  // A refused handshake closes with zeroed data: it was never counted.
  if (session->wsi && state.sessions > 0) --state.sessions;
  // Every field is reset, so a second CLOSED for the same data finds nothing to count, free or
  // remove.
  session->wsi = nullptr;
  delete session->receiveBuffer;
  session->receiveBuffer = nullptr;
  free(session->sendBuffer);
  session->sendBuffer = nullptr;
  if (session->channel != 0 && state.registry) state.registry->RemoveChannel(session->channel);
  session->channel = 0;
}

// Ends a session whose text message is not UTF-8, with status 1007.
int RefuseBadText(struct lws* wsi, EventSessionData* session) {
  BRAIDNET_LOG_RATED(g_badTextLog, LS_ERROR)
      << "Closing an event session: a text message is not valid UTF-8";
  session->receiveBuffer->clear();
  // This only records the close status; the -1 return makes the library close the connection with
  // it.
  lws_close_reason(wsi, LWS_CLOSE_STATUS_INVALID_PAYLOAD, nullptr, 0);
  return -1;
}

// Collects one piece of a message; -1 closes the session.
int ReceivePiece(struct lws* wsi, EventSessionData* session, const char* in, size_t len) {
  // Data of a session that never reached ESTABLISHED has no buffer, and its pieces are ignored.
  if (!session || !session->receiveBuffer) return 0;
  std::string& buffer = *session->receiveBuffer;
  // Written as a subtraction so the sum cannot overflow; the buffer never exceeds the cap, because
  // every append passes this check. For example, a 65,000-byte buffer with a 600-byte piece: 600 >
  // 536, so the session closes.
  if (len > kMaxEventMessageBytes - buffer.size()) {
    BRAIDNET_LOG_RATED(g_overlongLog, LS_ERROR)
        << "Dropping an event message over " << kMaxEventMessageBytes
        << " bytes and closing its session";
    buffer.clear();
    return -1;
  }
  // Checked piece by piece: a character may be split between fragments.
  const bool text = !lws_frame_is_binary(wsi);
  // Binary frames skip the UTF-8 scan but count toward the same size cap.
  if (text && in && !session->text.Feed(in, len)) return RefuseBadText(wsi, session);
  if (in && len) buffer.append(in, len);
  // An empty last fragment still ends the message.
  if (lws_remaining_packet_payload(wsi) == 0 && lws_is_final_fragment(wsi)) {
    // A message that ends inside a character fails here, even though each piece passed Feed.
    if (text && !session->text.AtCharacterEnd()) return RefuseBadText(wsi, session);
    session->text = Utf8Scan();
    std::string message;
    // swap hands the message over without a copy and leaves the buffer empty for the next message.
    message.swap(buffer);
    HandleEventMessage(message);
  }
  return 0;
}

}  // namespace

EventChannelRegistry::EventChannelRegistry(size_t maxChannels)
    : maxChannels_(maxChannels < kMaxChannelLimit ? maxChannels : kMaxChannelLimit) {}

uint8_t EventChannelRegistry::AddChannel() {
  // A full registry answers 0, the same value as "no channel".
  if (channels_.size() >= maxChannels_) return 0;
  uint8_t id = nextId_;
  // At most 254 ids are in use, so one round over the 256 values finds one.
  for (int tries = 0; tries < 256; ++tries, ++id) {
    // Id 0 is skipped because it means "none", and the uint8_t id wraps from 255 to 0 to 1. For
    // example, with nextId_ at 255 and 255 taken, the loop tries 255, skips 0, and returns 1 if it
    // is free.
    if (id == 0 || channels_.count(id)) continue;
    // operator[] creates an empty queue for the new id.
    channels_[id];
    nextId_ = static_cast<uint8_t>(id + 1);
    return id;
  }
  return 0;
}

void EventChannelRegistry::RemoveChannel(uint8_t id) {
  if (id != 0) channels_.erase(id);
}

int EventProtocolCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user,
                          void* in, size_t len) {
  auto* session = static_cast<EventSessionData*>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      // The session cap applies whether or not protection is on; host and origin checks run only
      // while it is on.
      if (EventApiProtection() && !AdmitHandshake(wsi)) return -1;
      return SessionRoomLeft() ? 0 : -1;
    case LWS_CALLBACK_PROTOCOL_INIT:
      RTC_LOG(LS_INFO) << "LWS_CALLBACK_PROTOCOL_INIT";
      RTC_LOG(LS_INFO) << "event protocol initializing";
      CreateEventChannelRegistry();
      return 0;
    case LWS_CALLBACK_PROTOCOL_DESTROY:
      RTC_LOG(LS_INFO) << "event protocol cleaning up";
      DestroyEventChannelRegistry();
      return 0;
    case LWS_CALLBACK_ESTABLISHED:
      if (session) OpenSession(session, wsi);
      return 0;
    case LWS_CALLBACK_CLOSED:
      CloseSession(session);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      return ReceivePiece(wsi, session, static_cast<const char*>(in), len);
    default:
      // Nothing here queues outgoing events, so SERVER_WRITEABLE writes nothing.
      return 0;
  }
}

namespace {

void LogBadFormat(const std::string& text) {
  BRAIDNET_LOG_RATED(g_badFormatLog, LS_INFO)
      << "Incorrect message format: " << braidnet::EscapeForLog(text, kLoggedMessageBytes);
}

}  // namespace

void HandleEventMessage(const std::string& text) {
  EventState& state = State();
  {
    std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
    // The registry lock is held only for this check; before PROTOCOL_INIT or after
    // PROTOCOL_DESTROY, messages are dropped.
    if (!state.registry) return;
  }
  Json::Value message;
  std::string error;
  if (!braidnet::json::parse(text, &message, &error)) {
    // Both log lines share one admission from the rate limiter.
    if (g_unparsedLog.Admit(rtc::LS_INFO)) {
      RTC_LOG(LS_INFO) << "Failed to parse JSON: '" << braidnet::json::write(message) << "', "
                       << braidnet::EscapeForLog(error, kLoggedMessageBytes);
      RTC_LOG(LS_INFO) << "JSON was: " << braidnet::EscapeForLog(text, kLoggedMessageBytes);
    }
    return;
  }
  if (!message.isArray()) {
    LogBadFormat(text);
    return;
  }
  // An empty array is dropped without a log line.
  if (message.empty()) return;
  const Json::Value& name = braidnet::json::element(message, 0);
  if (!name.isString()) {
    LogBadFormat(text);
    return;
  }
  const std::string event = braidnet::json::asString(name);
  std::lock_guard<std::recursive_mutex> lock(state.subscriberMutex);
  // By index, and copying each subscriber: a callback may add or clear
  // subscribers.
  for (size_t i = 0; i < state.subscribers.size(); ++i) {
    const EventSubscriber subscriber = state.subscribers[i];
    // Only an exact name match or "*" matches; no other pattern form exists.
    if (subscriber.pattern == event || subscriber.pattern == "*") {
      const Json::Value copy = message;
      subscriber.callback(copy);
    }
  }
}

void AddEventSubscriber(const std::string& pattern, EventCallback callback) {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.subscriberMutex);
  state.subscribers.push_back(EventSubscriber{pattern, std::move(callback)});
}

void ClearEventSubscribers() {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.subscriberMutex);
  state.subscribers.clear();
}

void CreateEventChannelRegistry() {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
  // A second create keeps the first registry and its channels.
  if (!state.registry) state.registry.reset(new EventChannelRegistry(kEventChannels));
}

void DestroyEventChannelRegistry() {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
  // Sessions still open keep their ids; their later CloseSession finds no registry and removes
  // nothing.
  state.registry.reset();
}

void SetEventApiProtection(bool enabled) {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.protectionMutex);
  state.protection = enabled;
}

bool EventApiProtection() {
  EventState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.protectionMutex);
  return state.protection;
}

int64_t currentTimeMillis() { return rtc::TimeMillis(); }
