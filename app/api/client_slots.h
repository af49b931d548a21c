#ifndef APP_API_CLIENT_SLOTS_H_
#define APP_API_CLIENT_SLOTS_H_

#include <cstddef>
#include <cstdint>

#include "base/lograte.h"

struct lws;
class TakenBytes;

// Without pressure, a connection whose answer is under way is idle only
// when its client took nothing for this long: a client's TCP window may
// stay shut for seconds while it reads steadily, and a slow or bursty
// reader must get a large file whole.
constexpr int kAnswerIdleSeconds = 60;

// A connection's place in one of the lists of ClientSlots.
// All-zero is "not listed", so it can live in memory the library zeroes.
struct SlotLink {
  enum List : uint8_t { kNone, kWaiting, kAnswering };
  SlotLink* previous;
  SlotLink* next;
  struct lws* wsi;
  const TakenBytes* taken;  // what its client took, while it is answered
  List list;
  bool evicted;
  // The first turn of the loop in which it may make room (see Accepted and
  // Passed).
  uint64_t settledTurn;
};

// The client connections of one server, counted against a limit, and who
// gives way when a new connection comes while every slot is taken: the
// one that has given least lately.
//
// Two lists hold the candidates: those that wait (for their client, or for
// an answer to begin), in the order they began waiting, and those whose
// answer is on its way to their client. The one waiting longest goes first,
// so that clients holding connections open can't lock the page out; when
// none waits, the answer whose client took the fewest bytes lately goes
// (TakenBytes::Recent, fed by the once-a-second looks at each client), so
// that slow readers can't either, while a client that takes at memory speed
// keeps its place. A connection just accepted makes room for none before
// the loop could read its first request, so that new connections beyond
// the free slots wait in the listener's backlog rather than take each
// other's places; nor does a request just passed on before the library
// could answer it. WebSocket sessions are in neither list. Used on "ws-srv"
// only.
class ClientSlots {
 public:
  explicit ClientSlots(size_t limit) : limit_(limit) {}
  ClientSlots(const ClientSlots&) = delete;
  ClientSlots& operator=(const ClientSlots&) = delete;

  // Takes effect for the connections to come; set while none is open.
  void SetLimit(size_t limit) { limit_ = limit; }
  size_t Limit() const { return limit_; }
  // How long a connection whose answer is under way is kept while its
  // client takes nothing (kAnswerIdleSeconds unless set).
  void SetAnswerIdleSeconds(int seconds) { answerIdleSeconds_ = seconds; }
  int AnswerIdleSeconds() const { return answerIdleSeconds_; }

  void Opened() { ++open_; }
  // |link| of a closed connection: unlisted, and its eviction counted out.
  void Closed(SlotLink* link);
  // Every slot is taken (by connections not on their way out).
  bool Full() const { return open_ - evicting_ >= limit_; }
  // True when a new connection may be taken now; may close the connection
  // that gave least lately (asynchronously) to make room.
  bool MakeRoom();

  // A connection just accepted: it waits from now on.
  void Accepted(SlotLink* link, struct lws* wsi);
  // A request of the connection was passed on to the library, whose answer
  // takes a few turns of the loop to begin.
  void Passed(SlotLink* link);
  // The connection waits from now on (listed last), or its answer is under
  // way (|taken|: what its client took), or neither (a WebSocket session).
  // Each does nothing when already so.
  void StartWaiting(SlotLink* link, struct lws* wsi);
  void StartAnswering(SlotLink* link, struct lws* wsi, const TakenBytes* taken);
  void Unlist(SlotLink* link);
  // The loop has ended a turn: one wait for events and their handling.
  void NextTurn() { ++turn_; }

  size_t Open() const { return open_; }

 private:
  struct Ends {
    SlotLink* oldest = nullptr;
    SlotLink* newest = nullptr;
  };
  void Append(SlotLink* link, SlotLink::List list, struct lws* wsi);
  Ends& EndsOf(SlotLink::List list) { return list == SlotLink::kWaiting ? waiting_ : answering_; }
  // May make room: not accepted in the last turns.
  bool Settled(const SlotLink* link) const;
  // The connection to give way, or null.
  SlotLink* Choose() const;

  size_t limit_;
  int answerIdleSeconds_ = kAnswerIdleSeconds;
  size_t open_ = 0;
  size_t evicting_ = 0;  // closing to make room, not yet closed
  uint64_t turn_ = 0;
  braidnet::LogRate fullLog_{"Connection limit reached"};
  Ends waiting_;
  Ends answering_;
};

#endif  // APP_API_CLIENT_SLOTS_H_
