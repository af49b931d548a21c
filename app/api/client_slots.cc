#include "app/api/client_slots.h"

#include <libwebsockets.h>
#include <sys/socket.h>

#include <algorithm>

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

// The most descriptors one connection holds: its own, and those of the
// library's side.
constexpr size_t kMostDescriptors =
    ClientSlots::kReaderDescriptors + ClientSlots::kLibraryDescriptors;

// What the client of |link| took lately: by the looks at it, or, for a
// connection not looked at yet (a client that takes at full speed may be
// through before the first look), what it took so far.
uint64_t TakenLately(const SlotLink& link) {
  if (!link.taken) return 0;
  if (link.taken->Looked()) return link.taken->Recent();
  return link.taken->TakenNow(link.wsi ? lws_get_socket_fd(link.wsi) : -1);
}

}  // namespace

void ClientSlots::Miscounted(const char* what) {
  ++miscounts_;
  BRAIDNET_LOG_RATED(miscountLog_, LS_ERROR)
      << "Connection count below zero: more " << what << " closed than were open";
}

void ClientSlots::Release(size_t descriptors) {
  if (descriptors_ < descriptors) {
    Miscounted("descriptors");
    descriptors_ = 0;
    return;
  }
  descriptors_ -= descriptors;
}

void ClientSlots::Closed(SlotLink* link) {
  if (open_ > 0) {
    --open_;
  } else {
    Miscounted("connections");
  }
  Release(kReaderDescriptors);
  if (!link) return;
  Unlist(link);
  if (link->evicted && evicting_ > 0) --evicting_;
  link->evicted = false;
}

bool ClientSlots::Room() const {
  return open_ < limit_ &&
         (descriptorBudget_ == 0 || descriptors_ + kMostDescriptors <= descriptorBudget_);
}

SlotLink* ClientSlots::Choose(int64_t nowMs) const {
  for (SlotLink* link = waiting_.oldest; link; link = link->next) {
    if (!Protected(link, nowMs)) return link;
  }
  SlotLink* least = nullptr;
  uint64_t leastRecent = 0;
  int64_t leastLast = 0;
  for (SlotLink* link = answering_.oldest; link; link = link->next) {
    if (Protected(link, nowMs)) continue;
    const uint64_t recent = TakenLately(*link);
    const int64_t last =
        std::max(link->answeringSinceMs, link->taken ? link->taken->LastTookMs() : 0);
    if (!least || recent < leastRecent || (recent == leastRecent && last < leastLast)) {
      least = link;
      leastRecent = recent;
      leastLast = last;
    }
  }
  return least;
}

void ClientSlots::Evict(SlotLink* chosen) {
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
  // Closed on the loop's next turn, outside the callback now running; it
  // counts until then.
  lws_set_timeout(chosen->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

bool ClientSlots::MakeRoom(size_t wanted, int64_t nowMs) {
  bool chose = false;
  while (evicting_ < wanted) {
    SlotLink* chosen = Choose(nowMs);
    if (!chosen) break;
    Evict(chosen);
    chose = true;
  }
  if (chose || evicting_ == 0) {
    // At a bounded rate, however long the clients press.
    BRAIDNET_LOG_RATED(fullLog_, LS_WARNING)
        << "Connection limit of " << limit_ << " reached; "
        << (evicting_ > 0 ? "the connections that gave least lately make room"
                          : "new connections wait");
  }
  return evicting_ > 0;
}

void ClientSlots::Accepted(SlotLink* link, struct lws* wsi, int64_t nowMs) {
  link->protectedUntilMs = nowMs + kProtectMs;
  link->protectedUntilTurn = turn_ + kTurnsToFirstRead;
  StartWaiting(link, wsi);
}

void ClientSlots::Passed(SlotLink* link, int64_t nowMs) {
  link->protectedUntilMs = nowMs + kProtectMs;
  link->protectedUntilTurn = turn_ + kTurnsToLibraryAnswer;
}

void ClientSlots::StartWaiting(SlotLink* link, struct lws* wsi) {
  if (link->list == SlotLink::kWaiting || link->evicted) return;
  Unlist(link);
  Append(link, SlotLink::kWaiting, wsi);
}

void ClientSlots::StartAnswering(SlotLink* link, struct lws* wsi, const TakenBytes* taken,
                                 int64_t nowMs) {
  link->taken = taken;
  if (link->list == SlotLink::kAnswering || link->evicted) return;
  Unlist(link);
  // Its request is answered; its client, which has taken nothing yet, is
  // left a moment to begin taking the answer, as it was to send the request.
  link->protectedUntilMs = nowMs + kProtectMs;
  link->protectedUntilTurn = 0;
  link->answeringSinceMs = nowMs;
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
