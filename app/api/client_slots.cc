#include "app/api/client_slots.h"

#include <libwebsockets.h>

#include "base/lograte.h"
#include "rtc_base/logging.h"

void ClientSlots::Closed(SlotLink* link) {
  if (open_ > 0) --open_;
  if (!link) return;
  StopWaiting(link);
  if (link->evicted && evicting_ > 0) --evicting_;
  link->evicted = false;
}

namespace {

// Turns of the loop after the one that accepted a connection before it
// makes room: the next turn is the first to read its request.
constexpr uint64_t kTurnsToFirstRead = 2;

}  // namespace

bool ClientSlots::MakeRoom() {
  if (!Full()) return true;
  SlotLink* oldest = oldest_;
  while (oldest && turn_ - oldest->acceptedTurn < kTurnsToFirstRead) oldest = oldest->next;
  // At a bounded rate, however long the clients press.
  BRAIDNET_LOG_RATED(fullLog_, LS_WARNING)
      << "Connection limit of " << limit_ << " reached; "
      << (oldest ? "the connections waiting longest make room"
                 : "new connections wait");
  if (!oldest) return false;
  StopWaiting(oldest);
  oldest->evicted = true;
  ++evicting_;
  // Closed on the loop's next turn, outside the callback now running.
  lws_set_timeout(oldest->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
  return true;
}

void ClientSlots::Accepted(SlotLink* link, struct lws* wsi) {
  link->acceptedTurn = turn_;
  StartWaiting(link, wsi);
}

void ClientSlots::StartWaiting(SlotLink* link, struct lws* wsi) {
  if (link->listed || link->evicted) return;
  link->wsi = wsi;
  link->listed = true;
  link->next = nullptr;
  link->previous = newest_;
  if (newest_) {
    newest_->next = link;
  } else {
    oldest_ = link;
  }
  newest_ = link;
}

void ClientSlots::StopWaiting(SlotLink* link) {
  if (!link->listed) return;
  if (link->previous) {
    link->previous->next = link->next;
  } else {
    oldest_ = link->next;
  }
  if (link->next) {
    link->next->previous = link->previous;
  } else {
    newest_ = link->previous;
  }
  link->previous = link->next = nullptr;
  link->listed = false;
}
