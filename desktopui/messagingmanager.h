#ifndef DESKTOPUI_MESSAGINGMANAGER_H_
#define DESKTOPUI_MESSAGINGMANAGER_H_

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "desktopui/notification/notificationmanager.h"
#include "desktopui/showinwindow.h"
#include "desktopui/threadedmessagehandler.h"
#include "sdk/generalcalls.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {
class SdkClient;
struct JsonTextResult;
struct StateResult;
}  // namespace braidnetsdk

// What the message feed can be told at construction; the defaults are the
// product's.
struct MessagingOptions {
  // The CA certificates that verify the message server; when the file is
  // missing the system's CA store is used.
  std::string caFile;  // default: the install directory's "cacert.pem"
  // The current UTC time.
  std::function<time_t()> now;  // default: time()
  int firstPullDelayMs = 15000;     // after new request data or a switch change
  int pullDelayMs = 43200000;       // after a pull that got an answer
  int retryDelayMs = 3600000;       // after a failed pull
  int testPullDelayMs = 900000;     // the same two with the test list
  int testRetryDelayMs = 60000;
  int scheduleCheckDelayMs = 300000;  // between checks of dated messages
  int transferTimeoutMs = 20000;
  // The shown ids are saved at most this often while shows are answered,
  // then once after the last answer and once at exit: a save writes the whole
  // settings file, so its cost follows the time the shows take, not their
  // number. A crash loses the records of at most this last interval; those
  // messages are shown again at the next start.
  int shownSaveIntervalMs = 1000;
  // Tests: told of every pull (id 1) or check (id 2) posted, with its delay.
  std::function<void(uint32_t id, int delayMs)> onPosted;
  // Tests: the window callback from the start, set before Init runs, so that
  // a first pull at once finds it (SetShowInWindowCallback replaces it).
  ShowInWindowCallback showInWindow;
};

// Pulls the in-app messages from the message server over HTTPS, keeps the
// list in the UI settings, hands it to the page as "setNewsEvents" and shows
// the messages that ask for it as notifications, at once or when their start
// date comes, each id at most once. The request body, the server and the
// switches come from the service.
//
// Threads: the service callbacks run on the connection thread; Init, the
// pulls and the checks run on the worker thread through the proxy. The
// mutex guards the fields below it; the worker copies what a step needs
// under it and never holds it across a transfer, a notification, a page
// message or a settings save. The destructor unsubscribes without it.
// Made by std::make_shared: a notification's link action holds the manager
// weakly.
class MessagingManager : public ThreadedMessageHandler,
                         public std::enable_shared_from_this<MessagingManager> {
 public:
  enum Message : uint32_t {
    MSG_PULL = 1,
    MSG_CHECK_SCHEDULED = 2,
    MSG_INIT = 3,
    MSG_SAVE_SHOWN = 4,
    MSG_SHOW_WAITING = 5
  };

  // How many message notifications are handed to the notification manager
  // at once; more are handed over as these are answered. Enough to keep
  // the manager's thread busy while the worker saves the shown ids with a
  // large feed stored (a few hundred milliseconds), and a small part of the
  // manager's queue, which the other sources share.
  static constexpr size_t kShowsAtOnce = 256;
  // Answered shows hand more over once no more than this many are left
  // (other news hands them over at once).
  static constexpr size_t kHandOverAgainAt = kShowsAtOnce / 2;

  MessagingManager(std::shared_ptr<braidnetsdk::SdkClient> client,
                   std::shared_ptr<rtc::Thread> thread, MessagingOptions options = {});
  // Waits for a pull or check that is running (a transfer is ended first),
  // so it must not run on the worker thread or hold a lock that the window
  // callback takes while the worker runs. Records the messages the
  // notification server has answered since the last save.
  ~MessagingManager() override;
  MessagingManager(const MessagingManager&) = delete;
  MessagingManager& operator=(const MessagingManager&) = delete;

  void SetShowInWindowCallback(ShowInWindowCallback callback);
  // Ends a transfer in progress and starts no other: shutdown calls it before
  // it stops the worker thread.
  void Stop();

  void OnMessage(rtc::Message* msg) override;

  static bool OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result);
  static bool OnVendorRemoteSettings(void* userData, braidnetsdk::JsonTextResult result);
  static bool OnRequestPostData(braidnetsdk::EventJsonResult* result, void* userData);
  static bool OnStateChanged(void* userData, braidnetsdk::StateResult result);

  // The action of a notification's link, with its "message" object: an
  // in-app link goes to the page, an http(s) link to the desktop's browser
  // with the campaign parameters; anything else is refused.
  void OpenMessageLink(const Json::Value& message);
  // |url| with the campaign parameters, the source taken from the request
  // data.
  std::string buildTrackedLinkUrl(const std::string& url, const std::string& tag);

 private:
  // Whether messages may notify at all, and by topic.
  struct Switches {
    bool shouldPull = false;
    bool marketing = true;
    bool live = true;
  };
  // What a pull or check needs, copied under the mutex.
  struct Snapshot {
    Json::Value requestData;
    std::string server;
    bool useTestSuite = false;
    Switches switches;
    Json::Value weeklyStats;
    uint64_t pullGeneration = 0;
  };

  void Init();
  void Pull();
  void CheckScheduled();
  Snapshot TakeSnapshot();
  // Null on failure; the next pull is posted here.
  Json::Value PullMessages(const Snapshot& snapshot);
  // Posts the next pull after |delayMs| unless a re-arm has posted one since
  // |snapshot| was taken.
  void PostNextPull(const Snapshot& snapshot, int delayMs);
  // A message to show: its feed element, its id as decimal text and its
  // place in the order of admission.
  struct Admitted {
    std::string key;
    Json::Value element;
    uint64_t order = 0;
  };

  // Whether the message in |element| is shown: records its id in |shownIds|
  // (and sets |recorded|) when the switches allow it, then applies the
  // weekly rules; |key| is its id. A message admitted and not yet answered
  // counts as shown. |shownIds| is an object.
  bool Admit(const Json::Value& element, const Snapshot& snapshot, Json::Value& shownIds,
             bool* recorded, std::string* key);
  // Whether |switches| and its expiry let |element| be shown now.
  bool Allowed(const Json::Value& element, const Switches& switches) const;
  // The switches as they are now; takes no lock.
  Switches CurrentSwitches() const;
  // Saves the ids of the messages not shown (the weekly rules refused them),
  // adds |messages| to those waiting to be shown and shows them. With
  // |tryAgain| (a pull) or new messages, the waiting ones are tried again
  // whatever they waited for.
  void ShowAdmitted(Json::Value shownIds, bool recorded, std::vector<Admitted> messages,
                    bool tryAgain);
  // Hands waiting messages to the notification manager, kShowsAtOnce at a
  // time, while a server is there and its queue has room. A message is
  // recorded once the notification server has answered its show (also with
  // a refusal); one not sent, or sent while no server answered, waits until
  // a server takes its name on the bus or the queue has room again.
  void ShowWaiting();
  // One show handed to the notification manager, and what was known when it
  // was: an answer that comes after news of a server or of room does not
  // hold the messages back.
  struct HandedOver {
    Admitted admitted;
    uint64_t serverGeneration = 0;  // NotificationManager::ServerGeneration
    uint64_t events = 0;            // notificationEvents
    std::atomic<bool> declined{false};  // its sendIf said no: no server
    std::atomic<bool> refused{false};   // its sendIf said no: Allowed
  };
  void ShowNotification(const std::shared_ptr<HandedOver>& show);
  // Its sendIf, on the notification manager's thread right before the show
  // is sent: the check a waiting message passes before it is handed over
  // (Allowed), with the switches and the time of this moment, then whether
  // a server is missing. It reads atomics and the clock only: the
  // notification manager's thread never waits for the mutex.
  bool SendNow(HandedOver& show);
  // A message that Allowed refused after its admission: neither shown nor
  // recorded, so that it may be shown once it is allowed again.
  void DropRefusedLocked(const Admitted& admitted);
  void OnShowAnswered(const HandedOver& show, ShowOutcome outcome);
  // The notification manager's news: the waiting messages are tried again.
  void OnNotificationEvent(NotificationManager::Event event);
  // Messages wait, and none holds them back: fewer than kShowsAtOnce are
  // handed over, the queue has not refused one, a server is there.
  bool CanHandOverLocked() const;
  // Posts MSG_SHOW_WAITING when more messages can be handed over.
  void PostShowWaitingLocked();
  // Adds the answered messages to the stored ids.
  void SaveAnswered();
  // How long the save of an answer that has just come waits: none after a
  // quiet spell, else until shownSaveIntervalMs has passed since the last.
  int ShownSaveDelayLocked() const;
  bool ScheduleMessage(const Json::Value& element);
  void RearmScheduleCheck();
  time_t Now() const;
  std::string CaFileForPull();

  // Callers hold the mutex.
  void RearmPullLocked();
  void PostLocked(uint32_t id, int delayMs);
  Json::Value ConfigLocked() const;

  // The way in for the answers of the shows and the notification manager's
  // news, which come on its threads: they hold the relay, not the manager,
  // and the destructor detaches it first (waiting for one being handed in),
  // so none reaches the manager once it is being destroyed.
  struct Relay {
    void Run(const std::function<void(MessagingManager&)>& use);
    std::mutex mutex;
    MessagingManager* manager = nullptr;
  };

  const MessagingOptions options;
  const std::shared_ptr<Relay> relay = std::make_shared<Relay>();
  int listenerId = 0;  // with the notification manager; set at construction
  std::shared_ptr<braidnetsdk::SdkClient> client;
  std::atomic<int32_t> serviceState{0};
  std::atomic<bool> stopping{false};
  // Worker thread only.
  bool loggedCaFallback = false;
  std::string refusedServer;  // the last server refused for not being HTTPS

  std::recursive_mutex mutex;
  std::unique_ptr<ThreadedMessageHandlerProxy> proxy;  // null once the destructor began
  // Written under the mutex; SendNow reads them without it.
  std::atomic<bool> showMarketingNotifications{true};
  std::atomic<bool> showBraidnetLiveNotifications{true};
  std::atomic<bool> shouldPullNewsEvents{false};
  Json::Value requestData;
  std::string lastUser;
  std::vector<int64_t> scheduledIds;
  std::string messagingServer;
  bool useTestSuite = false;
  ShowInWindowCallback showInWindowCallback;
  Json::Value weeklyStreamingStats;
  uint64_t pullGeneration = 0;  // counts the pulls posted by re-arming
  // Messages admitted and not yet answered, by key: those waiting and those
  // handed to the notification manager.
  std::set<std::string> pending;
  // The messages waiting to be handed over, in the order of admission.
  std::map<uint64_t, Admitted> waiting;
  uint64_t admissions = 0;
  size_t handedOver = 0;  // shows handed over, not answered yet
  bool showPosted = false;  // MSG_SHOW_WAITING is posted and has not run
  // A show found no notification server: the others are held back (their
  // sendIf reads it on the notification manager's thread) until a server
  // takes its name on the bus.
  std::shared_ptr<std::atomic<bool>> noServer = std::make_shared<std::atomic<bool>>(false);
  // The notification manager's queue refused a show: until it has room.
  bool waitingForRoom = false;
  uint64_t notificationEvents = 0;  // the notification manager's news so far
  // Messages whose show was answered, not yet saved.
  std::set<std::string> answered;
  // When the last save of the shown ids ended (steady clock, milliseconds);
  // negative before the first.
  int64_t lastShownSaveMs = -1;
  braidnetsdk::SdkResult localSettingsSubscription{};
  braidnetsdk::SdkResult remoteSettingsSubscription{};
  braidnetsdk::SdkResult requestDataSubscription{};
  braidnetsdk::SdkResult stateSubscription{};
};

#endif  // DESKTOPUI_MESSAGINGMANAGER_H_
