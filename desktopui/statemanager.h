#ifndef DESKTOPUI_STATEMANAGER_H_
#define DESKTOPUI_STATEMANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/sdkresult.h"
#include "sdk/serverinfo.h"

class ITrayIcon;
namespace braidnetsdk {
class SdkClient;
struct StateResult;
struct ServerResult;
struct PrivacySettingsResult;
struct JsonTextResult;
struct ServiceConnectionResult;
}  // namespace braidnetsdk

// Follows the service for the shell: its state, the kill switch, the
// connected server and the vendor settings. It chooses the tray icon, hands
// every state and server change to the state callback and the page theme to
// the theme callback, and sends the tray menu's connect and disconnect.
//
// What the service reported holds only while it is there: from the moment
// the connection to it drops, and at start until its first report, the
// state is UNKNOWN (the inactive icon, no server). When the connection
// opens again the manager asks for the state, the server and the kill
// switch once more.
//
// The result callbacks run on the service client's connection thread; the
// rest runs on the GTK main thread. The mutex is held while the state
// callback and the tray's SetIcon run (lock order: this mutex, then the
// shell's state mutex or the tray's lock). The destructor unsubscribes
// without holding it, so a callback waiting for it can finish.
class StateManager {
 public:
  using StateCallback = std::function<void(int32_t state, braidnetsdk::ServerInfo server)>;
  using ThemeCallback = std::function<void(int theme)>;

  StateManager(std::shared_ptr<braidnetsdk::SdkClient> client, std::shared_ptr<ITrayIcon> tray);
  ~StateManager();
  StateManager(const StateManager&) = delete;
  StateManager& operator=(const StateManager&) = delete;

  void SetStateCallback(StateCallback callback);
  void SetThemeCallback(ThemeCallback callback);

  // Asks the service to connect ("auto") or to disconnect; returns at once.
  void Connect();
  void Disconnect();
  // Asks the service to report its state once more.
  void RequestCurrentState();
  // Sets the tray icon from the state and the kill switch. Caller holds the
  // mutex.
  void UpdateTrayIcon();

  static bool OnCurrentState(void* userData, braidnetsdk::StateResult result);
  static bool OnPrivacySettings(void* userData, braidnetsdk::PrivacySettingsResult result);
  static bool OnConnectedServer(void* userData, braidnetsdk::ServerResult result);
  static bool OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result);
  static bool OnConnectResult(void* userData, braidnetsdk::ServerResult result);
  static bool OnDisconnectResult(void* userData, braidnetsdk::StateResult result);
  static bool OnServiceConnection(void* userData, braidnetsdk::ServiceConnectionResult result);

 private:
  // Calls the state callback, when set, with the state and the server.
  // Caller holds the mutex.
  void ReportStateLocked();

  std::shared_ptr<braidnetsdk::SdkClient> client;
  std::weak_ptr<ITrayIcon> tray;
  StateCallback stateCallback;
  ThemeCallback themeCallback;
  braidnetsdk::ServerInfo server;
  std::recursive_mutex mutex;  // guards every field from stateCallback on
  int32_t state = braidnetsdk::UNKNOWN;
  bool killswitch = false;
  bool serviceLost = false;  // the connection dropped and has not opened since
  braidnetsdk::SdkResult stateSubscription{};
  braidnetsdk::SdkResult privacySubscription{};
  braidnetsdk::SdkResult serverSubscription{};
  braidnetsdk::SdkResult vendorSettingsSubscription{};
  braidnetsdk::SdkResult connectionSubscription{};
};

// The tray icon for a service state and the kill switch; empty for a state
// above 8, which leaves the icon as it is.
std::string trayIconForState(int32_t state, bool killswitch);

#endif  // DESKTOPUI_STATEMANAGER_H_
