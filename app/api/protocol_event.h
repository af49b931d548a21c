#ifndef APP_API_PROTOCOL_EVENT_H_
#define APP_API_PROTOCOL_EVENT_H_

#include <json/json.h>
#include <libwebsockets.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/api/utf8_scan.h"

// The "event-protocol" WebSocket endpoint of the local web server: each
// session gets a channel id, its text messages are reassembled, parsed as
// JSON arrays [name, ...] and handed to the subscribers of that name.

// Per-session data; the library allocates it zeroed, so a session that was
// refused before ESTABLISHED reaches CLOSED with all fields empty.
struct EventSessionData {
  struct lws* wsi;
  int64_t sendOffset;           // bytes of the front queued message written
  char* sendBuffer;             // a buffer being written, or null
  std::string* receiveBuffer;   // fragments of the message being received
  uint8_t channel;              // registry id, 0 for none
  Utf8Scan text;                // the UTF-8 of the text message being received
};

// An outgoing event text waiting in a channel's queue.
struct QueuedEventMessage {
  std::string text;
  bool inProgress = false;
  int64_t timestamp = 0;  // currentTimeMillis() when queued
};

// Hands out one-byte channel ids (1 to 255, cycling) to live sessions, each
// with a queue of outgoing messages.
class EventChannelRegistry {
 public:
  static constexpr size_t kMaxChannelLimit = 254;

  // |maxChannels| above kMaxChannelLimit is cut to it.
  explicit EventChannelRegistry(size_t maxChannels);

  // A free id after the last one handed out, or 0 when the registry is full.
  uint8_t AddChannel();
  // Id 0 or an unknown id: nothing.
  void RemoveChannel(uint8_t id);
  size_t ChannelCount() const { return channels_.size(); }

 private:
  std::unordered_map<uint8_t, std::deque<std::shared_ptr<QueuedEventMessage>>> channels_;
  size_t maxChannels_;
  uint8_t nextId_ = 0;
};

using EventCallback = std::function<void(const Json::Value& message)>;

// A received message goes to every subscriber whose pattern is its name or "*".
struct EventSubscriber {
  std::string pattern;
  EventCallback callback;
};

// Channels per context, and the largest reassembled message taken: anything
// longer is dropped and its session closed (an origin of "null" can come
// from any web page).
constexpr size_t kEventChannels = 32;
constexpr size_t kMaxEventMessageBytes = 64 * 1024;
// Sessions open at once; further handshakes are refused.
constexpr size_t kMaxEventSessions = 64;
// A session that has not proved alive for kEventPingSeconds is sent a ping,
// and is closed when no pong came kEventHangupSeconds after the last proof
// (the handshake or a pong). A browser answers pings by itself, so an idle
// page keeps its session; a peer that stopped reading or answering loses
// its place among the kMaxEventSessions.
constexpr int kEventPingSeconds = 30;
constexpr int kEventHangupSeconds = 40;

int EventProtocolCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user,
                          void* in, size_t len);

// Parses one complete received message and dispatches it. Callbacks run on
// the caller's thread with the subscriber lock held.
void HandleEventMessage(const std::string& text);

void AddEventSubscriber(const std::string& pattern, EventCallback callback);
void ClearEventSubscribers();

// The registry lives from the protocol's start to its end in one context.
void CreateEventChannelRegistry();
void DestroyEventChannelRegistry();

// The event side's protection flag (on at start).
void SetEventApiProtection(bool enabled);
bool EventApiProtection();

int64_t currentTimeMillis();

#endif  // APP_API_PROTOCOL_EVENT_H_
