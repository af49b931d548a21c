#include "desktopui/sharingmanager.h"

#include <glib.h>
#include <json/json.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "base/safejson.h"
#include "desktopui/alertswitch.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/buildconfig.h"
#include "desktopui/notification/notificationmanager.h"
#include "rtc_base/logging.h"
#include "sdk/generalcalls.h"
#include "sdk/sdkclient.h"
#include "sdk/settingscalls.h"
#include "sdk/translation.h"

const char kNewPeerNotificationId[] = "networkshare_newpeer_";
const char kPairRequestNotificationId[] = "networkshare_pairrequest_";
const char kPairResultNotificationId[] = "networkshare_pairresult_";

namespace {

// Work waiting for the main loop; more than this while it is busy (a slow
// notification server, a flood of events) drops the oldest.
constexpr size_t kMaxPendingWork = 64;

// The first client error code: status changes with such a code are the
// client's own failures, not the peer's.
constexpr int32_t kFirstClientError = 3584;

}  // namespace

// What the manager's callbacks, clicks and queued work share. They hold it
// weakly, apart from the service callbacks, which end before it goes.
struct SharingManager::State {
  std::recursive_mutex mutex;  // guards the switches and the callback
  bool incomingPairingAlerts = false;
  bool statusUpdateAlerts = false;  // "duoStatusUpates_alerts": kept, no notice uses it
  bool peerDiscoveredAlerts = false;
  ShowInWindowCallback showInWindow;

  std::weak_ptr<braidnetsdk::SdkClient> client;
  std::weak_ptr<State> self;

  std::mutex queueMutex;  // guards the next three
  std::deque<std::function<void()>> pending;
  bool scheduled = false;
  bool dropping = false;

  // Runs |work| on the GLib default main context, in order.
  void RunOnMainLoop(std::function<void()> work);
  // The main loop's turn: everything queued so far.
  void RunPending();

  bool Switch(bool State::*which) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return this->*which;
  }
  void PostToPage(const std::string& message);

  // The notices, on the main loop.
  void ShowNewPeers();
  void HandlePairRequest(const braidnetsdk::PairRequestResult& request);
};

namespace {

using State = SharingManager::State;

State* stateOf(void* userData) { return static_cast<State*>(userData); }

// The uuids of Accept and Decline calls in flight, by ticket: the answer's
// callback gets the ticket, since a time-out's result carries no uuid. A
// ticket whose answer never comes (the client went first) stays here until
// the process ends.
std::mutex ticketMutex;
std::map<uintptr_t, std::string>& tickets() {
  static std::map<uintptr_t, std::string>* map = new std::map<uintptr_t, std::string>();
  return *map;
}

void* takeTicketFor(const std::string& uuid) {
  static uintptr_t next = 0;
  std::lock_guard<std::mutex> lock(ticketMutex);
  const uintptr_t ticket = ++next;
  tickets()[ticket] = uuid;
  return reinterpret_cast<void*>(ticket);
}

std::string redeemTicket(void* userData) {
  std::lock_guard<std::mutex> lock(ticketMutex);
  auto it = tickets().find(reinterpret_cast<uintptr_t>(userData));
  if (it == tickets().end()) return std::string();
  std::string uuid = std::move(it->second);
  tickets().erase(it);
  return uuid;
}

// The uuid an answer is about: its own, or the one that was asked about.
std::string answeredUuid(void* ticket, const braidnetsdk::PairRequestResult& result) {
  std::string asked = redeemTicket(ticket);
  return result.uuid[0] ? std::string(result.uuid) : asked;
}

void logAnswer(bool accept, const std::string& uuid, const braidnetsdk::PairRequestResult& result) {
  if (result.isError) {
    RTC_LOG(LS_ERROR) << (accept ? "accept failed: " : "rejection failed: ") << uuid << " "
                      << result.message;
  } else {
    RTC_LOG(LS_INFO) << (accept ? "accept succeeded: " : "rejection succeeded: ") << uuid;
  }
}

void answerPairRequest(const std::weak_ptr<braidnetsdk::SdkClient>& weakClient,
                       const braidnetsdk::PairRequestResult& request, bool accept) {
  std::shared_ptr<braidnetsdk::SdkClient> client = weakClient.lock();
  if (!client) return;
  const std::string uuid = request.uuid;
  RTC_LOG(LS_INFO) << (accept ? "accepting: " : "rejecting: ") << uuid;
  void* ticket = takeTicketFor(uuid);
  braidnetsdk::PairRequestResult started = braidnetsdk::AllowNetworkSharingPair(
      client.get(), uuid.c_str(), accept ? 1 : 0,
      accept ? SharingManager::OnAcceptResult : SharingManager::OnDeclineResult, ticket);
  // Failed before anything was sent (no connection): no answer will come.
  if (started.isError && started.code != braidnetsdk::kAsyncCall) {
    if (accept) {
      SharingManager::OnAcceptResult(ticket, started);
    } else {
      SharingManager::OnDeclineResult(ticket, started);
    }
  }
}

}  // namespace

void State::RunOnMainLoop(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (pending.size() >= kMaxPendingWork) {
      if (!dropping) RTC_LOG(LS_WARNING) << "sharing events come faster than they are shown; dropping";
      dropping = true;
      pending.pop_front();
    }
    pending.push_back(std::move(work));
    if (scheduled) return;
    scheduled = true;
  }
  // Always queued, never run here: this thread may not run the main loop.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (std::shared_ptr<State> state = static_cast<std::weak_ptr<State>*>(data)->lock()) {
          state->RunPending();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<State>(self),
      [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

void State::RunPending() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    work.swap(pending);
    scheduled = false;
    dropping = false;
  }
  for (std::function<void()>& task : work) task();
}

void State::PostToPage(const std::string& message) {
  ShowInWindowCallback callback;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    callback = showInWindow;
  }
  if (callback) callback(message, true);
}

void State::ShowNewPeers() {
  if (!Switch(&State::peerDiscoveredAlerts)) return;
  auto notification = std::make_shared<Notification>(kNewPeerNotificationId);
  notification->title = Translate("{{NETWORK_SHARING.NEW_PEERS.TITLE}}");
  notification->caption = Translate("{{NETWORK_SHARING.NEW_PEERS.CAPTION}}");
  notification->replaceCurrent = true;
  std::weak_ptr<State> weak = self;
  notification->onActivate = [weak] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    Json::Value data(Json::objectValue);
    data["url"] = std::string(BRAIDNET_IN_APP_LINK_PREFIX) + "duoSettings";
    data["isNative"] = true;
    state->PostToPage(makeMessage("handleDeepLink", data));
  };
  NotificationManager::GetInstance()->Show(notification);
}

void State::HandlePairRequest(const braidnetsdk::PairRequestResult& request) {
  const std::string uuid = request.uuid;
  const std::string name = request.displayName;
  std::shared_ptr<NotificationManager> manager = NotificationManager::GetInstance();
  if (manager->IsShown(kPairRequestNotificationId + uuid)) {
    RTC_LOG(LS_INFO) << "pair request already shown: " << uuid << " " << name;
    return;
  }
  // An older answer of this peer goes.
  SharingManager::ClosePeerNotifications(uuid, true);
  if (!Switch(&State::incomingPairingAlerts)) return;

  auto notification = std::make_shared<Notification>(kPairRequestNotificationId + uuid);
  notification->title = Translate("{{NETWORK_SHARING.PAIR_REQUEST.TITLE}}");
  Json::Value params(Json::objectValue);
  params["peerName"] = name;
  // The name was chosen on another device: plain text in the body.
  notification->caption =
      Translate("{{NETWORK_SHARING.PAIR_REQUEST.CAPTION}}|" + braidnet::json::write(params));
  notification->captionIsPlainText = true;
  notification->replaceCurrent = true;
  std::weak_ptr<braidnetsdk::SdkClient> weakClient = client;
  notification->actions.emplace_back(
      Translate("{{NETWORK_SHARING.PAIR_REQUEST.ACCEPT}}"),
      [weakClient, request] { SharingManager::AcceptPairRequest(weakClient, request); });
  notification->actions.emplace_back(
      Translate("{{NETWORK_SHARING.PAIR_REQUEST.DECLINE}}"),
      [weakClient, request] { SharingManager::DeclinePairRequest(weakClient, request); });
  std::weak_ptr<State> weak = self;
  notification->onActivate = [weak, uuid, name] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    // The page gets the texts as they came.
    Json::Value data(Json::objectValue);
    data["uuid"] = uuid;
    data["displayName"] = name;
    state->PostToPage(makeMessage("networkShareAuthRequest", data));
  };
  manager->Show(notification);
}

SharingManager::SharingManager(std::shared_ptr<braidnetsdk::SdkClient> client)
    : client_(std::move(client)), state_(std::make_shared<State>()) {
  state_->client = client_;
  state_->self = state_;
  // Not under a lock of ours: the callbacks take the state's lock while the
  // client holds its handler lock, which subscribing takes too.
  braidnetsdk::SdkClient* sdk = client_.get();
  State* state = state_.get();
  subscriptions_.push_back(braidnetsdk::SubscribeNewPeerAvailable(sdk, OnNewPeerAvailable, state));
  subscriptions_.push_back(braidnetsdk::SubscribeNetworkShareAuthRequest(sdk, OnPairRequest, state));
  subscriptions_.push_back(braidnetsdk::SubscribePeerStatusChange(sdk, OnPeerStatusChanged, state));
  subscriptions_.push_back(braidnetsdk::RequestVendorLocalSettings(sdk, OnVendorLocalSettings, state));
}

SharingManager::~SharingManager() {
  // Waits for a running callback; after it no callback sees the state.
  unsubscribeAll(client_.get(), subscriptions_);
  // Queued work and clicks hold it weakly.
  state_.reset();
}

void SharingManager::SetShowInWindowCallback(ShowInWindowCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  state_->showInWindow = std::move(callback);
}

void SharingManager::ClosePeerNotifications(const std::string& uuid, bool both) {
  std::shared_ptr<NotificationManager> manager = NotificationManager::GetInstance();
  manager->Close(kPairRequestNotificationId + uuid);
  if (both) manager->Close(kPairResultNotificationId + uuid);
}

void SharingManager::AcceptPairRequest(const std::weak_ptr<braidnetsdk::SdkClient>& client,
                                       const braidnetsdk::PairRequestResult& request) {
  answerPairRequest(client, request, true);
}

void SharingManager::DeclinePairRequest(const std::weak_ptr<braidnetsdk::SdkClient>& client,
                                        const braidnetsdk::PairRequestResult& request) {
  answerPairRequest(client, request, false);
}

bool SharingManager::OnAcceptResult(void* userData, braidnetsdk::PairRequestResult result) {
  const std::string uuid = answeredUuid(userData, result);
  logAnswer(true, uuid, result);
  ClosePeerNotifications(uuid, true);
  return false;
}

bool SharingManager::OnDeclineResult(void* userData, braidnetsdk::PairRequestResult result) {
  const std::string uuid = answeredUuid(userData, result);
  logAnswer(false, uuid, result);
  return false;
}

bool SharingManager::OnNewPeerAvailable(void* userData, braidnetsdk::PairRequestResult result) {
  if (result.isError) return true;
  State* state = stateOf(userData);
  if (!state->Switch(&State::peerDiscoveredAlerts)) return true;
  std::weak_ptr<State> weak = state->self;
  state->RunOnMainLoop([weak] {
    if (std::shared_ptr<State> alive = weak.lock()) alive->ShowNewPeers();
  });
  return true;
}

bool SharingManager::OnPairRequest(void* userData, braidnetsdk::PairRequestResult result) {
  if (result.isError) return true;
  if (!result.uuid[0]) {
    RTC_LOG(LS_WARNING) << "pair request without a uuid ignored: " << result.displayName;
    return true;
  }
  RTC_LOG(LS_INFO) << "pair request: " << result.uuid << " " << result.displayName;
  State* state = stateOf(userData);
  std::weak_ptr<State> weak = state->self;
  state->RunOnMainLoop([weak, result] {
    if (std::shared_ptr<State> alive = weak.lock()) alive->HandlePairRequest(result);
  });
  return true;
}

bool SharingManager::OnPeerStatusChanged(void* userData, braidnetsdk::PeerStatusResult result) {
  if (result.isError && result.code >= kFirstClientError) return true;
  if (result.peerStatus != 0 && result.peerStatus != 2) return true;
  if (!result.uuid[0]) {
    RTC_LOG(LS_WARNING) << "peer status without a uuid ignored";
    return true;
  }
  // In order with the pair requests queued before it.
  const std::string uuid = result.uuid;
  stateOf(userData)->RunOnMainLoop([uuid] { ClosePeerNotifications(uuid, false); });
  return true;
}

bool SharingManager::OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result) {
  if (result.isError || !result.json) return true;
  Json::Value settings;
  if (!braidnet::json::parse(result.json, &settings) || !settings.isObject()) {
    RTC_LOG(LS_WARNING) << "vendor settings are not an object; sharing alerts unchanged";
    return true;
  }
  State* state = stateOf(userData);
  std::lock_guard<std::recursive_mutex> lock(state->mutex);
  readAlertSwitch(settings, "duoIncomingPairingRequests_alerts", &state->incomingPairingAlerts);
  readAlertSwitch(settings, "duoStatusUpates_alerts", &state->statusUpdateAlerts);
  readAlertSwitch(settings, "duoPeerDiscovered_alerts", &state->peerDiscoveredAlerts);
  return true;
}
