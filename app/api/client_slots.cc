#include "app/api/client_slots.h"

#include <libwebsockets.h>
#include <sys/socket.h>

#include "app/api/taken_bytes.h"
#include "base/lograte.h"
#include "rtc_base/logging.h"

namespace {

// Turns of the loop after the one that accepted a connection before it
// makes room: the next turn is the first to read its request.
constexpr uint64_t kTurnsToFirstRead = 2;
// Turns after the one that passed a request to the library before the
// connection makes room: the library reads it in the next, and its answer
// comes back in the one after.
constexpr uint64_t kTurnsToLibraryAnswer = 3;

}  // namespace

void ClientSlots::Closed(SlotLink* link) {
  if (open_ > 0) --open_;
  if (!link) return;
  Unlist(link);
  if (link->evicted && evicting_ > 0) --evicting_;
  link->evicted = false;
}

bool ClientSlots::Settled(const SlotLink* link) const {
  return turn_ >= link->settledTurn;
}

SlotLink* ClientSlots::Choose() const {
  for (SlotLink* link = waiting_.oldest; link; link = link->next) {
    if (Settled(link)) return link;
  }
  SlotLink* least = nullptr;
  uint64_t leastRecent = 0;
  for (SlotLink* link = answering_.oldest; link; link = link->next) {
    if (!Settled(link)) continue;
    const uint64_t recent = link->taken ? link->taken->Recent() : 0;
    if (!least || recent < leastRecent) {
      least = link;
      leastRecent = recent;
    }
  }
  return least;
}

bool ClientSlots::MakeRoom() {
  if (!Full()) return true;
  SlotLink* chosen = Choose();
  // At a bounded rate, however long the clients press.
  BRAIDNET_LOG_RATED(fullLog_, LS_WARNING)
      << "Connection limit of " << limit_ << " reached; "
      << (chosen ? "the connections that gave least lately make room" : "new connections wait");
  if (!chosen) return false;
  if (chosen->list == SlotLink::kAnswering) {
    // Its answer is cut short anyway: a reset tells its client at once and
    // frees what its socket still holds, rather than leaving the kernel to
    // deliver it as slowly as the client takes it.
    const struct linger abort = {1, 0};
    setsockopt(lws_get_socket_fd(chosen->wsi), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  }
  Unlist(chosen);
  chosen->evicted = true;
  ++evicting_;
  // Closed on the loop's next turn, outside the callback now running.
  lws_set_timeout(chosen->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
  return true;
}

void ClientSlots::Accepted(SlotLink* link, struct lws* wsi) {
  link->settledTurn = turn_ + kTurnsToFirstRead;
  StartWaiting(link, wsi);
}

void ClientSlots::Passed(SlotLink* link) { link->settledTurn = turn_ + kTurnsToLibraryAnswer; }

void ClientSlots::StartWaiting(SlotLink* link, struct lws* wsi) {
  if (link->list == SlotLink::kWaiting || link->evicted) return;
  Unlist(link);
  Append(link, SlotLink::kWaiting, wsi);
}

void ClientSlots::StartAnswering(SlotLink* link, struct lws* wsi, const TakenBytes* taken) {
  link->taken = taken;
  if (link->list == SlotLink::kAnswering || link->evicted) return;
  Unlist(link);
  Append(link, SlotLink::kAnswering, wsi);
}

void ClientSlots::Append(SlotLink* link, SlotLink::List list, struct lws* wsi) {
  Ends& ends = EndsOf(list);
  link->wsi = wsi;
  link->list = list;
  link->next = nullptr;
  link->previous = ends.newest;
  if (ends.newest) {
    ends.newest->next = link;
  } else {
    ends.oldest = link;
  }
  ends.newest = link;
}

void ClientSlots::Unlist(SlotLink* link) {
  if (link->list == SlotLink::kNone) return;
  Ends& ends = EndsOf(link->list);
  if (link->previous) {
    link->previous->next = link->next;
  } else {
    ends.oldest = link->next;
  }
  if (link->next) {
    link->next->previous = link->previous;
  } else {
    ends.newest = link->previous;
  }
  link->previous = link->next = nullptr;
  link->list = SlotLink::kNone;
}
