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
  // Until then (milliseconds of the monotonic clock, and turns of the
  // loop) it makes room for none: its request is on its way (see Accepted
  // and Passed).
  int64_t protectedUntilMs;
  uint64_t protectedUntilTurn;
  // When its answer began, for telling apart clients that took nothing.
  int64_t answeringSinceMs;
};

// The client connections of one server and the descriptors they hold,
// counted against limits, and who gives way when a new connection comes
// while there is no room: the one that has given least lately.
//
// Every connection counts from its accept until its socket is closed,
// those closed to make room included. The descriptors count as well: the
// client's socket and the file of an answer the reader sends
// (kReaderDescriptors, from the accept to the close), and the socket pair
// of a connection the library serves, counted with one to spare (the
// library opens no file: the reader sends every file; kLibraryDescriptors:
// one end until our side closes, the other and the spare until the
// library's side ends, which may be a turn or two later).
// A new connection is taken only while both leave room for one more.
//
// Two lists hold the candidates: those that wait (for their client, or for
// an answer to begin), in the order they began waiting, and those whose
// answer is on its way to their client or not all taken yet. The one
// waiting longest goes first, so that clients holding connections open
// can't lock the page out; when none waits, the answer whose client took
// the fewest bytes lately goes (TakenBytes::Recent, fed by the
// once-a-second looks at each client; before the first look, what it took
// so far), and of those that took equally, the
// one whose client took its last byte (or whose answer began) longest ago:
// so a client that stopped goes before one still reading, slow readers
// can't lock the page out, and a client that takes at memory speed keeps
// its place. A connection just accepted makes room for none for
// kProtectMs, so that its request can arrive even on a busy machine and new
// connections beyond the free slots wait in the listener's backlog rather
// than take each other's places; nor does a request just passed on before
// the library could answer it. Both last a time and at least the turns of
// the loop that reading the request, or the library's answer, takes: a
// client's request comes in its own time, the library's answer a turn or
// two later however long the turns take on a busy machine. Nor, for
// kProtectMs, does an answer just begun, whose client has had no moment to
// take any of it (a page's small answer, whole in the socket, would
// otherwise be the first to go, reset before it is read). WebSocket
// sessions are in neither list. Used on "ws-srv" only.
class ClientSlots {
 public:
  static constexpr int64_t kProtectMs = 100;
  static constexpr size_t kReaderDescriptors = 2;
  static constexpr size_t kLibraryDescriptors = 3;

  explicit ClientSlots(size_t limit) : limit_(limit) {}
  ClientSlots(const ClientSlots&) = delete;
  ClientSlots& operator=(const ClientSlots&) = delete;

  // Takes effect for the connections to come; set while none is open (a
  // new context), so the counts start afresh. At most |limit| connections,
  // holding at most |descriptors| descriptors (0: not counted).
  void SetLimit(size_t limit, size_t descriptors = 0) {
    limit_ = limit;
    descriptorBudget_ = descriptors;
    open_ = descriptors_ = evicting_ = 0;
    waiting_ = answering_ = Ends();
  }
  size_t Limit() const { return limit_; }
  // How long a connection whose answer is under way is kept while its
  // client takes nothing (kAnswerIdleSeconds unless set).
  void SetAnswerIdleSeconds(int seconds) { answerIdleSeconds_ = seconds; }
  int AnswerIdleSeconds() const { return answerIdleSeconds_; }

  // A connection was accepted.
  void Opened() {
    ++open_;
    descriptors_ += kReaderDescriptors;
  }
  // |link| of a closed connection: unlisted, its descriptors and its
  // eviction counted out.
  void Closed(SlotLink* link);
  // The library got a side of a connection (a socket pair), and the two
  // ends of it closed.
  void LibrarySideOpened() { descriptors_ += kLibraryDescriptors; }
  void RelayEndClosed() { Release(1); }
  void LibrarySideClosed() { Release(kLibraryDescriptors - 1); }

  // A new connection may be taken now: both limits leave room for it.
  bool Room() const;
  // Makes room for |wanted| new connections: closes (asynchronously) those
  // that gave least lately, unless that many are on their way out already.
  // True when some are, so that room comes once they are closed; false
  // when none may give way (the new ones wait).
  bool MakeRoom(size_t wanted, int64_t nowMs);

  // A connection just accepted at |nowMs|: it waits from now on.
  void Accepted(SlotLink* link, struct lws* wsi, int64_t nowMs);
  // A request of the connection was passed on to the library, whose answer
  // takes a moment to begin.
  void Passed(SlotLink* link, int64_t nowMs);
  // The connection waits from now on (listed last), or its answer is under
  // way (|taken|: what its client took), or neither (a WebSocket session).
  // Each does nothing when already so.
  void StartWaiting(SlotLink* link, struct lws* wsi);
  void StartAnswering(SlotLink* link, struct lws* wsi, const TakenBytes* taken, int64_t nowMs);
  void Unlist(SlotLink* link);

  // The loop has ended a turn: one wait for events and their handling.
  void NextTurn() { ++turn_; }

  // The connection to give way at |nowMs|, or null.
  SlotLink* Choose(int64_t nowMs) const;

  size_t Open() const { return open_; }
  size_t Descriptors() const { return descriptors_; }
  size_t Evicting() const { return evicting_; }
  // Closes counted beyond what was counted open: each is a fault in the
  // counting (logged, at a bounded rate), and leaves the count at 0.
  size_t Miscounts() const { return miscounts_; }

 private:
  struct Ends {
    SlotLink* oldest = nullptr;
    SlotLink* newest = nullptr;
  };
  void Append(SlotLink* link, SlotLink::List list, struct lws* wsi);
  Ends& EndsOf(SlotLink::List list) { return list == SlotLink::kWaiting ? waiting_ : answering_; }
  bool Protected(const SlotLink* link, int64_t nowMs) const {
    return nowMs < link->protectedUntilMs || turn_ < link->protectedUntilTurn;
  }
  void Release(size_t descriptors);
  void Miscounted(const char* what);
  // Closes |chosen| to make room.
  void Evict(SlotLink* chosen);

  size_t limit_;
  size_t descriptorBudget_ = 0;
  int answerIdleSeconds_ = kAnswerIdleSeconds;
  size_t open_ = 0;
  size_t descriptors_ = 0;
  size_t evicting_ = 0;  // closing to make room, not yet closed
  uint64_t turn_ = 0;
  size_t miscounts_ = 0;
  braidnet::LogRate fullLog_{"Connection limit reached"};
  braidnet::LogRate miscountLog_{"Connection count below zero"};
  Ends waiting_;
  Ends answering_;
};

#endif  // APP_API_CLIENT_SLOTS_H_
