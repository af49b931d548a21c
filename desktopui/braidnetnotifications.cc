/*
 * Turns the service's state, streaming statistics and network reports into desktop notifications.
 * The constructor posts an init message to the given thread. Init subscribes there, and each
 * callback updates the shared fields under mutex_ and posts a notice id back through the proxy,
 * clearing any pending one first and delaying it if asked. OnMessage on that thread builds the
 * notice from the kNotices table with translated texts and hands it to the notification manager.
 * The vendor switches decide which notices get posted, and destruction sets destroying_,
 * unsubscribes and ends the proxy, so late callbacks post nothing.
 */
#include "desktopui/braidnetnotifications.h"

#include <cjson/cJSON.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/alertswitch.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/uisettings.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "sdk/networkcalls.h"
#include "sdk/sdkclient.h"
#include "sdk/settingscalls.h"
#include "sdk/statecalls.h"
#include "sdk/statscalls.h"
#include "sdk/translation.h"

namespace {

// Notification ids shared by groups: connect and disconnect use one, the two stream notices a
// second, and the four health hints a third.
const char kConnectId[] = "ui_connect";
const char kStreamsId[] = "ui_streams";
const char kHealthId[] = "systemHealth";
const char kStarlinkId[] = "starlink_error";

// A stream with this name is left out of the names and the count.
const char kStreamTestName[] = "stream_test";
const char kStarlinkPrefix[] = "Starlink";
const char kStreamNameParam[] = "streamName";

// One row of kNotices: the proxy message id, the notification id, the translation keys of title
// and caption, and whether the notice is silent.
struct NoticeSpec {
  uint32_t message;
  const char* id;
  const char* titleKey;
  const char* captionKey;
  bool silent;
};

// ShowNotice looks a message id up here; kCloseStarlinkError has no row, because it closes a
// notice instead of showing one. Only the connect, disconnect and kShowStarlinkError notices are
// not silent.
const NoticeSpec kNotices[] = {
    {BraidnetNotifications::kConnected, kConnectId, "DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE",
     "DESKTOPUI.NOTIFICATIONS.CONNECT.CAPTION", false},
    {BraidnetNotifications::kDisconnected, kConnectId, "DESKTOPUI.NOTIFICATIONS.DISCONNECT.TITLE",
     "DESKTOPUI.NOTIFICATIONS.DISCONNECT.CAPTION", false},
    {BraidnetNotifications::kStreamsStarted, kStreamsId, "DESKTOPUI.NOTIFICATIONS.STREAMSTART.TITLE",
     "DESKTOPUI.NOTIFICATIONS.STREAMSTART.CAPTION", true},
    {BraidnetNotifications::kStreamsEnded, kStreamsId, "DESKTOPUI.NOTIFICATIONS.STREAMEND.TITLE",
     "DESKTOPUI.NOTIFICATIONS.STREAMEND.CAPTION", true},
    {BraidnetNotifications::kCpuHint, kHealthId, "STREAMING.HINTS.CPU.HEADER",
     "STREAMING.HINTS.CPU.TEXT", true},
    {BraidnetNotifications::kMemoryHint, kHealthId, "STREAMING.HINTS.MEMORY.HEADER",
     "STREAMING.HINTS.MEMORY.TEXT", true},
    {BraidnetNotifications::kLossHint, kHealthId, "STREAMING.HINTS.LOSS.HEADER",
     "STREAMING.HINTS.LOSS.TEXT", true},
    {BraidnetNotifications::kLatencyHint, kHealthId, "STREAMING.HINTS.LATENCY.HEADER",
     "STREAMING.HINTS.LATENCY.TEXT", true},
    {BraidnetNotifications::kShowStarlinkError, kStarlinkId,
     "DESKTOPUI.NOTIFICATIONS.STARLINKERROR.TITLE", "DESKTOPUI.NOTIFICATIONS.STARLINKERROR.CAPTION",
     false},
};

// "{{KEY}}|" and the parameters as JSON text (the writer quotes every text).
std::string translateKey(const std::string& key, const Json::Value& params = Json::Value()) {
  // Example: key "A.B" with no params gives Translate the text "{{A.B}}|" followed by the JSON
  // text of a null value.
  return Translate("{{" + key + "}}|" + braidnet::json::write(params));
}

BraidnetNotifications* selfOf(void* userData) {
  // userData is the this pointer given at subscription; only OnConnectionSettings is subscribed
  // with nullptr, and it never calls this.
  return static_cast<BraidnetNotifications*>(userData);
}

// One alert of the provider statistics: "value" and "show_to_user" both true.
bool alertShownToUser(const cJSON* alert) {
  // Both members must be the JSON true; a 1 or a "true" text does not count.
  return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(alert, "value")) &&
         cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(alert, "show_to_user"));
}

// A satellite-link adapter whose statistics raise an alert for the user.
bool starlinkAlertRaised(const braidnetsdk::AdapterInfo& adapter) {
  // The ISP name must begin with kStarlinkPrefix, compared case-sensitively, and both the stats
  // pointer and the object it points to must be set.
  if (strncmp(adapter.isp, kStarlinkPrefix, strlen(kStarlinkPrefix)) != 0) return false;
  if (!adapter.ispStats || !*adapter.ispStats) return false;
  // "alerts" in any case; an object or array of alerts, anything else none.
  const cJSON* alerts = cJSON_GetObjectItem(*adapter.ispStats, "alerts");
  if (!cJSON_IsObject(alerts) && !cJSON_IsArray(alerts)) return false;
  for (const cJSON* alert = alerts->child; alert; alert = alert->next) {
    if (alertShownToUser(alert)) return true;
  }
  return false;
}

}  // namespace

// Example: a (active), b (inactive), stream_test (active) and c (active, no user_priority) give
// "a, c" with a count of 2. A streamCount above kMaxStreams is cut to kMaxStreams, and a negative
// one to 0.
std::string joinStreamNames(const braidnetsdk::StreamingStatsResult& stats, int32_t* count) {
  std::string names;
  int32_t n = 0;
  const int32_t streams =
      std::max(0, std::min(stats.streamCount, braidnetsdk::StreamingStatsResult::kMaxStreams));
  for (int32_t i = 0; i < streams; ++i) {
    const braidnetsdk::StreamInfo& stream = stats.streams[i];
    if (!stream.active || stream.user_priority || strcmp(stream.name, kStreamTestName) == 0) {
      continue;
    }
    // n++ > 0 puts the separator before every name but the first.
    if (n++ > 0) names += ", ";
    names += stream.name;
  }
  *count = n;
  return names;
}

// Notices can be posted only after Init has run on |thread|, since the init message goes through
// the same proxy. The delays are in milliseconds, and 0 or less posts at once.
BraidnetNotifications::BraidnetNotifications(std::shared_ptr<braidnetsdk::SdkClient> client,
                                             std::shared_ptr<rtc::Thread> thread,
                                             int connectDelayMs, int streamDelayMs)
    : client_(std::move(client)), connectDelayMs_(connectDelayMs), streamDelayMs_(streamDelayMs) {
  proxy_ = std::make_unique<ThreadedMessageHandlerProxy>(this, std::move(thread));
  proxy_->Post(kInitMessage, nullptr);
}

BraidnetNotifications::~BraidnetNotifications() {
  // The list is taken out under the lock; an Init that then sees destroying_ unsubscribes its own
  // list instead of storing it.
  SubscriptionList subscriptions;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    destroying_ = true;
    subscriptions.swap(subscriptions_);
  }
  // Without the lock: a running callback may wait for it, and Unsubscribe
  // waits for that callback.
  unsubscribeAll(client_.get(), subscriptions);
  // Taken out under the lock and ended without it: its destructor waits for
  // a running Init, whose subscriptions may still report meanwhile; they
  // find no proxy and post nothing.
  std::unique_ptr<ThreadedMessageHandlerProxy> ending;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ending = std::move(proxy_);
  }
  ending.reset();
}

// Runs from the kInitMessage the constructor posts, on the proxy's thread.
void BraidnetNotifications::Init() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (destroying_) return;
  }
  // Subscribed without the lock: a callback holds the client's handler lock
  // while it waits for this one, and subscribing takes the handler lock.
  braidnetsdk::SdkClient* sdk = client_.get();
  SubscriptionList made;
  made.push_back(braidnetsdk::RequestVendorLocalSettings(sdk, OnVendorLocalSettings, this));
  // The language handler uses no member, so it gets no user data.
  made.push_back(braidnetsdk::RequestConnectionSettings(sdk, OnConnectionSettings, nullptr));
  made.push_back(braidnetsdk::RequestCurrentState(sdk, OnStateChanged, this));
  made.push_back(braidnetsdk::RequestStreamingStats(sdk, OnStreamingStats, this));
  made.push_back(braidnetsdk::RequestNetworks(sdk, OnNetworks, this));
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!destroying_) {
      subscriptions_ = std::move(made);
      return;
    }
  }
  // The destructor began meanwhile and found none of these.
  unsubscribeAll(sdk, made);
}

// Clearing first keeps at most one pending message per id. For example, a second disconnect within
// connectDelayMs replaces the first and the wait starts again. The names are copied into the
// message. Callers hold mutex_ and have checked proxy_.
void BraidnetNotifications::Repost(uint32_t id, int delayMs, const std::string* names) {
  proxy_->Clear(id);
  rtc::MessageData* data = names ? new braidnet::StringMessageData(*names) : nullptr;
  if (delayMs > 0) {
    proxy_->PostDelayed(delayMs, id, data);
  } else {
    proxy_->Post(id, data);
  }
}

bool BraidnetNotifications::OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result) {
  // An error or an answer with no JSON text leaves the switches as they were.
  if (result.isError || !result.json) return true;
  Json::Value settings;
  if (!braidnet::json::parse(result.json, &settings) || !settings.isObject()) {
    RTC_LOG(LS_WARNING) << "vendor settings are not an object; alerts unchanged";
    return true;
  }
  BraidnetNotifications* self = selfOf(userData);
  // Each switch is read on its own: a member that is missing or of another type keeps its current
  // value.
  std::lock_guard<std::recursive_mutex> lock(self->mutex_);
  readAlertSwitch(settings, "connect_alerts", &self->connectAlerts_);
  readAlertSwitch(settings, "streamsave_alerts", &self->streamsaveAlerts_);
  readAlertSwitch(settings, "starlink_alerts", &self->starlinkAlerts_);
  return true;
}

bool BraidnetNotifications::OnConnectionSettings(void*, braidnetsdk::ConnectionSettingsResult result) {
  if (result.isError) return true;
  // strnlen keeps the read within the array, even for a code that fills it without a NUL.
  const std::string language(result.language, strnlen(result.language, sizeof(result.language)));
  // An empty code is no language: the saved one stays.
  if (language.empty()) return true;
  SetLanguage(language);
  // The language goes both to the translator and to the saved UI settings.
  setLastLanguage(language);
  return true;
}

bool BraidnetNotifications::OnStateChanged(void* userData, braidnetsdk::StateResult result) {
  if (result.isError) return true;
  BraidnetNotifications* self = selfOf(userData);
  const int32_t state = result.state;
  std::lock_guard<std::recursive_mutex> lock(self->mutex_);
  // A repeated state does nothing, and neither does any report that arrives after destruction has
  // taken the proxy.
  if (!self->proxy_ || state == self->lastState_) return true;
  switch (state) {
    case braidnetsdk::LOGGED_OUT:
    case braidnetsdk::LOGGED_IN:
      // Only a change from CONNECTED gives the disconnect notice, and only a change from LOGGED_IN
      // gives the connect notice.
      if (self->lastState_ == braidnetsdk::CONNECTED) {
        self->proxy_->Clear(kDisconnected);
        self->proxy_->Clear(kConnected);
        if (self->connectAlerts_) self->Repost(kDisconnected, self->connectDelayMs_);
      }
      self->lastState_ = state;
      break;
    case braidnetsdk::CONNECTED:
      if (self->lastState_ == braidnetsdk::LOGGED_IN) {
        self->proxy_->Clear(kDisconnected);
        self->proxy_->Clear(kConnected);
        if (self->connectAlerts_) self->Repost(kConnected, self->connectDelayMs_);
      }
      self->lastState_ = state;
      break;
    // Other states cancel a pending connect or disconnect notice but leave lastState_ as it was.
    // So CONNECTED, then some other state, then LOGGED_IN still gives the disconnect notice.
    default:
      self->proxy_->Clear(kDisconnected);
      self->proxy_->Clear(kConnected);
      break;
  }
  return true;
}

bool BraidnetNotifications::OnStreamingStats(void* userData,
                                             braidnetsdk::StreamingStatsResult result) {
  if (result.isError) return true;
  BraidnetNotifications* self = selfOf(userData);
  int32_t count = 0;
  // The names are joined before the lock is taken, since they depend only on the report.
  const std::string names = joinStreamNames(result, &count);
  std::lock_guard<std::recursive_mutex> lock(self->mutex_);
  if (!self->proxy_) return true;  // being destroyed
  // Example: a report of 2 active streams, then one with 0, posts kStreamsEnded with the names
  // saved from the earlier report, because the new list is empty.
  if (count == 0 && self->activeStreamCount_ > 0) {
    self->proxy_->Clear(kStreamsStarted);
    self->proxy_->Clear(kStreamsEnded);
    if (self->streamsaveAlerts_) {
      self->Repost(kStreamsEnded, self->streamDelayMs_, &self->activeStreamNames_);
    }
    // The hints are reset only when streaming ends, so each hint shows at most once per streaming
    // period; the open hint notice is closed as well.
    self->cpuHintShown_ = self->memoryHintShown_ = self->lossHintShown_ =
        self->latencyHintShown_ = false;
    NotificationManager::GetInstance()->Close(kHealthId);
  } else if (count > 0) {
    // Only a change from 0 streams to some posts kStreamsStarted; going from 1 to 2 streams posts
    // nothing, though the saved names are updated.
    if (self->activeStreamCount_ == 0) {
      self->proxy_->Clear(kStreamsStarted);
      self->proxy_->Clear(kStreamsEnded);
      if (self->streamsaveAlerts_) self->Repost(kStreamsStarted, self->streamDelayMs_, &names);
    }
    const struct {
      bool raised;
      bool* shown;
      uint32_t id;
    } hints[] = {
        {result.badCpu, &self->cpuHintShown_, kCpuHint},
        {result.badMemory, &self->memoryHintShown_, kMemoryHint},
        {result.badLoss, &self->lossHintShown_, kLossHint},
        {result.badLatency, &self->latencyHintShown_, kLatencyHint},
    };
    for (const auto& hint : hints) {
      // The shown flag is set even when streamsave alerts are off, so turning them on later does
      // not bring back a hint already raised in this period.
      if (!hint.raised || *hint.shown) continue;
      *hint.shown = true;
      self->proxy_->Clear(hint.id);
      if (self->streamsaveAlerts_) self->Repost(hint.id, 0);
    }
  }
  // Kept for the next report's comparisons and for the names in the end notice.
  self->activeStreamCount_ = count;
  self->activeStreamNames_ = names;
  return true;
}

bool BraidnetNotifications::OnNetworks(void* userData, braidnetsdk::NetworksResult result) {
  if (result.isError) return true;
  BraidnetNotifications* self = selfOf(userData);
  std::lock_guard<std::recursive_mutex> lock(self->mutex_);
  if (!self->proxy_) return true;  // being destroyed
  bool raised = false;
  // With the switch off, raised stays false, so an error notice already shown is closed.
  if (self->starlinkAlerts_) {
    const int32_t count =
        std::max(0, std::min(result.count, braidnetsdk::NetworksResult::kMaxAdapters));
    // The adapter count is clamped to 0..kMaxAdapters, and the loop stops at the first adapter
    // that raises an alert.
    for (int32_t i = 0; i < count && !raised; ++i) raised = starlinkAlertRaised(result.adapters[i]);
  }
  // Only a change posts anything: the show message when the error goes from hidden to shown, the
  // close message the other way, each at once.
  if (raised != self->starlinkErrorShown_) {
    self->starlinkErrorShown_ = raised;
    self->Repost(raised ? kShowStarlinkError : kCloseStarlinkError, 0);
  }
  return true;
}

void BraidnetNotifications::OnMessage(rtc::Message* msg) {
  // Owning pdata here frees it on every path, including the init message.
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  if (msg->message_id == kInitMessage) {
    Init();
    return;
  }
  std::string names;
  // Only stream notices carry a StringMessageData; any other message leaves the names empty.
  if (auto* text = dynamic_cast<braidnet::StringMessageData*>(data.get())) names = text->GetData();
  ShowNotice(msg->message_id, names);
}

void BraidnetNotifications::ShowNotice(uint32_t id, const std::string& streamNames) {
  // The close message has no row in kNotices, so it is handled here.
  if (id == kCloseStarlinkError) {
    NotificationManager::GetInstance()->Close(kStarlinkId);
    return;
  }
  // An id with no row shows nothing.
  for (const NoticeSpec& spec : kNotices) {
    if (spec.message != id) continue;
    auto notification = std::make_shared<Notification>(spec.id);
    notification->title = translateKey(spec.titleKey);
    if (id == kStreamsStarted || id == kStreamsEnded) {
      std::string name = streamNames;
      // An empty names text gets the translated default stream name instead.
      if (name.empty()) {
        name = Translate(id == kStreamsStarted
                             ? "{{DESKTOPUI.NOTIFICATIONS.STREAMSTART.DEFAULTSTREAMNAME}}"
                             : "{{DESKTOPUI.NOTIFICATIONS.STREAMEND.DEFAULTSTREAMNAME}}");
      }
      Json::Value params(Json::objectValue);
      params[kStreamNameParam] = name;
      // The names come from the service: plain text in the body.
      notification->caption = translateKey(spec.captionKey, params);
      notification->captionIsPlainText = true;
    } else {
      notification->caption = translateKey(spec.captionKey);
    }
    notification->replaceCurrent = true;
    notification->silent = spec.silent;
    NotificationManager::GetInstance()->Show(notification);
    return;
  }
}
