/*
 * Builds the tray's menu and runs its actions, and follows the service's reports by enabling
 * Connect or Disconnect, retitling the tray and relabelling Exit. makeConnectionItems must run
 * before makeTrayWithMenu, which adds the items it stored in AppContext. The state callbacks only
 * store flags and fields, under stateMutex, then call MenuChanged so the tray publishes them
 * again. The exit and log actions take appMutex, which is recursive, so onTrayExitStopService can
 * call onTrayExit while holding it.
 */
#include "desktopui/traymenu.h"

#include <glib.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <utility>

#include "desktopui/braidnetmessagehandler.h"
#include "desktopui/command.h"
#include "desktopui/directories.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/startupconnectionmanager.h"
#include "desktopui/statemanager.h"
#include "desktopui/tray/itrayicon.h"
#include "desktopui/traymenuitem.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/logging.h"
#include "sdk/locationnames.h"
#include "sdk/sdkresult.h"
#include "sdk/translation.h"

const char kServiceStopCommand[] = "/usr/sbin/service braidnet stop";

namespace {

// Menu groups: the window, the connection, leaving.
constexpr int kWindowGroup = 0;
constexpr int kConnectionGroup = 1;
constexpr int kExitGroup = 2;

const char kTitlePrefix[] = "Braidnet ";
// Puts the server's name on its own line below the state when connected.
const char kTitleServerSeparator[] = "\r\n";

// The label is translated once, here; only a labelProvider makes it change later.
std::shared_ptr<TrayMenuItem> makeItem(const char* labelKey, std::function<void()> action,
                                       int group, bool enabled, const char* icon) {
  return std::make_shared<TrayMenuItem>(Translate(labelKey), std::move(action), group, enabled,
                                        icon);
}

// Either item may be null. Only the flags change; calling MenuChanged is left to the caller.
void setConnectionItems(AppContext& ctx, bool connect, bool disconnect) {
  if (ctx.connectItem) ctx.connectItem->SetEnabled(connect);
  if (ctx.disconnectItem) ctx.disconnectItem->SetEnabled(disconnect);
}

}  // namespace

void makeConnectionItems(AppContext& ctx) {
  // The actions capture ctx by reference, so it must outlive the items. Both start disabled until
  // the first state report.
  ctx.connectItem = makeItem("{{DESKTOPUI.TRAY.CONNECT}}", [&ctx] { onTrayConnect(ctx); },
                             kConnectionGroup, false, "connect.png");
  ctx.disconnectItem = makeItem("{{DESKTOPUI.TRAY.DISCONNECT}}",
                                [&ctx] { onTrayDisconnect(ctx); }, kConnectionGroup, false,
                                "disconnect.png");
}

void makeTrayWithMenu(AppContext& ctx, std::function<void()> showWindow) {
  // Nothing is known of the service before its first report: the icon of
  // UNKNOWN, not the active one.
  std::shared_ptr<ITrayIcon> tray = ITrayIcon::Create(
      Translate("{{BRAIDNET}}"), trayIconForState(braidnetsdk::UNKNOWN, false));
  // Runs before showWindow is moved into the Show item below; in the other order the tray would
  // get a moved-from function.
  tray->SetActivateCallback(showWindow);

  auto show = makeItem("{{DESKTOPUI.TRAY.SHOW}}", std::move(showWindow), kWindowGroup, true,
                       "show.png");
  auto logs = makeItem("{{DESKTOPUI.TRAY.GENLOGS}}", [&ctx] { onTrayGenerateLogs(ctx); },
                       kConnectionGroup, true, "logs.png");
  auto exit = makeItem("{{DESKTOPUI.TRAY.EXIT}}", [&ctx] { onTrayExit(ctx); }, kExitGroup, true,
                       "disconnect_exit.png");
  // Exit's label is asked for at each publication, so it follows currentState and
  // disconnectOnExit.
  exit->labelProvider = [&ctx] { return exitItemLabel(ctx); };
  auto exitStopService = makeItem("{{DESKTOPUI.TRAY.EXITSTOPSERVICE}}",
                                  [&ctx] { onTrayExitStopService(ctx); }, kExitGroup, true,
                                  "exit_stop.png");

  // This is the menu order. A null item is skipped: without makeConnectionItems the menu has four
  // entries.
  for (const std::shared_ptr<TrayMenuItem>& item :
       {show, ctx.connectItem, ctx.disconnectItem, logs, exitStopService, exit}) {
    if (item) tray->AddMenuItem(item);
  }
  // Publishes once, after every item is added.
  tray->MenuChanged();
  ctx.tray = tray;
}

// The state manager is made in the same activation as the menu, and only
// the GTK main thread changes its slot.
void onTrayConnect(AppContext& ctx) {
  if (ctx.stateManager) ctx.stateManager->Connect();
}

void onTrayDisconnect(AppContext& ctx) {
  if (ctx.stateManager) ctx.stateManager->Disconnect();
}

void onTrayGenerateLogs(AppContext& ctx) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  // No e-mail address and no message.
  if (ctx.messageHandler) ctx.messageHandler->GenerateLogs(Json::Value());
}

void onTrayExitStopService(AppContext& ctx) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  RTC_LOG(LS_INFO) << "stopping the service and exiting";
  commandOptions options;
  options.restrictToOnce = true;
  options.runAtShutdown = true;  // queued just before the exit it belongs to
  spawnCommand(kServiceStopCommand, options);
  setDidStopService(true);
  // appMutex is locked again inside onTrayExit, which the recursive mutex allows.
  onTrayExit(ctx);
}

void onTrayExit(AppContext& ctx) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  RTC_LOG(LS_INFO) << "exit from the tray";
  // The window closes, then the tray hides, then the application quits.
  if (ctx.mainWindow) ctx.mainWindow->Close();
  if (ctx.tray) ctx.tray->Hide();
  if (ctx.app) ctx.app->Quit();
}

std::string exitItemLabel(AppContext& ctx) {
  // Reads currentState and disconnectOnExit together, as the two callbacks write them.
  std::lock_guard<std::recursive_mutex> lock(ctx.stateMutex);
  const char* key = "{{DESKTOPUI.TRAY.EXIT}}";
  // For example, CONNECTED with disconnectOnExit true gives DISCONNECTANDEXIT; any state but
  // CONNECTED or OVERLIMIT gives the plain Exit label.
  if (ctx.currentState == braidnetsdk::CONNECTED || ctx.currentState == braidnetsdk::OVERLIMIT) {
    key = ctx.disconnectOnExit ? "{{DESKTOPUI.TRAY.DISCONNECTANDEXIT}}"
                               : "{{DESKTOPUI.TRAY.EXITANDSTAYCONNECTED}}";
  }
  return Translate(key);
}

void updateTrayForState(AppContext& ctx, int32_t state, braidnetsdk::ServerInfo server) {
  {
    std::lock_guard<std::recursive_mutex> lock(ctx.stateMutex);
    // Stored first, so that exitItemLabel, called during MenuChanged, sees the new state. The lock
    // is released before the tray is called.
    ctx.currentState = state;
  }
  // Connect while idle; Disconnect while connected or on the way there.
  switch (state) {
    case braidnetsdk::LOGGED_OUT:
    case braidnetsdk::LOGGING_IN:
    case braidnetsdk::DISCONNECTING:
      setConnectionItems(ctx, false, false);
      break;
    case braidnetsdk::LOGGED_IN:
      setConnectionItems(ctx, true, false);
      break;
    case braidnetsdk::AUTO_CONNECTING:
    case braidnetsdk::CONNECTING:
    case braidnetsdk::CONNECTED:
    case braidnetsdk::OVERLIMIT:
    case braidnetsdk::UNKNOWN:
      setConnectionItems(ctx, false, true);
      break;
    // A state not listed leaves both items as they were.
    default:
      break;
  }
  // The tray is made before the state manager and released after it.
  if (!ctx.tray) return;
  // Publishes the new flags and Exit label; the title follows.
  ctx.tray->MenuChanged();
  ctx.tray->SetTitle(trayTitleForState(state, server));
}

void onDisconnectOnExitChanged(AppContext& ctx, bool flag) {
  {
    std::lock_guard<std::recursive_mutex> lock(ctx.stateMutex);
    ctx.disconnectOnExit = flag;
  }
  // The Exit label is asked again.
  if (ctx.tray) ctx.tray->MenuChanged();
}

std::string titleCaseStateName(const std::string& name) {
  std::string title;
  title.reserve(name.size());
  bool wordStart = true;
  for (char c : name) {
    // Each underscore becomes a space and starts a new word, so two underscores give two spaces.
    if (c == '_') {
      title += ' ';
      wordStart = true;
    } else {
      // g_ascii_toupper and g_ascii_tolower change only ASCII letters; other bytes pass through as
      // they are.
      title += static_cast<char>(wordStart ? g_ascii_toupper(c) : g_ascii_tolower(c));
      wordStart = false;
    }
  }
  return title;
}

std::string trayTitleForState(int32_t state, const braidnetsdk::ServerInfo& server) {
  // For example, a state named "LOGGED_IN" gives "Braidnet Logged In".
  std::string title = kTitlePrefix + titleCaseStateName(braidnetsdk::StateName(state));
  if (state == braidnetsdk::CONNECTED) {
    title += kTitleServerSeparator;
    title += braidnetsdk::ServerDisplayName(server);
  }
  return title;
}
