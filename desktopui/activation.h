#ifndef DESKTOPUI_ACTIVATION_H_
#define DESKTOPUI_ACTIVATION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "desktopui/appcontext.h"

class IWebWindow;

// The application makes its components lazily, on activation, each at most
// once, and shows the main window in the requested mode. Every function here
// runs on the GTK main thread unless it says otherwise.

// Hands a page message text to the main window; with |show| the window is
// made when missing and shown by its saved settings first. Without a window
// and without |show| the message is dropped. Callable from any thread while
// |show| is false.
using ShowInWindowCallback = std::function<void(const std::string& message, bool show)>;

// The single-instance application's activate callback: every start, every
// forwarded command line, a click on a notification. |mode| is a
// WindowShowMode.
void onAppActivate(AppContext& ctx, int32_t mode);

// Makes, configures and stores the main window. Called with appMutex held.
void createMainWindow(AppContext& ctx);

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
