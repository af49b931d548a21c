/*
 * Makes StatusNotifierTray this platform's tray, and keeps the activate callback under its own
 * mutex so that it can be replaced from any thread while clicks run it.
 */
#include "desktopui/tray/itrayicon.h"

#include <utility>

#include "desktopui/tray/statusnotifiertray.h"

std::shared_ptr<ITrayIcon> ITrayIcon::Create(const std::string& title, const std::string& icon) {
  return std::make_shared<StatusNotifierTray>(title, icon);
}

void ITrayIcon::SetActivateCallback(std::function<void()> callback) {
  std::function<void()> old;
  {
    std::lock_guard<std::mutex> lock(activateMutex);
    // The previous callback is moved into |old| and destroyed at the end of the function, after
    // the lock has been released.
    old = std::exchange(activateCallback, std::move(callback));
  }
  // The old callback is released outside the lock: it may hold anything.
}

void ITrayIcon::RunActivateCallback() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(activateMutex);
    // A copy is taken under the lock and called outside it, so the callback may itself call
    // SetActivateCallback without deadlocking.
    callback = activateCallback;
  }
  if (callback) callback();
}
