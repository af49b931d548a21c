#include "desktopui/appcontext.h"

void releaseComponents(AppContext& ctx) {
  std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
  // Managers first (the start-up connection manager may still send the
  // disconnect on exit through the client), the client after them, the web
  // server last: its destructor stops and joins its thread.
  ctx.sharingManager.reset();
  ctx.messagingManager.reset();
  ctx.startupConnectionManager.reset();
  ctx.stateManager.reset();
  ctx.messageHandler.reset();
  ctx.notifications.reset();
  ctx.sdkClient.reset();
  ctx.mainWindow.reset();
  ctx.tray.reset();
  ctx.app.reset();
  ctx.webServer.reset();
}
