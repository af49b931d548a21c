#ifndef DESKTOPUI_TRAYMENU_H_
#define DESKTOPUI_TRAYMENU_H_

#include <cstdint>
#include <functional>
#include <string>

#include "desktopui/appcontext.h"
#include "sdk/serverinfo.h"

// The tray's menu, its actions, and the shell's side of following the
// service: the state callback that enables Connect and Disconnect and sets
// the tray title, and the disconnect-on-exit callback behind the Exit label.
//
// Menu actions run on the GTK main thread (outside the tray's lock). The
// state and disconnect-on-exit callbacks run on the service client's
// connection thread; they hold stateMutex only while they touch the two
// state fields, never while they call the tray.

// The service-stop command of "Exit and stop service".
extern const char kServiceStopCommand[];

// Start-up: makes the Connect and Disconnect items, disabled until the first
// state report. Their labels are translated here, once.
void makeConnectionItems(AppContext& ctx);

// Activation: the tray with the translated product name as title, the
// inactive icon (the state is unknown until the service reports it),
// |showWindow| as the icon's own action and the Show item's, and the six
// items in menu order. Needs the items of makeConnectionItems. Called with
// appMutex held.
void makeTrayWithMenu(AppContext& ctx, std::function<void()> showWindow);

// The items' actions.
void onTrayConnect(AppContext& ctx);
void onTrayDisconnect(AppContext& ctx);
void onTrayGenerateLogs(AppContext& ctx);
void onTrayExitStopService(AppContext& ctx);
void onTrayExit(AppContext& ctx);

// The Exit item's label: what exiting does to a live connection.
std::string exitItemLabel(AppContext& ctx);

// The state manager's state callback.
void updateTrayForState(AppContext& ctx, int32_t state, braidnetsdk::ServerInfo server);
// The start-up connection manager's change callback.
void onDisconnectOnExitChanged(AppContext& ctx, bool flag);

// "LOGGED_IN" -> "Logged In".
std::string titleCaseStateName(const std::string& name);
// "Braidnet " and the state's name; when connected, a line break and the
// server's display text.
std::string trayTitleForState(int32_t state, const braidnetsdk::ServerInfo& server);

#endif  // DESKTOPUI_TRAYMENU_H_
