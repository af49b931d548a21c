#ifndef DESKTOPUI_NOTIFICATION_NOTIFICATIONMANAGER_H_
#define DESKTOPUI_NOTIFICATION_NOTIFICATIONMANAGER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One button of a notification. Its text is both the label and the action
// identifier sent to the notification server.
class NotificationAction {
 public:
  NotificationAction(std::string text, std::function<void()> callback);
  NotificationAction(const NotificationAction&) = default;
  NotificationAction& operator=(const NotificationAction&) = default;
  virtual ~NotificationAction();

  // Runs the callback when there is one.
  virtual void Invoke();

  std::string text;
  std::function<void()> callback;
};

// How the show of a notification ended.
enum class ShowOutcome {
  kShown,     // the server took it
  kRefused,   // the server answered with an error of its own
  kNoServer,  // no server answered: none owns the name, it left, it did not
              // answer in time or the connection closed
  kNotSent,   // not sent: its sendIf said no, it could not be made, a
              // notification with its id is kept (the replace rule), the
              // queue was full or the program is ending
};

// One desktop notification, always held by shared ownership. A source fills
// it before NotificationManager::Show and does not change it afterwards.
struct Notification {
  explicit Notification(std::string id);
  // Releases the native object first (through nativeRelease).
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Runs onActivate, or the manager's default action when there is none.
  void RunDefaultAction();

  std::string id;
  std::string title;
  std::string caption;
  // Image file path; empty means the manager's default image.
  std::string image;
  std::vector<NotificationAction> actions;
  // The body click; empty means the manager's default action.
  std::function<void()> onActivate;
  // Set by the back end when the native notification is made.
  void* nativeHandle = nullptr;
  std::function<void(void*)> nativeRelease;
  // A registered notification with the same id: true replaces it, false
  // keeps it and shows nothing.
  bool replaceCurrent = false;
  bool silent = false;
  // Expiry in milliseconds; 0 or less takes the manager's default expiry
  // (NotificationManager::kDefaultTimeoutMs).
  int32_t timeoutMs = 0;
  // The caption is plain text from outside (a name, a subtitle): the
  // manager escapes it for a server that interprets markup in bodies.
  bool captionIsPlainText = false;
  // Asked on the manager's thread right before the show is sent; false
  // leaves it unsent (ShowOutcome::kNotSent). It must not wait.
  std::function<bool()> sendIf;
  // Run exactly once for each Show, with its outcome: on the manager's
  // thread for a show it took; before Show returns, on the caller's thread,
  // for one refused at once (the replace rule, a full queue, the program
  // ending); on Shutdown's thread for one it dropped. It runs with none of
  // the manager's locks held, but may run inside Show: it must not take a
  // lock that the caller of Show may hold, nor wait.
  std::function<void(ShowOutcome)> onAnswered;
};

// The process-wide registry of the notifications on screen. Show, Close and
// CloseAll may be called from any thread and never wait for the
// notification server: libnotify only has synchronous calls (25 s time-out),
// and a slow or hung server must hold up neither the GTK main loop, nor
// "WorkerThread", nor the service client's connection thread. So the
// manager registers at once and hands every show and close to one thread of
// its own, which makes the libnotify calls in the order they were asked for.
// The back end's handlers run on the thread that runs the GLib default main
// context (the GTK main thread) and run no callback under the manager's
// lock, so a callback may show or close notifications. Callers may hold
// their own lock when calling in (but see onAnswered); the manager never
// calls out while holding its own, and its thread holds it across no D-Bus
// call.
//
// A notification handed over counts as shown (IsShown, the replace rule)
// from the moment Show returns until the server refuses it, reports it
// closed, or it is closed or replaced.
//
// What is registered follows what the server really shows: every
// notification is sent with an expiry (its own or kDefaultTimeoutMs), since
// some servers drop expired notifications without reporting them closed; a
// registration whose expiry (counted from the server's answer, plus a short
// grace) has passed counts as closed. When the server's bus name changes
// owner (the server went away or was restarted) every registration the
// server has answered is forgotten: the new server knows none of them.
//
// Every call to the notification server (libnotify's, the capabilities
// included) is made on the manager's thread; libnotify is not thread-safe.
// Only notify_init runs elsewhere, at start-up before that thread exists.
// Native notifications that were shown are released on the GLib default
// main context, where their signals are dispatched, serialised with the
// manager's thread by a lock that the release only tries. Releases that
// meet a show under way wait, unpolled, for its end: the manager's thread
// then hands them to the main context in one batch and gives it a short,
// bounded turn to finish them before its next show.
//
// Whether the server interprets body markup is asked on the manager's
// thread when a plain-text caption needs escaping, and remembered until the
// server's bus name changes owner.
class NotificationManager : public std::enable_shared_from_this<NotificationManager> {
 public:
  // The expiry of a notification that sets none.
  static constexpr int32_t kDefaultTimeoutMs = 10000;
  // How long after its expiry a registration is kept for a late report.
  static constexpr int32_t kExpiryGraceMs = 2000;
  // How long the end of the program waits for a call the server has not
  // answered yet.
  static constexpr int32_t kShutdownWaitMs = 200;
  // Shows and closes waiting for the server beyond this many are refused,
  // with one log line until the queue has drained to half of it. It bounds
  // the memory a flood of shows takes; a source with many to show hands
  // them over as they are answered (see Event).
  static constexpr size_t kMaxQueuedTasks = 4096;

  // What a source that holds shows back can wait for (AddListener).
  enum class Event {
    kServerTookName,  // a notification server took its name on the bus
    kQueueHasRoom,    // the queue refused a call and has drained to half since
  };

  static std::shared_ptr<NotificationManager> GetInstance();

  // Start-up sets these once, before any notification is shown.
  void SetDefaultAction(std::function<void()> action);
  void SetDefaultImage(const std::string& image);

  // Registers it and hands it to the manager's thread to be shown; its
  // onAnswered is told how that ended.
  void Show(std::shared_ptr<Notification> notification);
  // Asks the server to close it (after its show, when that is still on its
  // way); the entry stays until the server reports the notification closed.
  // Unknown ids are ignored.
  void Close(const std::string& id);
  // Asks the server to close every notification and forgets them at once.
  void CloseAll();
  bool IsShown(const std::string& id);
  void InvokeDefaultAction();

  // The registered notification that is this very record, or null; with
  // |native|, only when the record's native object is that one.
  std::shared_ptr<Notification> FindByHandle(const Notification* record,
                                             const void* native = nullptr);
  // Forgets the entry that holds this record, if any.
  void OnClosed(const std::shared_ptr<Notification>& notification);
  // The notification server's bus name changed owner (|taken|: a server owns
  // it now): forgets every entry without asking anyone to close it.
  void OnServerChanged(bool taken);
  // Changes with each change of owner of the server's bus name.
  uint64_t ServerGeneration() const { return serverGeneration_.load(); }

  // A listener hears of each Event, on the thread that runs the GLib default
  // main context (kServerTookName) or on the manager's thread
  // (kQueueHasRoom), with none of the manager's locks held. It must not
  // wait: a source posts itself a message. Returns the id to remove it by.
  // A listener may still run once while RemoveListener returns: what it
  // uses must be held by itself (a weak pointer, or a relay its owner
  // detaches first).
  int AddListener(std::function<void(Event)> listener);
  void RemoveListener(int id);

  // At the end of the program: drops the shows and closes not yet sent (the
  // shows' sources are told: not sent) and waits at most |waitMs| for a
  // call the server has not answered; the manager's thread then ends on its
  // own. Later shows are refused.
  void Shutdown(int32_t waitMs = kShutdownWaitMs);

  // Tests shorten the grace after an expiry.
  static void SetExpiryGraceForTesting(int32_t ms);
  // Tests lower the queue's limit (kMaxQueuedTasks unless set).
  static void SetQueueLimitForTesting(size_t limit);
  // Tests: waits until every show and close handed over so far has been
  // answered; false after |timeoutMs|.
  bool WaitUntilIdleForTesting(int32_t timeoutMs = 10000);

 private:
  // A registration whose show has not been answered yet never expires.
  static constexpr int64_t kPendingExpiry = INT64_MAX;

  struct Entry {
    std::shared_ptr<Notification> record;
    int64_t expiresAtMs = kPendingExpiry;  // monotonic milliseconds
    bool closing = false;  // its close is handed to the manager's thread
  };

  // One libnotify call for the manager's thread.
  struct Task {
    bool close = false;
    std::shared_ptr<Notification> record;
    std::string image;  // a show's image: its own or the default
  };

  NotificationManager() = default;

  // Queues |task| for the manager's thread, starting it on first use; false
  // when the queue is full or the program is ending.
  bool Enqueue(Task task);
  // Hands the close of |entry|'s notification to the manager's thread, once
  // however often it is asked for: a second close would reach the server
  // after the first ended the notification, when libnotify has set its id
  // back to 0, and a server that reports id 0 as closed would close a show
  // still on its way (libnotify gives it id 0 until the server answers).
  void EnqueueCloseLocked(Entry& entry);
  // The manager's thread: runs the tasks in order until Shutdown.
  void RunTasks();
  // Registers the server's answer to a show.
  void FinishShow(const std::shared_ptr<Notification>& notification, bool shown);
  // Whether the queue refused a call since it was last said to have room
  // and has drained to half since; the manager's thread asks after each call.
  bool TakeRoomAfterRefusal();
  // Tells every listener of |event|.
  void Tell(Event event);

  // Moves the entries whose expiry has passed into |expired|, to be
  // released after the lock. Caller holds the mutex.
  void TakeExpiredLocked(std::vector<std::shared_ptr<Notification>>* expired);

  // Back end (notificationmanager_lin.cc), called on the manager's thread
  // without the manager's lock.
  ShowOutcome ShowNative(const std::shared_ptr<Notification>& notification,
                         const std::string& image);
  // Whether the current server interprets body markup; asked once per owner
  // of its bus name. True while no server answers: escaping is the safe
  // reading. Manager's thread only.
  bool ServerTakesBodyMarkup();
  void CloseNative(Notification& notification);
  // Gives the record its native object (null: none), under the lock the
  // handlers look it up with; an earlier one is released when asked.
  void SetNativeHandle(Notification& notification, void* native, bool releaseEarlier = true);

  std::recursive_mutex mutex_;
  std::map<std::string, Entry> registry_;

  // The manager's thread and its queue. Taken under mutex_, never the
  // other way round.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Task> queue_;
  bool threadStarted_ = false;
  bool busy_ = false;      // a task is running
  bool ending_ = false;    // Shutdown was called
  bool floodLogged_ = false;   // the queue was full; reset at half
  bool roomWanted_ = false;    // the queue refused a call; reset once told
  bool endingLogged_ = false;

  std::mutex listenersMutex_;
  std::map<int, std::shared_ptr<const std::function<void(Event)>>> listeners_;
  int nextListenerId_ = 0;

  // Changes with each change of owner of the server's bus name.
  std::atomic<uint64_t> serverGeneration_{0};
  // The body-markup answer and the generation it belongs to; manager's
  // thread only.
  uint64_t markupGeneration_ = UINT64_MAX;
  bool markup_ = true;

  std::function<void()> defaultAction_;
  std::string defaultImage_;
};

// Opens the connection to the desktop's notification service, once at
// start-up before the first notification, on the thread that runs the GLib
// default main context: the server's changes of owner are followed there.
void initNativeNotifications();

// The expiry sent with a notification: its own, or the default.
int32_t effectiveTimeoutMs(const Notification& notification);

#endif  // DESKTOPUI_NOTIFICATION_NOTIFICATIONMANAGER_H_
