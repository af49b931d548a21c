#ifndef DESKTOPUI_STARTUPCONNECTIONMANAGER_H_
#define DESKTOPUI_STARTUPCONNECTIONMANAGER_H_

#include <functional>
#include <memory>
#include <mutex>

#include "sdk/sdkresult.h"

namespace braidnetsdk {
class SdkClient;
struct EventJsonResult;
struct ServerResult;
struct ConnectionSettingsResult;
}  // namespace braidnetsdk

// Follows the service's connection settings: asks the service to connect
// once per process when its "startup_connect" is on, keeps its
// "disconnect_on_exit" current for the tray, and when destroyed asks the
// service to disconnect (waiting for it) if that setting is on.
//
// The result callbacks run on the service client's connection thread; the
// constructor and the destructor on the GTK main thread. The mutex is held
// while the change callback runs (lock order: this mutex, then the shell's
// state mutex or the tray's lock). The destructor unsubscribes and
// disconnects without holding it.
class StartupConnectionManager {
 public:
  using ChangeCallback = std::function<void(bool disconnectOnExit)>;

  explicit StartupConnectionManager(std::shared_ptr<braidnetsdk::SdkClient> client);
  ~StartupConnectionManager();
  StartupConnectionManager(const StartupConnectionManager&) = delete;
  StartupConnectionManager& operator=(const StartupConnectionManager&) = delete;

  void SetChangeCallback(ChangeCallback callback);

  static bool OnConnectionSettingsEvent(braidnetsdk::EventJsonResult* result, void* userData);
  static bool OnConnectionSettings(void* userData, braidnetsdk::ConnectionSettingsResult result);
  static bool OnStartupConnectResult(void* userData, braidnetsdk::ServerResult result);

  // Lets a test process try the start-up connect again.
  static void ResetStartupConnectAttemptForTesting();

 private:
  void Subscribe();

  std::recursive_mutex mutex;  // guards every field below except client
  bool startupConnect = false;
  bool disconnectOnExit = false;
  std::shared_ptr<braidnetsdk::SdkClient> client;
  ChangeCallback changeCallback;
  braidnetsdk::SdkResult settingsEventSubscription{};
  braidnetsdk::SdkResult settingsSubscription{};
};

#endif  // DESKTOPUI_STARTUPCONNECTIONMANAGER_H_
