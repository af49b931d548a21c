#ifndef DESKTOPUI_ACTIVATION_H_
#define DESKTOPUI_ACTIVATION_H_

#include <cstdint>
#include <string>

#include "desktopui/appcontext.h"
#include "desktopui/showinwindow.h"

class IWebWindow;

// The application makes its components lazily, on activation, each at most
// once, and shows the main window in the requested mode. Every function here
// runs on the GTK main thread unless it says otherwise.

// The single-instance application's activate callback: every start, every
// forwarded command line, a click on a notification. |mode| is a
// WindowShowMode.
void onAppActivate(AppContext& ctx, int32_t mode);

// Makes, configures and stores the main window. Called with appMutex held.
void createMainWindow(AppContext& ctx);

// The managers that follow the service, wired to the tray and the shell's
// callbacks. The state manager needs the tray and asks for the current state
// at once. Called with appMutex held.
void makeStartupConnectionManager(AppContext& ctx);
void makeStateManager(AppContext& ctx);

// The tray icon's own action and its Show item: the main window, made when
// missing, shown by its saved settings.
void onTrayShow(AppContext& ctx);

void showInWindow(AppContext& ctx, const std::string& message, bool show);
// showInWindow bound to |ctx|, for the components that reach the page.
ShowInWindowCallback makeShowInWindowCallback(AppContext& ctx);

// The open callback: hands a product link to the page as "handleDeepLink".
// A link that comes while there is no main window is dropped.
void onAppOpen(AppContext& ctx, const std::string& link);

// The main window's onShow callback: the page gets the stored in-app
// messages and whether the user stopped the service, before "onShow".
void onMainWindowShown(IWebWindow* window);

// The notification manager's default action: brings the window up.
void onNotificationActivated(AppContext& ctx);

// The state manager's theme callback, handed to the GTK main thread: the
// main window takes the page theme.
void onThemeChanged(AppContext& ctx, int theme);

#endif  // DESKTOPUI_ACTIVATION_H_
