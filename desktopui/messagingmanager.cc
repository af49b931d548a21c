/*
 * MessagingManager pulls in-app messages from a feed server, filters them with the messagefeed
 * rules, hands the admitted ones to NotificationManager, and records which ids were answered. Work
 * runs on a worker thread through a ThreadedMessageHandlerProxy: OnMessage dispatches the posted
 * ids, and each pull posts the next one. SDK callbacks and notification answers arrive on other
 * threads and change shared fields under a recursive mutex. They reach the manager only through a
 * Relay that the destructor empties. An admitted message goes from pending into waiting, ordered
 * by admission, is handed over, and on its answer joins answered, which is saved to the shown-ids
 * record in paced batches.
 */
#include "desktopui/messagingmanager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/jsontext.h"
#include "base/safejson.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/buildconfig.h"
#include "desktopui/directories.h"
#include "desktopui/messagefeed.h"
#include "desktopui/messagepull.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/uisettings.h"
#include "rtc_base/logging.h"
#include "sdk/settingscalls.h"
#include "sdk/statecalls.h"

namespace {

using braidnet::json::getString;
using braidnet::json::hasMember;
using braidnet::json::member;

// The SDK event whose JSON array carries the request data for the feed server at index 1.
const char kRequestPostDataEvent[] = "report_request_post_data";
const char kMessagesPath[] = "/api/1.0/messages";
const char kTestSuitePath[] = "/api/1.0/testsuite";
const char kCaFileName[] = "cacert.pem";
constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;

MessagingManager* managerOf(void* userData) { return static_cast<MessagingManager*>(userData); }

bool isTrue(const Json::Value& value) { return value.isBool() && value.asBool(); }

// The member |key| of the stored configuration when it has the right type,
// else |fallback|: the file may have been edited by hand.
bool storedBool(const Json::Value& config, const char* key, bool fallback) {
  const Json::Value& value = member(config, key);
  return value.isBool() ? value.asBool() : fallback;
}

// The request body: compact JSON, non-ASCII escaped, and a line feed.
std::string requestBody(const Json::Value& requestData) {
  return braidnet::json::escapedTextLine(requestData);
}

std::string indented(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value);
}

// A steady clock, so the pacing of saves does not move when the wall clock is changed.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

MessagingOptions withDefaults(MessagingOptions options) {
  // The file name is appended with no separator added in between.
  if (options.caFile.empty()) options.caFile = getInstallDirectory() + kCaFileName;
  // Tests may pass their own clock; Now() always calls this one.
  if (!options.now) options.now = [] { return time(nullptr); };
  return options;
}

}  // namespace

MessagingManager::MessagingManager(std::shared_ptr<braidnetsdk::SdkClient> client,
                                   std::shared_ptr<rtc::Thread> thread, MessagingOptions options)
    : options(withDefaults(std::move(options))), client(std::move(client)) {
  // Made before the lock and published under it: PostLocked checks the proxy field, so nothing is
  // posted until it is set.
  std::unique_ptr<ThreadedMessageHandlerProxy> made =
      std::make_unique<ThreadedMessageHandlerProxy>(this, std::move(thread));
  // Listeners and notification callbacks hold this shared relay and reach the manager only through
  // it.
  relay->manager = this;
  std::shared_ptr<Relay> toThis = relay;
  // The listener captures the relay, not this, so an event that comes after the destructor cleared
  // relay->manager does nothing.
  listenerId = NotificationManager::GetInstance()->AddListener(
      [toThis](NotificationManager::Event event) {
        toThis->Run([event](MessagingManager& self) { self.OnNotificationEvent(event); });
      });
  std::lock_guard<std::recursive_mutex> lock(mutex);
  showInWindowCallback = this->options.showInWindow;
  proxy = std::move(made);
  // Through the proxy, so that Init never runs once the destructor began.
  proxy->Post(MSG_INIT, nullptr);
}

void MessagingManager::Relay::Run(const std::function<void(MessagingManager&)>& use) {
  // Holding the relay's mutex for the whole use is what lets the destructor wait for a running
  // callback before it clears manager.
  std::lock_guard<std::mutex> lock(mutex);
  if (manager) use(*manager);
}

MessagingManager::~MessagingManager() {
  // Set first: a running pull's transfer watches this flag as its abort, and PostLocked posts
  // nothing from now on.
  stopping = true;
  // Waits for an answer or news that is being handed over; none comes after.
  {
    std::lock_guard<std::mutex> lock(relay->mutex);
    relay->manager = nullptr;
  }
  NotificationManager::GetInstance()->RemoveListener(listenerId);
  // Moved out under the lock but destroyed outside it, because a worker task that is still running
  // takes the same mutex.
  std::unique_ptr<ThreadedMessageHandlerProxy> ending;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ending = std::move(proxy);
    if (!waiting.empty()) {
      RTC_LOG(LS_INFO) << waiting.size() << " message notifications not shown yet are left for "
                                            "the next start";
    }
  }
  // Waits for a pull or check that is running; its transfer ends at once.
  ending.reset();
  // The subscription results are copied under the lock and used after it is released.
  std::vector<braidnetsdk::SdkResult> subscriptions;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    subscriptions = {localSettingsSubscription, remoteSettingsSubscription,
                     requestDataSubscription, stateSubscription};
  }
  // Without the mutex: a callback that is running may be waiting for it, and
  // Unsubscribe waits for that callback.
  for (const braidnetsdk::SdkResult& subscription : subscriptions) {
    braidnetsdk::Unsubscribe(client.get(), subscription.subscriptionId);
  }
  // The worker has ended: what the server answered since the last save.
  SaveAnswered();
}

void MessagingManager::SetShowInWindowCallback(ShowInWindowCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  showInWindowCallback = std::move(callback);
}

// This only sets the flag. Pull, CheckScheduled and ShowWaiting then return early, PostLocked
// posts nothing, and a running transfer aborts; the proxy itself lives until the destructor.
void MessagingManager::Stop() { stopping = true; }

void MessagingManager::OnMessage(rtc::Message* msg) {
  delete msg->pdata;
  switch (msg->message_id) {
    case MSG_INIT:
      Init();
      break;
    case MSG_PULL:
      Pull();
      break;
    case MSG_CHECK_SCHEDULED:
      CheckScheduled();
      break;
    case MSG_SAVE_SHOWN:
      SaveAnswered();
      break;
    case MSG_SHOW_WAITING:
      ShowWaiting();
      break;
    default:
      break;
  }
}

void MessagingManager::Init() {
  // The stored values are read before the lock is taken.
  const Json::Value storedRequestData = getRequestPostData();
  const Json::Value config = getMessagingSettingsConfig();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    requestData = storedRequestData;
    // Request data stored by an earlier run starts the pull chain right away, without waiting for
    // the SDK to report it again.
    if (!requestData.isNull()) {
      // Each new chain bumps pullGeneration, so PostNextPull of any older chain posts nothing.
      ++pullGeneration;
      PostLocked(MSG_PULL, options.firstPullDelayMs);
    }
    useTestSuite = storedBool(config, "useTestSuite", false);
    const Json::Value& server = member(config, "messagingServer");
    messagingServer = server.isString() ? server.asString() : std::string();
    shouldPullNewsEvents = storedBool(config, "shouldPullNewsEvents", false);
    // When the stored config lacks a switch, the notification switches default to on, while
    // pulling defaults to off until remote settings turn it on.
    showMarketingNotifications = storedBool(config, "showMarketingNotifications", true);
    showBraidnetLiveNotifications = storedBool(config, "showBraidnetLiveNotifications", true);
    weeklyStreamingStats = member(config, "weeklyStreamingStats");
  }
  // A destructor that began in the meantime is left with no subscriptions to undo.
  if (stopping) return;
  // Not under the mutex: a typed call copies its first record out under a
  // lock that the client holds while it runs the callbacks, which take it.
  braidnetsdk::SdkClient* sdk = client.get();
  const braidnetsdk::SdkResult local =
      braidnetsdk::RequestVendorLocalSettings(sdk, OnVendorLocalSettings, this);
  const braidnetsdk::SdkResult remote =
      braidnetsdk::RequestVendorRemoteSettings(sdk, OnVendorRemoteSettings, this);
  const braidnetsdk::SdkResult event =
      braidnetsdk::SubscribeEventJson(sdk, kRequestPostDataEvent, OnRequestPostData, this);
  const braidnetsdk::SdkResult state =
      braidnetsdk::RequestCurrentState(sdk, OnStateChanged, this);
  // The results are kept so the destructor can unsubscribe each subscriptionId.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  localSettingsSubscription = local;
  remoteSettingsSubscription = remote;
  requestDataSubscription = event;
  stateSubscription = state;
}

// Everything a pull needs is copied under one lock, so the transfer and the filtering run without
// the mutex and see one consistent set of settings.
MessagingManager::Snapshot MessagingManager::TakeSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Snapshot snapshot;
  snapshot.requestData = requestData;
  snapshot.server = messagingServer;
  snapshot.useTestSuite = useTestSuite;
  snapshot.switches = CurrentSwitches();
  snapshot.weeklyStats = weeklyStreamingStats;
  snapshot.pullGeneration = pullGeneration;
  return snapshot;
}

void MessagingManager::Pull() {
  if (stopping) return;
  const Snapshot snapshot = TakeSnapshot();
  const Json::Value list = PullMessages(snapshot);
  // Null means the pull failed, was refused or was stopped by shutdown; PullMessages has already
  // posted the next pull wherever one is due.
  if (!list.isArray() || stopping) return;

  const time_t now = Now();
  Json::Value shownIds = getMessagingShownIds();
  // A stored record that is not an object is replaced, so Admit can write ids into it.
  if (!shownIds.isObject()) shownIds = Json::Value(Json::objectValue);
  bool recorded = false;
  std::vector<Admitted> messages;
  std::string key;
  // Of the messages without a start date, only the first one admitted is
  // shown.
  bool undatedShown = false;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& element = list[i];
    if (!feedElementNotifies(element)) continue;
    // A dated message is shown once it is due and scheduled otherwise; CheckScheduled looks at
    // scheduled ids again later.
    if (feedElementHasStartDate(element)) {
      if (feedElementIsDue(element, now)) {
        if (Admit(element, snapshot, shownIds, &recorded, &key)) {
          messages.push_back(Admitted{key, element});
        }
      } else if (ScheduleMessage(element)) {
        // Re-posting clears the queued check, so rearming only for newly added ids keeps repeated
        // pulls from pushing the check ever later.
        RearmScheduleCheck();
      }
    } else if (!undatedShown && Admit(element, snapshot, shownIds, &recorded, &key)) {
      undatedShown = true;
      messages.push_back(Admitted{key, element});
    }
  }
  // A fresh pull clears noServer and waitingForRoom even when nothing new was admitted, giving the
  // waiting messages another hand-over.
  ShowAdmitted(std::move(shownIds), recorded, std::move(messages), true);

  // The whole list is stored, including elements that never notify, because CheckScheduled looks
  // up scheduled ids in it.
  setMessagingData(list);
  ShowInWindowCallback callback;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    callback = showInWindowCallback;
  }
  // The window gets the raw list as "setNewsEvents", whether or not any notification was shown.
  if (callback) {
    Json::Value data(Json::objectValue);
    data["events"] = list;
    callback(makeMessage("setNewsEvents", data), false);
  }
}

Json::Value MessagingManager::PullMessages(const Snapshot& snapshot) {
  // No request data or no server: the chain of pulls ends here until a
  // report re-arms it.
  if (!snapshot.requestData.isObject() || snapshot.server.empty()) {
    // An empty array rather than null: Pull goes on, stores the empty list and sends it to the
    // window, and no next pull is posted.
    return Json::Value(Json::arrayValue);
  }
  if (!beginsWithIgnoringCase(snapshot.server, "https://")) {
    // refusedServer makes each refused value log once instead of at every retry.
    if (snapshot.server != refusedServer) {
      RTC_LOG(LS_ERROR) << "not pulling message data: the message server is not an https:// URL";
      refusedServer = snapshot.server;
    }
    PostNextPull(snapshot, snapshot.useTestSuite ? options.testRetryDelayMs : options.retryDelayMs);
    return Json::Value();
  }
  refusedServer.clear();

  HttpsPostRequest request;
  request.url = snapshot.server + (snapshot.useTestSuite ? kTestSuitePath : kMessagesPath);
  // The body holds the user's identifiers: it is never logged.
  request.body = requestBody(snapshot.requestData);
  request.caFile = CaFileForPull();
  request.timeoutMs = options.transferTimeoutMs;
  request.maxAnswerBytes = kMaxAnswerBytes;
  // The stopping flag doubles as the transfer's abort, so the destructor can end a pull that is
  // running.
  request.abort = &stopping;
  const HttpsPostResult result = httpsPost(request);
  // After shutdown no next pull is posted.
  if (stopping) {
    RTC_LOG(LS_INFO) << "message pull ended by shutdown";
    return Json::Value();
  }

  const int retryDelay = snapshot.useTestSuite ? options.testRetryDelayMs : options.retryDelayMs;
  // Any status other than 200, including a 3xx since no redirect is followed, retries at the retry
  // delay.
  if (result.curlResult != 0 || result.httpStatus != 200) {
    RTC_LOG(LS_ERROR) << "failed to pull message data : curl res=" << result.curlResult
                      << " http status=" << result.httpStatus;
    PostNextPull(snapshot, retryDelay);
    return Json::Value();
  }
  Json::Value answer;
  // An answer that does not parse retries as well. A parsed answer that is not an array counts as
  // success here, and Pull then drops it.
  if (!braidnet::json::parse(result.answer, &answer)) {
    PostNextPull(snapshot, retryDelay);
    return Json::Value();
  }
  PostNextPull(snapshot, snapshot.useTestSuite ? options.testPullDelayMs : options.pullDelayMs);
  return answer;
}

void MessagingManager::PostNextPull(const Snapshot& snapshot, int delayMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // A re-arm during the transfer has posted the next pull already: one chain.
  if (pullGeneration != snapshot.pullGeneration) return;
  PostLocked(MSG_PULL, delayMs);
}

std::string MessagingManager::CaFileForPull() {
  // The file is checked at every pull, so one that appears later is used from then on; an empty
  // result makes httpsPost fall back to the system store.
  if (access(options.caFile.c_str(), R_OK) == 0) return options.caFile;
  if (!loggedCaFallback) {
    RTC_LOG(LS_INFO) << "no " << options.caFile
                     << ", the message server is verified with the system's CA store";
    loggedCaFallback = true;
  }
  return std::string();
}

bool MessagingManager::Allowed(const Json::Value& element, const Switches& switches) const {
  // Evaluated again at each stage with the clock at call time, so an expiry or a switch turned off
  // after admission still drops the message.
  if (feedElementIsExpired(element, Now()) || !switches.shouldPull) return false;
  const std::string topic = getString(element, "topic");
  return !(topic == "marketing" && !switches.marketing) &&
         !(topic == "braidnetLive" && !switches.live);
}

MessagingManager::Switches MessagingManager::CurrentSwitches() const {
  Switches switches;
  switches.shouldPull = shouldPullNewsEvents.load();
  switches.marketing = showMarketingNotifications.load();
  switches.live = showBraidnetLiveNotifications.load();
  return switches;
}

bool MessagingManager::Admit(const Json::Value& element, const Snapshot& snapshot,
                             Json::Value& shownIds, bool* recorded, std::string* key) {
  if (!Allowed(element, snapshot.switches)) return false;
  int64_t id = 0;
  if (!feedElementId(element, &id)) return false;
  *key = std::to_string(id);
  // A message already marked shown in the stored record is never admitted again.
  if (isTrue(member(member(shownIds, key->c_str()), "shown"))) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // pending covers messages admitted but not yet answered, and answered covers answers not yet
    // saved; both stand in for the record until the save.
    if (pending.count(*key) || answered.count(*key)) return false;
  }
  Json::Value entry(Json::objectValue);
  entry["shown"] = true;
  // Written into the caller's copy of the record. ShowAdmitted takes the admitted keys out again,
  // so only the keys the weekly rules refused are saved right away.
  shownIds[*key] = entry;
  *recorded = true;
  // Recorded before the weekly rules: a message they refuse is not shown
  // later either.
  const std::string tag = getString(member(element, "message"), "content_tag");
  return weeklyRulesAllow(tag, snapshot.weeklyStats, serviceState.load(), Now());
}

void MessagingManager::ShowAdmitted(Json::Value shownIds, bool recorded,
                                    std::vector<Admitted> messages, bool tryAgain) {
  // Admitted keys are recorded only once a server answers, so a message that never gets an answer
  // is offered again at the next start.
  for (const Admitted& admitted : messages) shownIds.removeMember(admitted.key);
  if (recorded) setMessagingShownIds(shownIds);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (Admitted& admitted : messages) {
      pending.insert(admitted.key);
      // admissions keeps growing, and waiting is keyed by it, so messages are handed over oldest
      // first and a returned one goes back to its old place.
      admitted.order = ++admissions;
      waiting.emplace(admitted.order, std::move(admitted));
    }
    if (tryAgain || !messages.empty()) {
      *noServer = false;
      waitingForRoom = false;
    }
  }
  ShowWaiting();
}

void MessagingManager::ShowWaiting() {
  // The switches are read once per call; a change made during the loop is caught later by SendNow.
  const Switches switches = CurrentSwitches();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Cleared before the loop, so a PostShowWaitingLocked that comes during this run queues
    // another run instead of being lost.
    showPosted = false;
  }
  for (;;) {
    auto show = std::make_shared<HandedOver>();
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      // The loop stops at kShowsAtOnce handed over, while waiting for room, or when no server
      // answered; OnShowAnswered and OnNotificationEvent post this method again.
      if (stopping || !CanHandOverLocked()) return;
      show->admitted = std::move(waiting.begin()->second);
      waiting.erase(waiting.begin());
      // A switch turned off or an expiry since it was admitted.
      if (!Allowed(show->admitted.element, switches)) {
        DropRefusedLocked(show->admitted);
        continue;
      }
      // Counted before Show, because the answer may arrive inside Show and decrement the count.
      ++handedOver;
      // The event count at hand-over lets OnShowAnswered tell a full queue apart from one that
      // news may since have cleared.
      show->events = notificationEvents;
    }
    // Its answer may come before Show returns (the queue is full).
    ShowNotification(show);
  }
}

void MessagingManager::ShowNotification(const std::shared_ptr<HandedOver>& show) {
  const Json::Value& message = show->admitted.element["message"];
  RTC_LOG(LS_INFO) << "showing notification " << indented(message);
  auto notification =
      std::make_shared<Notification>("messaging_" + getString(message, "content_tag"));
  notification->title = getString(message, "title");
  notification->caption = getString(message, "subtitle");
  notification->captionIsPlainText = true;
  notification->replaceCurrent = true;
  // A click on the link action after the manager is gone does nothing, and weak_from_this needs
  // the manager to be owned by a shared_ptr.
  std::weak_ptr<MessagingManager> weak = weak_from_this();
  if (hasMember(message, "link_url")) {
    auto open = [weak, message] {
      if (std::shared_ptr<MessagingManager> self = weak.lock()) self->OpenMessageLink(message);
    };
    notification->actions.emplace_back(getString(message, "link_text"), open);
    notification->onActivate = open;
  }
  // The send check and the answer both go through the relay, so once the destructor has cleared it
  // they do nothing.
  std::shared_ptr<Relay> toThis = relay;
  // A manager being destroyed sends nothing more: no answer would record it,
  // and the message is shown at the next start.
  notification->sendIf = [toThis, show] {
    bool send = false;
    toThis->Run([&](MessagingManager& self) { send = self.SendNow(*show); });
    return send;
  };
  std::shared_ptr<NotificationManager> notifications = NotificationManager::GetInstance();
  // The server generation at hand-over lets a kNoServer answer tell whether a server has appeared
  // since then.
  show->serverGeneration = notifications->ServerGeneration();
  notification->onAnswered = [toThis, show](ShowOutcome outcome) {
    toThis->Run([&](MessagingManager& self) { self.OnShowAnswered(*show, outcome); });
  };
  notifications->Show(notification);
}

bool MessagingManager::SendNow(HandedOver& show) {
  // SendNow marks why it says no; OnShowAnswered reads the mark when the outcome is kNotSent.
  if (!Allowed(show.admitted.element, CurrentSwitches())) {
    show.refused = true;
    return false;
  }
  // Once a show reached no server, those handed over after it are not sent.
  if (*noServer) {
    // Shows declined this way go back to waiting in OnShowAnswered and do not set waitingForRoom.
    show.declined = true;
    return false;
  }
  return true;
}

void MessagingManager::DropRefusedLocked(const Admitted& admitted) {
  // The key only leaves pending and is not recorded, so a later pull or check can admit the
  // message again.
  pending.erase(admitted.key);
}

// On the notification manager's thread, or in Show (refused at once), or at
// the end of the program. A show no server answered is not recorded: the
// message waits for a server.
void MessagingManager::OnShowAnswered(const HandedOver& show, ShowOutcome outcome) {
  const Admitted& admitted = show.admitted;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Kept from going below zero.
  if (handedOver > 0) --handedOver;
  switch (outcome) {
    case ShowOutcome::kShown:
    case ShowOutcome::kRefused:
      // A refusal is the server's answer too: that message is not tried
      // again. The save goes to the worker, paced, once for all the answers
      // that come meanwhile.
      pending.erase(admitted.key);
      answered.insert(admitted.key);
      // The first answer of a batch posts the save and later answers join it. ShownSaveDelayLocked
      // keeps successive saves at least shownSaveIntervalMs apart.
      if (answered.size() == 1) PostLocked(MSG_SAVE_SHOWN, ShownSaveDelayLocked());
      // More are handed over once half are left: through a slow server a
      // hand-over per answer would wake the worker for every show.
      if (handedOver > kHandOverAgainAt) return;
      break;
    case ShowOutcome::kNoServer:
      // The message returns to waiting at its original order.
      waiting.emplace(admitted.order, admitted);
      // A server that took the name since it was handed over gets it with
      // the rest.
      if (NotificationManager::GetInstance()->ServerGeneration() != show.serverGeneration) break;
      // exchange logs the warning only on the first kNoServer, and setting noServer stops further
      // hand-overs until a server takes the name.
      if (!noServer->exchange(true)) {
        RTC_LOG(LS_WARNING) << "No notification server answered: " << waiting.size() + handedOver
                            << " message notifications wait until a notification server starts";
      }
      break;
    case ShowOutcome::kNotSent:
      if (show.refused) {
        DropRefusedLocked(admitted);
        break;
      }
      waiting.emplace(admitted.order, admitted);
      // Declined for want of a server, it waits with the rest for one (or
      // goes again, when one has come). Else the manager's queue was full:
      // it waits for room, unless there has been news since.
      if (!show.declined && notificationEvents == show.events) waitingForRoom = true;
      break;
  }
  // Each outcome that gets here may have freed a slot or cleared a block, so another hand-over is
  // tried.
  PostShowWaitingLocked();
}

void MessagingManager::OnNotificationEvent(NotificationManager::Event event) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Any news bumps the counter that OnShowAnswered compares with a show's events.
  ++notificationEvents;
  if (event == NotificationManager::Event::kServerTookName) {
    if (*noServer) {
      RTC_LOG(LS_INFO) << "A notification server started: showing the " << waiting.size()
                       << " message notifications that waited for one";
    }
    *noServer = false;
  }
  // The queue of the manager may have room by now as well.
  waitingForRoom = false;
  PostShowWaitingLocked();
}

bool MessagingManager::CanHandOverLocked() const {
  return !waiting.empty() && handedOver < kShowsAtOnce && !waitingForRoom && !*noServer;
}

void MessagingManager::PostShowWaitingLocked() {
  // showPosted keeps at most one MSG_SHOW_WAITING queued at a time.
  if (showPosted || !CanHandOverLocked()) return;
  showPosted = true;
  PostLocked(MSG_SHOW_WAITING, 0);
}

void MessagingManager::SaveAnswered() {
  std::set<std::string> keys;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The set is swapped out under the lock and written without it, so answers that arrive during
    // the write go into a fresh answered set.
    keys.swap(answered);
  }
  if (keys.empty()) return;
  // In place: the record of a long stream of shows is not copied at each save.
  updateMessagingShownIds([&keys](Json::Value& shownIds) {
    if (!shownIds.isObject()) shownIds = Json::Value(Json::objectValue);
    Json::Value entry(Json::objectValue);
    entry["shown"] = true;
    for (const std::string& key : keys) shownIds[key] = entry;
  });
  std::lock_guard<std::recursive_mutex> lock(mutex);
  lastShownSaveMs = steadyMs();
  // Answers that came during the save wait a whole interval from its end,
  // not the save posted for them from the last one's.
  if (!answered.empty()) PostLocked(MSG_SAVE_SHOWN, options.shownSaveIntervalMs);
}

int MessagingManager::ShownSaveDelayLocked() const {
  // Before the first save there is nothing to pace against, so that save goes at once.
  if (lastShownSaveMs < 0) return 0;
  const int64_t interval = options.shownSaveIntervalMs;
  // With a 10000 ms interval, a last save 4000 ms ago gives 6000. One 15000 ms ago gives -5000,
  // which becomes 0. A result above the interval is capped to it.
  const int64_t due = lastShownSaveMs + interval - steadyMs();
  return static_cast<int>(std::max<int64_t>(0, std::min(due, interval)));
}

void MessagingManager::CheckScheduled() {
  if (stopping) return;
  std::vector<int64_t> ids;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A copy, so ScheduleMessage can add ids while the check runs.
    ids = scheduledIds;
  }
  const Snapshot snapshot = TakeSnapshot();
  const time_t now = Now();
  const Json::Value stored = getMessagingData();
  Json::Value shownIds = getMessagingShownIds();
  if (!shownIds.isObject()) shownIds = Json::Value(Json::objectValue);
  bool recorded = false;
  std::vector<Admitted> messages;
  std::string key;
  for (int64_t id : ids) {
    // Ids are not removed from scheduledIds here; an id that was already shown is refused by Admit
    // through the record or by the pending and answered sets.
    for (Json::ArrayIndex i = 0; i < braidnet::json::arraySize(stored); ++i) {
      const Json::Value& element = stored[i];
      int64_t elementId = 0;
      if (!feedElementNotifies(element) || !feedElementId(element, &elementId) ||
          elementId != id || !feedElementIsDue(element, now)) {
        continue;
      }
      if (Admit(element, snapshot, shownIds, &recorded, &key)) {
        messages.push_back(Admitted{key, element});
      }
    }
  }
  // With tryAgain false, a check that admits nothing leaves noServer and waitingForRoom as they
  // were.
  ShowAdmitted(std::move(shownIds), recorded, std::move(messages), false);
  // The check re-posts itself, so once any message is scheduled it runs every
  // scheduleCheckDelayMs.
  RearmScheduleCheck();
}

bool MessagingManager::ScheduleMessage(const Json::Value& element) {
  int64_t id = 0;
  // Expired messages are never scheduled, and an id already scheduled returns false so the check
  // is not pushed later.
  if (!feedElementHasStartDate(element) || feedElementIsExpired(element, Now()) ||
      !feedElementId(element, &id)) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (std::find(scheduledIds.begin(), scheduledIds.end(), id) != scheduledIds.end()) return false;
  scheduledIds.push_back(id);
  return true;
}

void MessagingManager::RearmScheduleCheck() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  PostLocked(MSG_CHECK_SCHEDULED, options.scheduleCheckDelayMs);
}

time_t MessagingManager::Now() const { return options.now(); }

void MessagingManager::RearmPullLocked() {
  // Any queued pull is dropped first. A new chain starts only when pulling is on and at least one
  // topic is wanted; otherwise pulls stop until the settings change.
  if (proxy) proxy->Clear(MSG_PULL);
  if (shouldPullNewsEvents && (showMarketingNotifications || showBraidnetLiveNotifications)) {
    ++pullGeneration;
    PostLocked(MSG_PULL, options.firstPullDelayMs);
  }
}

void MessagingManager::PostLocked(uint32_t id, int delayMs) {
  // Nothing is posted before the proxy exists or after shutdown has begun.
  if (!proxy || stopping) return;
  // Clear then post: at most one message of each id is queued, and a new post replaces the older
  // one's delay.
  proxy->Clear(id);
  proxy->PostDelayed(delayMs, id, nullptr);
  // A hook that is told of every post with its delay.
  if (options.onPosted) options.onPosted(id, delayMs);
}

Json::Value MessagingManager::ConfigLocked() const {
  Json::Value config(Json::objectValue);
  config["useTestSuite"] = useTestSuite;
  config["messagingServer"] = messagingServer;
  config["showMarketingNotifications"] = showMarketingNotifications.load();
  config["showBraidnetLiveNotifications"] = showBraidnetLiveNotifications.load();
  config["shouldPullNewsEvents"] = shouldPullNewsEvents.load();
  config["weeklyStreamingStats"] = weeklyStreamingStats;
  return config;
}

bool MessagingManager::OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result) {
  // Error results and JSON that is not an object leave the settings untouched.
  if (result.isError || !result.json) return true;
  Json::Value settings;
  if (!braidnet::json::parseObject(result.json, &settings)) return true;
  MessagingManager* self = managerOf(userData);
  Json::Value config;
  {
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    bool changed = false;
    // Only JSON bools are taken, and changed records whether any switch actually moved.
    auto take = [&](const char* key, auto& field) {
      const Json::Value& value = member(settings, key);
      if (!value.isBool()) return;
      changed = changed || field != value.asBool();
      field = value.asBool();
    };
    take("marketing_alerts", self->showMarketingNotifications);
    take("braidnetlive_alerts", self->showBraidnetLiveNotifications);
    take("use_messaging_test_suite", self->useTestSuite);
    if (hasMember(settings, "weeklyStreamingStats")) {
      // New stats replace the stored ones without a rearm, since they only matter at the next
      // Admit.
      self->weeklyStreamingStats = member(settings, "weeklyStreamingStats");
    }
    if (changed) self->RearmPullLocked();
    config = self->ConfigLocked();
  }
  // The config copy was made under the lock and is written out after the lock is released.
  setMessagingSettingsConfig(config);
  return true;
}

bool MessagingManager::OnVendorRemoteSettings(void* userData, braidnetsdk::JsonTextResult result) {
  if (result.isError || !result.json) return true;
  Json::Value settings;
  if (!braidnet::json::parseObject(result.json, &settings)) return true;
  MessagingManager* self = managerOf(userData);
  const Json::Value& url = member(settings, "newsMessagingUrl");
  const std::string server = url.isString() ? url.asString() : std::string();
  // A missing or non-bool flag turns pulling off.
  const bool shouldPull = isTrue(member(settings, "shouldPullNewsEvents"));
  Json::Value config;
  {
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    // Only a changed URL or flag restarts the chain, so repeated identical settings do not delay
    // the next pull.
    const bool changed =
        server != self->messagingServer || shouldPull != self->shouldPullNewsEvents;
    self->messagingServer = server;
    self->shouldPullNewsEvents = shouldPull;
    if (changed) self->RearmPullLocked();
    config = self->ConfigLocked();
  }
  setMessagingSettingsConfig(config);
  return true;
}

bool MessagingManager::OnRequestPostData(braidnetsdk::EventJsonResult* result, void* userData) {
  if (!result || result->isError) return true;
  Json::Value message;
  if (!braidnet::json::parse(result->json, &message) || !message.isArray()) return true;
  MessagingManager* self = managerOf(userData);
  // The payload is element 1 of the event array.
  const Json::Value payload = braidnet::json::element(message, 1);
  const std::string user = requestUser(payload);
  {
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    self->requestData = payload;
    // Every report replaces the data, but only a change of user starts a new chain at once. With
    // the same user, the running chain picks up the new data through its next snapshot.
    if (user != self->lastUser) {
      ++self->pullGeneration;
      self->PostLocked(MSG_PULL, self->options.firstPullDelayMs);
    }
    self->lastUser = user;
  }
  // Stored so that Init can start pulling at the next start before any report comes in.
  setRequestPostData(payload);
  return true;
}

bool MessagingManager::OnStateChanged(void* userData, braidnetsdk::StateResult result) {
  // Admit reads this value for the weekly rules.
  if (!result.isError) managerOf(userData)->serviceState = result.state;
  return true;
}

void MessagingManager::OpenMessageLink(const Json::Value& message) {
  const std::string link = getString(message, "link_url");
  // In-app links go to the window as "handleDeepLink" and never to the browser; without a window
  // callback they are dropped.
  if (link.compare(0, strlen(BRAIDNET_IN_APP_LINK_PREFIX), BRAIDNET_IN_APP_LINK_PREFIX) == 0) {
    ShowInWindowCallback callback;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      callback = showInWindowCallback;
    }
    if (!callback) return;
    Json::Value data(Json::objectValue);
    data["url"] = link;
    data["isNative"] = true;
    callback(makeMessage("handleDeepLink", data), true);
    return;
  }
  // Other schemes are refused, and only http(s) links get the tracking parameters and are opened
  // externally.
  if (!beginsWithIgnoringCase(link, "https://") && !beginsWithIgnoringCase(link, "http://")) {
    RTC_LOG(LS_ERROR) << "not opening a message link that is not an http(s) URL";
    return;
  }
  openExternalUrl(buildTrackedLinkUrl(link, getString(message, "content_tag")));
}

std::string MessagingManager::buildTrackedLinkUrl(const std::string& url, const std::string& tag) {
  std::string source;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The source is read from the current request data under the lock.
    source = trackingSource(requestData);
  }
  return trackedLinkUrl(url, source, tag);
}
