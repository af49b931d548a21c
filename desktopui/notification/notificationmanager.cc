/*
 * Queues notification shows and closes from all sources onto one detached thread that calls the
 * native server, and keeps a registry by id of the records the server may still hold. Show
 * registers a record and enqueues it; RunTasks asks its sendIf, calls ShowNative, and FinishShow
 * then gives it an expiry or drops it before onAnswered tells the source. The registry lock is
 * taken before the queue lock, never after it, and records leaving the registry are released only
 * once the registry lock is let go. A full queue refuses tasks, and listeners hear kQueueHasRoom
 * once it drains to half; Shutdown ends the thread and answers the dropped shows as not sent.
 */
#include "desktopui/notification/notificationmanager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "rtc_base/logging.h"

namespace {

// Atomics because tests may set them while the task thread and callers read them.
std::atomic<int32_t> g_expiryGraceMs{NotificationManager::kExpiryGraceMs};
std::atomic<size_t> g_queueLimit{NotificationManager::kMaxQueuedTasks};

// The steady clock keeps expiries unaffected by changes to the wall clock.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A timeout below 1 takes the default: 0 or -5 gives kDefaultTimeoutMs, 5000 stays 5000.
int32_t effectiveTimeoutMs(const Notification& notification) {
  return notification.timeoutMs >= 1 ? notification.timeoutMs
                                     : NotificationManager::kDefaultTimeoutMs;
}

void NotificationManager::SetExpiryGraceForTesting(int32_t ms) { g_expiryGraceMs = ms; }

void NotificationManager::SetQueueLimitForTesting(size_t limit) { g_queueLimit = limit; }

namespace {

// Tells the source that its show was not sent.
void answerNotSent(const Notification& notification) {
  if (notification.onAnswered) notification.onAnswered(ShowOutcome::kNotSent);
}

}  // namespace

NotificationAction::NotificationAction(std::string text, std::function<void()> callback)
    : text(std::move(text)), callback(std::move(callback)) {}

NotificationAction::~NotificationAction() = default;

void NotificationAction::Invoke() {
  if (callback) callback();
}

Notification::Notification(std::string id) : id(std::move(id)) {}

Notification::~Notification() {
  // The native handle is released with the last holder of the record, which may be the task thread
  // or a source.
  if (nativeRelease) nativeRelease(nativeHandle);
}

void Notification::RunDefaultAction() {
  // The notification's own activation wins; only without it does the manager-wide default action
  // run.
  if (onActivate) {
    onActivate();
    return;
  }
  NotificationManager::GetInstance()->InvokeDefaultAction();
}

std::shared_ptr<NotificationManager> NotificationManager::GetInstance() {
  static std::mutex creationMutex;
  static std::shared_ptr<NotificationManager> instance;
  std::lock_guard<std::mutex> lock(creationMutex);
  // Created on the first call under the mutex; the shared_ptr is what Enqueue's shared_from_this
  // hands to the task thread.
  if (!instance) instance.reset(new NotificationManager());
  return instance;
}

void NotificationManager::SetDefaultAction(std::function<void()> action) {
  defaultAction_ = std::move(action);
}

void NotificationManager::SetDefaultImage(const std::string& image) { defaultImage_ = image; }

// Records leaving the registry are released after the lock is let go: their
// destruction may end a source's callbacks, and a source's lock is never
// taken under this one.
void NotificationManager::TakeExpiredLocked(std::vector<std::shared_ptr<Notification>>* expired) {
  const int64_t now = nowMs();
  for (auto it = registry_.begin(); it != registry_.end();) {
    // An entry expires once its expiry time is at or before now.
    if (it->second.expiresAtMs > now) {
      ++it;
      continue;
    }
    RTC_LOG(LS_INFO) << it->first << " expired";
    expired->push_back(std::move(it->second.record));
    it = registry_.erase(it);
  }
}

void NotificationManager::Show(std::shared_ptr<Notification> notification) {
  if (!notification) {
    RTC_LOG(LS_ERROR) << "Show called without a notification";
    return;
  }
  // Declared before the lock, so the released records are destroyed after it is let go.
  std::vector<std::shared_ptr<Notification>> released;
  bool taken = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TakeExpiredLocked(&released);
    auto it = registry_.find(notification->id);
    // An id already registered without replaceCurrent is not enqueued: taken stays false, so the
    // source is answered kNotSent below. With replaceCurrent the old record gets a close queued
    // and leaves the registry first.
    if (it == registry_.end() || notification->replaceCurrent) {
      if (it != registry_.end()) {
        EnqueueCloseLocked(it->second);
        released.push_back(std::move(it->second.record));
        registry_.erase(it);
      }
      const std::string& image =
          notification->image.empty() ? defaultImage_ : notification->image;
      taken = Enqueue(Task{false, notification, image});
      // Registered only when the queue took the show, with kPendingExpiry until FinishShow sets a
      // real expiry.
      if (taken) registry_[notification->id] = Entry{notification, kPendingExpiry};
    }
  }
  // Refused at once: told here, after the lock.
  if (!taken) answerNotSent(*notification);
}

void NotificationManager::FinishShow(const std::shared_ptr<Notification>& notification,
                                     bool shown) {
  std::shared_ptr<Notification> refused;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = registry_.find(notification->id);
  // Only the very record that is registered counts: an older record replaced under the same id
  // leaves the newer entry alone.
  const bool registered = it != registry_.end() && it->second.record == notification;
  if (shown) {
    RTC_LOG(LS_INFO) << "Shown notification " << notification->id;
    if (registered) {
      // With a 5000 ms timeout and a 1000 ms grace the entry lasts 6000 ms past the show.
      it->second.expiresAtMs =
          nowMs() + effectiveTimeoutMs(*notification) + g_expiryGraceMs.load();
    }
  } else if (registered) {
    // A show not sent or refused leaves the registry; the record is destroyed after the lock, as
    // it is declared before it.
    refused = std::move(it->second.record);
    registry_.erase(it);
  }
}

void NotificationManager::Close(const std::string& id) {
  std::vector<std::shared_ptr<Notification>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Also one past its expiry: the server may show it still (some hold a
  // notification while the pointer is over it). Its entry then waits a
  // grace for the server's report.
  auto it = registry_.find(id);
  if (it != registry_.end()) {
    EnqueueCloseLocked(it->second);
    // max keeps a later expiry: an entry due in 8000 ms with a 1000 ms grace still expires in 8000
    // ms, while one already past its expiry waits the grace.
    it->second.expiresAtMs = std::max(it->second.expiresAtMs, nowMs() + g_expiryGraceMs.load());
  }
  TakeExpiredLocked(&released);
}

void NotificationManager::CloseAll() {
  std::map<std::string, Entry> closed;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& entry : registry_) EnqueueCloseLocked(entry.second);
  // Closes are queued with the records while they are still registered; the swapped-out map,
  // declared before the lock, releases them after it.
  closed.swap(registry_);
}

bool NotificationManager::IsShown(const std::string& id) {
  std::vector<std::shared_ptr<Notification>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TakeExpiredLocked(&released);
  return registry_.count(id) != 0;
}

void NotificationManager::InvokeDefaultAction() {
  if (defaultAction_) defaultAction_();
}

std::shared_ptr<Notification> NotificationManager::FindByHandle(const Notification* record,
                                                               const void* native) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& entry : registry_) {
    if (entry.second.record.get() != record) continue;
    // A native handle, when given, must match the record's, else the record is not returned.
    if (native && entry.second.record->nativeHandle != native) return nullptr;
    return entry.second.record;
  }
  return nullptr;
}

void NotificationManager::OnClosed(const std::shared_ptr<Notification>& notification) {
  if (!notification) return;
  std::shared_ptr<Notification> closed;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = registry_.find(notification->id);
  // A report for a record that has been replaced or forgotten is ignored.
  if (it == registry_.end() || it->second.record != notification) return;
  closed = std::move(it->second.record);
  registry_.erase(it);
}

// A show still on its way goes to the new server: it stays.
void NotificationManager::OnServerChanged(bool taken) {
  ++serverGeneration_;  // the new server is asked what it takes
  {
    std::vector<std::shared_ptr<Notification>> forgotten;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = registry_.begin(); it != registry_.end();) {
      // Shows not yet answered stay for the new server; shown entries are forgotten, as that
      // server never showed them.
      if (it->second.expiresAtMs == kPendingExpiry) {
        ++it;
        continue;
      }
      forgotten.push_back(std::move(it->second.record));
      it = registry_.erase(it);
    }
    if (!forgotten.empty()) {
      RTC_LOG(LS_INFO) << "Notification server changed: forgetting " << forgotten.size()
                       << " notifications";
    }
  }
  // Listeners hear of a server only when one took the name.
  if (taken) Tell(Event::kServerTookName);
}

int NotificationManager::AddListener(std::function<void(Event)> listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  const int id = ++nextListenerId_;
  // Stored through shared_ptr so that Tell can call a listener outside the lock while
  // RemoveListener runs.
  listeners_[id] = std::make_shared<const std::function<void(Event)>>(std::move(listener));
  return id;
}

void NotificationManager::RemoveListener(int id) {
  std::shared_ptr<const std::function<void(Event)>> removed;
  std::lock_guard<std::mutex> lock(listenersMutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  // The listener is destroyed after the lock is let go.
  removed = std::move(it->second);
  listeners_.erase(it);
}

void NotificationManager::Tell(Event event) {
  std::vector<std::shared_ptr<const std::function<void(Event)>>> listeners;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // Copied under the lock and called outside it, so a listener may add or remove listeners; one
    // removed meanwhile may still get this event.
    for (const auto& entry : listeners_) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) (*listener)(event);
}

void NotificationManager::EnqueueCloseLocked(Entry& entry) {
  if (entry.closing) return;
  // closing stays false when the queue refuses the close, so a later Close or Show tries again.
  entry.closing = Enqueue(Task{true, entry.record, std::string()});
}

bool NotificationManager::Enqueue(Task task) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (ending_) {
    if (!endingLogged_) {
      RTC_LOG(LS_INFO) << "Notifications are no longer shown: the program is ending";
    }
    endingLogged_ = true;
    return false;
  }
  const size_t limit = g_queueLimit.load();
  // With a limit of 256: the 257th task is refused and logged, further refusals stay quiet, and
  // the warning is armed again only once a task is taken while 128 or fewer wait.
  if (queue_.size() >= limit) {
    // Once per flood: the queue has to drain to half before it is said again.
    if (!floodLogged_) {
      RTC_LOG(LS_WARNING) << "The notification server falls behind: " << queue_.size()
                          << " calls waiting; refusing more";
    }
    floodLogged_ = true;
    // Makes TakeRoomAfterRefusal tell listeners once the queue has drained to half.
    roomWanted_ = true;
    return false;
  }
  if (queue_.size() <= limit / 2) floodLogged_ = false;
  queue_.push_back(std::move(task));
  // The thread starts with the first task taken.
  if (!threadStarted_) {
    threadStarted_ = true;
    // Detached and holding the manager: a call the server never answers
    // must not hold up the end of the program (Shutdown waits a bound).
    std::shared_ptr<NotificationManager> self = shared_from_this();
    std::thread([self] { self->RunTasks(); }).detach();
  }
  queueChanged_.notify_all();
  return true;
}

void NotificationManager::RunTasks() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      // Wakes Shutdown and WaitUntilIdleForTesting, which wait for the thread to be idle.
      busy_ = false;
      queueChanged_.notify_all();
      queueChanged_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    // The task runs outside the queue lock, so sources can enqueue while the server is called.
    if (task.close) {
      CloseNative(*task.record);
    } else {
      const Notification& record = *task.record;
      // Without a sendIf the show is sent; a sendIf that says no gives kNotSent with no native
      // call, and FinishShow then drops the entry.
      const ShowOutcome outcome = !record.sendIf || record.sendIf()
                                      ? ShowNative(task.record, task.image)
                                      : ShowOutcome::kNotSent;
      FinishShow(task.record, outcome == ShowOutcome::kShown);
      if (record.onAnswered) record.onAnswered(outcome);
    }
    // Checked after every task, so kQueueHasRoom is told once per refusal, when at most half the
    // limit waits.
    if (TakeRoomAfterRefusal()) Tell(Event::kQueueHasRoom);
  }
}

bool NotificationManager::TakeRoomAfterRefusal() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!roomWanted_ || ending_ || queue_.size() > g_queueLimit.load() / 2) return false;
  roomWanted_ = false;
  return true;
}

void NotificationManager::Shutdown(int32_t waitMs) {
  std::deque<Task> dropped;
  {
    std::unique_lock<std::mutex> lock(queueMutex_);
    ending_ = true;
    // The queue is emptied and ending_ set at once, so the thread returns at its next wait and no
    // task is accepted after this.
    dropped.swap(queue_);
    queueChanged_.notify_all();
    if (!dropped.empty()) {
      RTC_LOG(LS_INFO) << dropped.size() << " notification calls dropped at the end";
    }
    // Waits at most waitMs for the task in progress; the detached thread may go on past it.
    if (!queueChanged_.wait_for(lock, std::chrono::milliseconds(waitMs),
                                [this] { return !busy_; })) {
      RTC_LOG(LS_WARNING) << "The notification server has not answered; not waiting for it";
    }
  }
  // After the lock: the registry's lock comes first, and a record's
  // destruction may end a source's callbacks.
  for (const Task& task : dropped) {
    // Dropped closes need no answer; dropped shows leave the registry and their sources are
    // answered kNotSent.
    if (task.close) continue;
    FinishShow(task.record, false);
    answerNotSent(*task.record);
  }
  dropped.clear();
}

bool NotificationManager::WaitUntilIdleForTesting(int32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // True once nothing waits and no task runs, false if the timeout passes first.
  return queueChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return queue_.empty() && !busy_; });
}
