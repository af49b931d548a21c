/*
 * Mirrors the service's state, connected server and kill-switch setting into the tray icon and a
 * state callback, and applies and forwards the vendor theme setting. The constructor opens
 * subscriptions whose static callbacks take the manager as user data and update its fields under
 * the recursive mutex. The destructor copies the records out and unsubscribes without holding that
 * mutex. A dropped service connection turns the state to UNKNOWN, and the next connection requests
 * state, server and privacy settings again, so the subscriptions receive fresh reports. Connect
 * and Disconnect are one-shot calls whose results are only logged.
 */
#include "desktopui/statemanager.h"

#include <json/json.h>

#include <utility>

#include "base/safejson.h"
#include "desktopui/directories.h"
#include "desktopui/subscriptions.h"
#include "desktopui/tray/itrayicon.h"
#include "desktopui/uisettings.h"
#include "rtc_base/logging.h"
#include "sdk/connectioncalls.h"
#include "sdk/settingscalls.h"
#include "sdk/statecalls.h"

namespace {

const char kThemeKey[] = "theme";
const char kDisconnectReason[] = "desktop_disconnect";

StateManager* managerOf(void* userData) { return static_cast<StateManager*>(userData); }

// Ends the one-shot state request after its first reply; the report reaches
// the persistent subscription as well.
bool ignoreState(void*, braidnetsdk::StateResult) { return false; }
bool ignoreServer(void*, braidnetsdk::ServerResult) { return false; }
bool ignorePrivacySettings(void*, braidnetsdk::PrivacySettingsResult) { return false; }

}  // namespace

// Every state before a connection gets the kill-switch icon when the kill switch is on, else the
// inactive one. DISCONNECTING still shows the active icon, and OVERLIMIT always gets the
// kill-switch icon. Any other value gives an empty name, which UpdateTrayIcon skips.
std::string trayIconForState(int32_t state, bool killswitch) {
  switch (state) {
    case braidnetsdk::LOGGED_OUT:
    case braidnetsdk::LOGGING_IN:
    case braidnetsdk::LOGGED_IN:
    case braidnetsdk::AUTO_CONNECTING:
    case braidnetsdk::CONNECTING:
    case braidnetsdk::UNKNOWN:
      return killswitch ? getKillswitchIcon() : getInactiveIcon();
    case braidnetsdk::DISCONNECTING:
    case braidnetsdk::CONNECTED:
      return getActiveIcon();
    case braidnetsdk::OVERLIMIT:
      return getKillswitchIcon();
    default:
      return std::string();
  }
}

StateManager::StateManager(std::shared_ptr<braidnetsdk::SdkClient> client,
                           std::shared_ptr<ITrayIcon> tray)
    : client(std::move(client)), tray(tray) {
  // Callbacks may come before the records below are stored; they do not
  // use them.
  braidnetsdk::SdkClient* sdk = this->client.get();
  const braidnetsdk::SdkResult connectionRecord =
      braidnetsdk::SubscribeServiceConnection(sdk, OnServiceConnection, this);
  const braidnetsdk::SdkResult stateRecord =
      braidnetsdk::RequestCurrentState(sdk, OnCurrentState, this);
  const braidnetsdk::SdkResult privacyRecord =
      braidnetsdk::RequestPrivacySettings(sdk, OnPrivacySettings, this);
  const braidnetsdk::SdkResult serverRecord =
      braidnetsdk::RequestConnectedServer(sdk, OnConnectedServer, this);
  const braidnetsdk::SdkResult vendorRecord =
      braidnetsdk::RequestVendorLocalSettings(sdk, OnVendorLocalSettings, this);
  // The records are stored only after every call has returned, and the destructor copies them out
  // under this same lock.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  stateSubscription = stateRecord;
  privacySubscription = privacyRecord;
  serverSubscription = serverRecord;
  vendorSettingsSubscription = vendorRecord;
  connectionSubscription = connectionRecord;
}

StateManager::~StateManager() {
  SubscriptionList subscriptions;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    subscriptions = {connectionSubscription, stateSubscription, privacySubscription,
                     vendorSettingsSubscription, serverSubscription};
  }
  // Without the lock: a callback that is running may be waiting for it, and
  // Unsubscribe waits for that callback.
  unsubscribeAll(client.get(), subscriptions);
}

void StateManager::SetStateCallback(StateCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  stateCallback = std::move(callback);
}

void StateManager::SetThemeCallback(ThemeCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  themeCallback = std::move(callback);
}

void StateManager::Connect() {
  RTC_LOG(LS_INFO) << "connecting...";
  // The result callbacks of these one-shot calls get no user data: they may
  // come after the manager has gone.
  braidnetsdk::Connect(client.get(), braidnetsdk::kConnectAuto, OnConnectResult, nullptr);
}

void StateManager::Disconnect() {
  RTC_LOG(LS_INFO) << "disconnecting...";
  braidnetsdk::Disconnect(client.get(), kDisconnectReason, OnDisconnectResult, nullptr);
}

void StateManager::RequestCurrentState() {
  braidnetsdk::RequestCurrentState(client.get(), ignoreState, nullptr);
}

// Callers hold the mutex, since state and killswitch are read here; the tray is held weakly, so
// once it is gone nothing happens.
void StateManager::UpdateTrayIcon() {
  std::shared_ptr<ITrayIcon> icon = tray.lock();
  if (!icon) return;
  const std::string name = trayIconForState(state, killswitch);
  if (!name.empty()) icon->SetIcon(name);
}

// Callers hold the mutex, so the state callback runs under it and sees state and server as one
// consistent pair.
void StateManager::ReportStateLocked() {
  if (stateCallback) stateCallback(state, server);
}

// Returning true keeps the subscription for later reports; an error report changes nothing.
bool StateManager::OnCurrentState(void* userData, braidnetsdk::StateResult result) {
  if (result.isError) return true;
  StateManager* self = managerOf(userData);
  std::lock_guard<std::recursive_mutex> lock(self->mutex);
  self->state = result.state;
  self->UpdateTrayIcon();
  self->ReportStateLocked();
  return true;
}

// The kill switch only picks the icon; the state callback is not told of it.
bool StateManager::OnPrivacySettings(void* userData, braidnetsdk::PrivacySettingsResult result) {
  if (result.isError) return true;
  StateManager* self = managerOf(userData);
  std::lock_guard<std::recursive_mutex> lock(self->mutex);
  self->killswitch = result.killswitch;
  self->UpdateTrayIcon();
  return true;
}

// A new server is reported together with the last known state; the icon does not depend on the
// server.
bool StateManager::OnConnectedServer(void* userData, braidnetsdk::ServerResult result) {
  if (result.isError) return true;
  StateManager* self = managerOf(userData);
  std::lock_guard<std::recursive_mutex> lock(self->mutex);
  self->server = result.server;
  self->ReportStateLocked();
  return true;
}

bool StateManager::OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result) {
  if (result.isError || !result.json) return true;
  Json::Value settings;
  if (!braidnet::json::parse(result.json, &settings) || !settings.isObject() ||
      !braidnet::json::hasMember(settings, kThemeKey)) {
    return true;
  }
  // A theme that is not a number reads as 0.
  const int theme = braidnet::json::getInt(settings, kThemeKey);
  // The theme is applied before any callback runs; the callback is copied out under the lock and
  // run after the lock is released.
  setTheme(theme);
  StateManager* self = managerOf(userData);
  ThemeCallback callback;
  {
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    callback = self->themeCallback;
  }
  if (callback) callback(theme);
  return true;
}

// Example sequence of connect, drop, connect: while serviceLost is false, a connected report
// returns at once. The drop sets it, resets the state to UNKNOWN and the kill switch to off,
// updates the icon and reports. The next connected report clears the flag and requests state,
// server and privacy settings again.
bool StateManager::OnServiceConnection(void* userData, braidnetsdk::ServiceConnectionResult result) {
  if (result.isError) return true;
  StateManager* self = managerOf(userData);
  if (result.connected) {
    // The first connection carries the requests made at construction. After
    // a drop the service is back (or new): what it reports now is what
    // holds. The answers reach the persistent subscriptions.
    {
      std::lock_guard<std::recursive_mutex> lock(self->mutex);
      if (!self->serviceLost) return true;
      self->serviceLost = false;
    }
    // These requests go out after the lock has been released.
    braidnetsdk::SdkClient* sdk = self->client.get();
    braidnetsdk::RequestCurrentState(sdk, ignoreState, nullptr);
    braidnetsdk::RequestConnectedServer(sdk, ignoreServer, nullptr);
    braidnetsdk::RequestPrivacySettings(sdk, ignorePrivacySettings, nullptr);
    return true;
  }
  RTC_LOG(LS_INFO) << "the service connection dropped; the state is unknown until it reports again";
  std::lock_guard<std::recursive_mutex> lock(self->mutex);
  self->serviceLost = true;
  self->state = braidnetsdk::UNKNOWN;
  self->killswitch = false;
  self->UpdateTrayIcon();
  self->ReportStateLocked();
  return true;
}

// Returning false ends the one-shot call after its single result; only an error is logged.
bool StateManager::OnConnectResult(void*, braidnetsdk::ServerResult result) {
  if (result.isError) {
    RTC_LOG(LS_ERROR) << "failed to connect : " << result.code << " : " << result.message;
  }
  return false;
}

bool StateManager::OnDisconnectResult(void*, braidnetsdk::StateResult result) {
  if (result.isError) {
    RTC_LOG(LS_ERROR) << "failed to disconnect : " << result.code << " : " << result.message;
  }
  return false;
}
