#include "desktopui/activation.h"

#include <glib.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>

#include "app/api/ws_server.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/braidnetmessagehandler.h"
#include "desktopui/braidnetnotifications.h"
#include "desktopui/directories.h"
#include "desktopui/messagingmanager.h"
#include "desktopui/sharingmanager.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/startupconnectionmanager.h"
#include "desktopui/statemanager.h"
#include "desktopui/tray/itrayicon.h"
#include "desktopui/traymenu.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/logging.h"
#include "sdk/sdkclient.h"

namespace {

// The local web server that serves the page to the main window.
const char kWebServerHost[] = "127.0.0.1";
constexpr int kWebServerPort = 9550;
constexpr int kServicePort = 9330;

// The main window: its size is also its minimum size.
constexpr int kMainWindowWidth = 450;
constexpr int kMainWindowHeight = 675;
const char kMainWindowBackground[] = "#efeff4";

// A main window closed by its page ("close", or window.close() in the
// script) is torn down for good; the user's close only hides it. Its slot is
// emptied so that the next activation makes a new one: on the next turn of
// the main loop, as the window is still inside its own Close now, and ahead
// of any command line waiting there. The slot keeps the closed window alive
// until then, so no other window can have its address.
void forgetClosedMainWindow(AppContext& ctx, IWebWindow* closed) {
  struct Closed {
    AppContext* ctx;
    IWebWindow* window;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Closed> closed(static_cast<Closed*>(data));
        std::lock_guard<std::recursive_mutex> lock(closed->ctx->appMutex);
        if (closed->ctx->mainWindow.get() == closed->window) {
          RTC_LOG(LS_INFO) << "the main window was closed";
          closed->ctx->mainWindow.reset();
        }
        return G_SOURCE_REMOVE;
      },
      new Closed{&ctx, closed}, nullptr);
}

// Runs |task| on the GTK main loop (the default main context) as long as
// |owner| is alive then. Owners are released on that thread, so a task that
// finds its owner also finds everything the owner's creator outlives.
void runOnMainLoop(std::weak_ptr<void> owner, std::function<void()> task) {
  struct Posted {
    std::weak_ptr<void> owner;
    std::function<void()> task;
  };
  // Always queued, never run here: invoking the context could run the task
  // on this thread while no one iterates it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Posted* posted = static_cast<Posted*>(data);
        if (std::shared_ptr<void> alive = posted->owner.lock()) posted->task();
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(owner), std::move(task)},
      [](gpointer data) { delete static_cast<Posted*>(data); });
}

// What the main window shows in place of the page when our server could not
// get its port; the log says the same.
std::string portTakenMessage() {
  const std::string port = std::to_string(kWebServerPort);
  return "Braidnet could not start its page: port " + port +
         " on this computer is taken, by another user's copy of Braidnet or by another "
         "program. Restart Braidnet once the port is free.";
}

// Brings the main window in line with our page server: it loads the page
// once the server listens, and says why there is none when it gave up. On
// the GTK main thread.
void followPageServer(IWebWindow& window, WebsocketServer::ListenState state) {
  if (state == WebsocketServer::ListenState::kListening) {
    window.PageServerListening();
  } else if (state == WebsocketServer::ListenState::kGaveUp) {
    RTC_LOG(LS_ERROR) << portTakenMessage();
    window.ShowLocalMessage(portTakenMessage());
  }
}

// The main window loads the page only from our own server (see
// IWebWindow::SetPageServer) and hears from the server's thread when it
// listens or gives up after now. Returns the server's state now.
WebsocketServer::ListenState tieWindowToPageServer(const std::shared_ptr<IWebWindow>& window,
                                                   const std::shared_ptr<WebsocketServer>& server) {
  std::weak_ptr<WebsocketServer> weakServer = server;
  window->SetPageServer([weakServer] {
    std::shared_ptr<WebsocketServer> alive = weakServer.lock();
    return alive && alive->GetListenState() == WebsocketServer::ListenState::kListening;
  });
  std::weak_ptr<IWebWindow> weakWindow = window;
  return server->SetListenReport([weakWindow](WebsocketServer::ListenState state) {
    runOnMainLoop(weakWindow, [weakWindow, state] {
      if (std::shared_ptr<IWebWindow> alive = weakWindow.lock()) followPageServer(*alive, state);
    });
  });
}

}  // namespace

void onAppActivate(AppContext& ctx, int32_t mode) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  if (!ctx.webServer) {
    ctx.webServer = std::make_shared<WebsocketServer>(kWebServerHost, kWebServerPort,
                                                      getUiFilesPath(), "");
    ctx.webServer->SetApiProtection(true);
    ctx.webServer->Start();
  }

  if (ctx.mainWindow) {
    RTC_LOG(LS_INFO) << "showing previous window";
  } else {
    // The other components are made here, each only when its slot is empty,
    // in this order.
    if (!ctx.sdkClient) {
      ctx.sdkClient.reset(braidnetsdk::Create(kServicePort), braidnetsdk::Destroy);
    }
    // The page's product commands; createMainWindow hands it the window.
    if (!ctx.messageHandler) {
      ctx.messageHandler =
          std::make_shared<BraidnetMessageHandler>(ctx.sdkClient, ctx.workerThread);
    }
    // The tray with its menu, then the managers that follow the service:
    // the state manager finds the tray.
    if (ctx.tray) {
      ctx.tray->Show();
    } else {
      makeTrayWithMenu(ctx, [&ctx] { onTrayShow(ctx); });
    }
    if (!ctx.startupConnectionManager) makeStartupConnectionManager(ctx);
    if (!ctx.stateManager) makeStateManager(ctx);
    if (!ctx.notifications) {
      ctx.notifications =
          std::make_shared<BraidnetNotifications>(ctx.sdkClient, ctx.workerThread);
    }
    // Then:
    if (!ctx.messagingManager) {
      ctx.messagingManager = std::make_shared<MessagingManager>(ctx.sdkClient, ctx.workerThread);
      ctx.messagingManager->SetShowInWindowCallback(makeShowInWindowCallback(ctx));
    }
    if (!ctx.sharingManager) {
      ctx.sharingManager = std::make_shared<SharingManager>(ctx.sdkClient);
      ctx.sharingManager->SetShowInWindowCallback(makeShowInWindowCallback(ctx));
    }
    // The main window comes last, unless one of them has made it.
    if (!ctx.mainWindow) createMainWindow(ctx);
  }

  ctx.mainWindow->Show(mode);
}

void makeStartupConnectionManager(AppContext& ctx) {
  auto manager = std::make_shared<StartupConnectionManager>(ctx.sdkClient);
  manager->SetChangeCallback([&ctx](bool flag) { onDisconnectOnExitChanged(ctx, flag); });
  ctx.startupConnectionManager = manager;
}

void makeStateManager(AppContext& ctx) {
  auto manager = std::make_shared<StateManager>(ctx.sdkClient, ctx.tray);
  manager->SetStateCallback([&ctx](int32_t state, braidnetsdk::ServerInfo server) {
    updateTrayForState(ctx, state, server);
  });
  manager->RequestCurrentState();
  // The theme comes on the service's thread; the main window belongs to the
  // GTK main thread, so the theme goes there.
  std::weak_ptr<StateManager> owner = manager;
  manager->SetThemeCallback([&ctx, owner](int theme) {
    runOnMainLoop(owner, [&ctx, theme] { onThemeChanged(ctx, theme); });
  });
  ctx.stateManager = manager;
}

void onTrayShow(AppContext& ctx) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  if (!ctx.mainWindow) createMainWindow(ctx);
  ctx.mainWindow->Show(WINDOW_SHOW_BY_SETTINGS);
}

void createMainWindow(AppContext& ctx) {
  std::shared_ptr<IWebWindow> window = createWebWindow(kMainWindowWidth, kMainWindowHeight);
  window->SetMinimumSize(kMainWindowWidth, kMainWindowHeight);
  // Without a server of our own nothing of ours answers on its port: the
  // window waits for one for good.
  std::shared_ptr<WebsocketServer> server;
  {
    std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
    server = ctx.webServer;
  }
  auto serverState = WebsocketServer::ListenState::kStarting;
  if (server) {
    serverState = tieWindowToPageServer(window, server);
  } else {
    window->SetPageServer([] { return false; });
  }
  // The page starts loading here, or once the server listens; its commands
  // arrive through the GTK main loop, so none is handled before the window
  // is stored below.
  window->LoadUrl(getUiIndexPath());
  window->SetHideOnClose();
  window->SetBackgroundColor(kMainWindowBackground);
  auto callbacks = std::make_shared<WindowCallbacks>();
  callbacks->onShow = onMainWindowShown;
  callbacks->onClose = [&ctx](IWebWindow* closed) { forgetClosedMainWindow(ctx, closed); };
  window->SetCallbacks(callbacks);
  // A server that gave up before the window heard from it.
  if (serverState == WebsocketServer::ListenState::kGaveUp) followPageServer(*window, serverState);

  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  ctx.mainWindow = window;
  // The product handler takes over the page's commands from the basic one.
  if (ctx.messageHandler) {
    ctx.messageHandler->window = window;
    window->SetMessageHandler(ctx.messageHandler);
  }
}

void showInWindow(AppContext& ctx, const std::string& message, bool show) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  if (!ctx.mainWindow) {
    if (!show) return;
    createMainWindow(ctx);
  }
  if (show) ctx.mainWindow->Show(WINDOW_SHOW_BY_SETTINGS);
  ctx.mainWindow->PostMessage(message);
}

ShowInWindowCallback makeShowInWindowCallback(AppContext& ctx) {
  return [&ctx](const std::string& message, bool show) { showInWindow(ctx, message, show); };
}

void onAppOpen(AppContext& ctx, const std::string& link) {
  // Only the GTK main thread changes mainWindow: no lock needed to read it.
  std::shared_ptr<IWebWindow> window = ctx.mainWindow;
  if (!window) return;
  RTC_LOG(LS_INFO) << "handling deep link: " << link;
  Json::Value data(Json::objectValue);
  data["url"] = link;
  data["isNative"] = true;
  window->PostMessage(makeMessage("handleDeepLink", data));
}

void onMainWindowShown(IWebWindow* window) {
  if (!window) return;
  Json::Value news(Json::objectValue);
  news["events"] = getMessagingData();
  window->PostMessage(makeMessage("setNewsEvents", news));
  Json::Value service(Json::objectValue);
  service["didStopService"] = getDidStopService();
  window->PostMessage(makeMessage("setDidStopService", service));
}

void onNotificationActivated(AppContext& ctx) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  if (ctx.app) ctx.app->Activate(WINDOW_SHOW_BY_SETTINGS);
}

void onThemeChanged(AppContext& ctx, int theme) {
  if (ctx.mainWindow) ctx.mainWindow->SetTheme(theme);
}
