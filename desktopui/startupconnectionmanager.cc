#include "desktopui/startupconnectionmanager.h"

#include <json/json.h>

#include <atomic>
#include <utility>

#include "base/safejson.h"
#include "desktopui/subscriptions.h"
#include "rtc_base/logging.h"
#include "sdk/connectioncalls.h"
#include "sdk/generalcalls.h"
#include "sdk/settingscalls.h"

namespace {

const char kConnectionSettingsReport[] = "report_connection_settings";
const char kDisconnectOnExitKey[] = "disconnect_on_exit";
const char kExitReason[] = "desktop_exit";

// Set by the first successful connection-settings report of the process:
// the start-up connect is tried at most once, whatever later reports say.
std::atomic<bool> startupConnectAttempted{false};

StartupConnectionManager* managerOf(void* userData) {
  return static_cast<StartupConnectionManager*>(userData);
}

}  // namespace

StartupConnectionManager::StartupConnectionManager(std::shared_ptr<braidnetsdk::SdkClient> client)
    : client(std::move(client)) {
  Subscribe();
}

void StartupConnectionManager::Subscribe() {
  // Not under the lock: a typed call copies its first record out under a
  // lock that the client holds while it runs the callback, and the callback
  // takes this manager's lock. Callbacks may come before the records below
  // are stored; they do not use them.
  const braidnetsdk::SdkResult eventRecord = braidnetsdk::SubscribeEventJson(
      client.get(), kConnectionSettingsReport, OnConnectionSettingsEvent, this);
  const braidnetsdk::SdkResult settingsRecord =
      braidnetsdk::RequestConnectionSettings(client.get(), OnConnectionSettings, this);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  settingsEventSubscription = eventRecord;
  settingsSubscription = settingsRecord;
}

StartupConnectionManager::~StartupConnectionManager() {
  SubscriptionList subscriptions;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    subscriptions = {settingsEventSubscription, settingsSubscription};
  }
  // Neither the unsubscribing nor the disconnect may wait under the lock: a
  // callback waiting for it would never let them finish.
  unsubscribeAll(client.get(), subscriptions);
  bool disconnect;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    disconnect = disconnectOnExit;
  }
  if (!disconnect) return;
  RTC_LOG(LS_INFO) << "disconnecting on exit";
  const braidnetsdk::StateResult result =
      braidnetsdk::DisconnectAtExit(client.get(), kExitReason, nullptr, nullptr);
  if (result.isError) {
    RTC_LOG(LS_ERROR) << "failed to disconnect on exit : " << result.code << " : "
                      << result.message;
  }
}

void StartupConnectionManager::SetChangeCallback(ChangeCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  changeCallback = std::move(callback);
}

void StartupConnectionManager::ResetStartupConnectAttemptForTesting() {
  startupConnectAttempted = false;
}

bool StartupConnectionManager::OnConnectionSettings(void* userData,
                                                    braidnetsdk::ConnectionSettingsResult result) {
  if (result.isError) return true;
  StartupConnectionManager* self = managerOf(userData);
  std::lock_guard<std::recursive_mutex> lock(self->mutex);
  self->startupConnect = result.startup_connect;
  if (startupConnectAttempted.exchange(true)) return true;
  if (self->startupConnect) {
    RTC_LOG(LS_INFO) << "connecting at startup";
    // No user data: the answer may come after the manager has gone.
    braidnetsdk::Connect(self->client.get(), braidnetsdk::kConnectAuto, OnStartupConnectResult,
                         nullptr);
  }
  return true;
}

bool StartupConnectionManager::OnStartupConnectResult(void*, braidnetsdk::ServerResult result) {
  if (result.isError) {
    RTC_LOG(LS_ERROR) << "failed to auto connect at startup : " << result.code << " : "
                      << result.message;
  }
  return false;
}

bool StartupConnectionManager::OnConnectionSettingsEvent(braidnetsdk::EventJsonResult* result,
                                                         void* userData) {
  if (!result || result->isError) return true;
  Json::Value message;
  if (!braidnet::json::parse(result->json, &message) || !message.isArray()) {
    RTC_LOG(LS_ERROR) << "could not parse connection settings";
    return true;
  }
  // A payload that is not an object has no members.
  const Json::Value& flag =
      braidnet::json::member(braidnet::json::element(message, 1), kDisconnectOnExitKey);
  if (!flag.isBool()) return true;
  StartupConnectionManager* self = managerOf(userData);
  std::lock_guard<std::recursive_mutex> lock(self->mutex);
  const bool disconnectOnExit = braidnet::json::asBool(flag);
  if (disconnectOnExit == self->disconnectOnExit) return true;
  self->disconnectOnExit = disconnectOnExit;
  if (self->changeCallback) self->changeCallback(disconnectOnExit);
  return true;
}
