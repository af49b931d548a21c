#ifndef APP_API_CLIENT_SLOTS_H_
#define APP_API_CLIENT_SLOTS_H_

#include <cstddef>
#include <cstdint>

#include "base/lograte.h"

struct lws;

// A connection's place in the list of those waiting.
// All-zero is "not listed", so it can live in memory the library zeroes.
struct SlotLink {
  SlotLink* previous;
  SlotLink* next;
  struct lws* wsi;
  bool listed;
  bool evicted;
  uint64_t acceptedTurn;  // the turn of the loop in which it was accepted
};

// The client connections of one server, counted against a limit, and those
// of them that wait (for their client, or for an answer to begin) in the
// order they began waiting. When the limit is reached a new connection
// takes the place of the one waiting longest, so that clients holding
// connections open can't lock the page out; a connection just accepted
// makes room for none before the loop could read its first request, so
// that new connections beyond the free slots wait in the listener's backlog
// rather than take each other's places. Used on "ws-srv" only.
class ClientSlots {
 public:
  explicit ClientSlots(size_t limit) : limit_(limit) {}
  ClientSlots(const ClientSlots&) = delete;
  ClientSlots& operator=(const ClientSlots&) = delete;

  void Opened() { ++open_; }
  // |link| of a closed connection: unlisted, and its eviction counted out.
  void Closed(SlotLink* link);
  // Every slot is taken (by connections not on their way out).
  bool Full() const { return open_ - evicting_ >= limit_; }
  // True when a new connection may be taken now; may close the connection
  // waiting longest (asynchronously) to make room.
  bool MakeRoom();

  // A connection just accepted: it waits from now on.
  void Accepted(SlotLink* link, struct lws* wsi);
  // The connection waits from now on (listed last), or no longer; both do
  // nothing when already so.
  void StartWaiting(SlotLink* link, struct lws* wsi);
  void StopWaiting(SlotLink* link);
  // The loop has ended a turn: one wait for events and their handling.
  void NextTurn() { ++turn_; }

  size_t Open() const { return open_; }

 private:
  const size_t limit_;
  size_t open_ = 0;
  size_t evicting_ = 0;  // closing to make room, not yet closed
  uint64_t turn_ = 0;
  braidnet::LogRate fullLog_{"Connection limit reached"};
  SlotLink* oldest_ = nullptr;
  SlotLink* newest_ = nullptr;
};

#endif  // APP_API_CLIENT_SLOTS_H_
