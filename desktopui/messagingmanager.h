#ifndef DESKTOPUI_MESSAGINGMANAGER_H_
#define DESKTOPUI_MESSAGINGMANAGER_H_

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
  // Tests: told of every pull (id 1) or check (id 2) posted, with its delay.
  std::function<void(uint32_t id, int delayMs)> onPosted;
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
    MSG_SAVE_SHOWN = 4
  };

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
  // What a pull or check needs, copied under the mutex.
  struct Snapshot {
    Json::Value requestData;
    std::string server;
    bool useTestSuite = false;
    bool showMarketing = true;
    bool showLive = true;
    bool shouldPull = false;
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
  // A message to show, under its id as decimal text.
  struct Admitted {
    std::string key;
    Json::Value message;
  };

  // Whether the message in |element| is shown: records its id in |shownIds|
  // (and sets |recorded|) when the switches allow it, then applies the
  // weekly rules; |key| is its id. A message handed to the notification
  // manager and not yet recorded counts as shown. |shownIds| is an object.
  bool Admit(const Json::Value& element, const Snapshot& snapshot, Json::Value& shownIds,
             bool* recorded, std::string* key);
  // The shows of one pull or check.
  struct ShowBatch {
    // A show found no notification server: the rest are not sent.
    std::atomic<bool> noServer{false};
  };
  // Saves the ids of the messages not shown (the weekly rules refused them)
  // and hands |messages| to the notification manager until the program
  // stops or a show finds no server. A message is recorded once the
  // notification server has answered its show (also with a refusal): one
  // not sent, or sent while no server answered, is shown at the next check,
  // pull or start.
  void ShowAdmitted(Json::Value shownIds, bool recorded, const std::vector<Admitted>& messages);
  void ShowNotification(const std::string& key, const Json::Value& message,
                        const std::shared_ptr<ShowBatch>& batch);
  // The show of the message |key| ended; |answeredByServer|: a server
  // answered it.
  void OnShowAnswered(const std::string& key, bool answeredByServer);
  // Adds the answered messages to the stored ids.
  void SaveAnswered();
  bool ScheduleMessage(const Json::Value& element);
  void RearmScheduleCheck();
  time_t Now() const;
  std::string CaFileForPull();

  // Callers hold the mutex.
  void RearmPullLocked();
  void PostLocked(uint32_t id, int delayMs);
  Json::Value ConfigLocked() const;

  const MessagingOptions options;
  std::shared_ptr<braidnetsdk::SdkClient> client;
  std::atomic<int32_t> serviceState{0};
  std::atomic<bool> stopping{false};
  // Worker thread only.
  bool loggedCaFallback = false;
  std::string refusedServer;  // the last server refused for not being HTTPS

  std::recursive_mutex mutex;
  std::unique_ptr<ThreadedMessageHandlerProxy> proxy;  // null once the destructor began
  bool showMarketingNotifications = true;
  bool showBraidnetLiveNotifications = true;
  bool shouldPullNewsEvents = false;
  Json::Value requestData;
  std::string lastUser;
  std::vector<int64_t> scheduledIds;
  std::string messagingServer;
  bool useTestSuite = false;
  ShowInWindowCallback showInWindowCallback;
  Json::Value weeklyStreamingStats;
  uint64_t pullGeneration = 0;  // counts the pulls posted by re-arming
  // Messages handed to the notification manager, not yet answered.
  std::set<std::string> handedOver;
  // Messages whose show was answered, not yet saved.
  std::vector<std::string> answered;
  braidnetsdk::SdkResult localSettingsSubscription{};
  braidnetsdk::SdkResult remoteSettingsSubscription{};
  braidnetsdk::SdkResult requestDataSubscription{};
  braidnetsdk::SdkResult stateSubscription{};
};

#endif  // DESKTOPUI_MESSAGINGMANAGER_H_
