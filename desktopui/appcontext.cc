#include "desktopui/appcontext.h"

void releaseComponents(AppContext& ctx, const std::function<void(const char* step)>& onStep) {
  const auto step = [&onStep](const char* what) {
    if (onStep) onStep(what);
  };
  step("taking the components' lock");
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  const auto release = [&step](auto& slot, const char* what) {
    step(what);
    slot.reset();
  };
  // Managers first (the start-up connection manager may still send the
  // disconnect on exit through the client), the client after them, the web
  // server last: its destructor stops and joins its thread.
  release(ctx.sharingManager, "releasing the sharing manager");
  release(ctx.messagingManager, "releasing the messaging manager");
  release(ctx.startupConnectionManager,
          "releasing the start-up connection manager (the disconnect on exit)");
  release(ctx.stateManager, "releasing the state manager");
  release(ctx.messageHandler, "releasing the page's message handler");
  release(ctx.notifications, "releasing the event notifications");
  release(ctx.sdkClient, "releasing the service client");
  release(ctx.mainWindow, "closing the window");
  release(ctx.tray, "releasing the tray icon");
  release(ctx.app, "releasing the application");
  release(ctx.webServer, "stopping the web server");
}
