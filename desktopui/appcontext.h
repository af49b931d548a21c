#ifndef DESKTOPUI_APPCONTEXT_H_
#define DESKTOPUI_APPCONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rtc {
class Thread;
}
namespace braidnetsdk {
class SdkClient;
}
class WebsocketServer;
class IWebWindow;
class BraidnetMessageHandler;
class ITrayIcon;
class ISingletonApp;
class TrayMenuItem;
class StartupConnectionManager;
class StateManager;
class BraidnetNotifications;
class MessagingManager;
class SharingManager;

// The desktop application's long-lived components. It lives in
// desktopUiMain for the whole run; callbacks hold references into it. The
// component slots are made at the first activation and released at shutdown
// under appMutex; components are destroyed with their last reference.
struct AppContext {
  std::recursive_mutex appMutex;
  std::shared_ptr<WebsocketServer> webServer;
  std::shared_ptr<IWebWindow> mainWindow;
  std::shared_ptr<braidnetsdk::SdkClient> sdkClient;
  std::shared_ptr<BraidnetMessageHandler> messageHandler;
  std::shared_ptr<rtc::Thread> workerThread;
  std::shared_ptr<ITrayIcon> tray;
  std::shared_ptr<ISingletonApp> app;

  std::recursive_mutex stateMutex;  // guards the next two
  int32_t currentState = 8;         // a braidnetsdk::State number; 8 is "UNKNOWN"
  bool disconnectOnExit = false;

  std::shared_ptr<TrayMenuItem> connectItem;
  std::shared_ptr<TrayMenuItem> disconnectItem;

  std::shared_ptr<StartupConnectionManager> startupConnectionManager;
  std::shared_ptr<StateManager> stateManager;
  std::shared_ptr<BraidnetNotifications> notifications;
  std::shared_ptr<MessagingManager> messagingManager;
  std::shared_ptr<SharingManager> sharingManager;
};

// Empties the component slots in the shutdown order, under appMutex;
// |onStep|, if set, is told each step before it is taken.
void releaseComponents(AppContext& ctx,
                       const std::function<void(const char* step)>& onStep = nullptr);

#endif  // DESKTOPUI_APPCONTEXT_H_
