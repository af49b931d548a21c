/*
 * Keeps the process-wide instance only as a weak pointer, so the callers' shared pointers alone
 * keep it alive. GetInstance makes a GtkSingletonApp only when none is alive. Activate and Open
 * forward to their callbacks only when one is set.
 */
#include "desktopui/singleton/isingletonapp.h"

#include <utility>

#include "desktopui/singleton/gtksingletonapp.h"

namespace {
std::weak_ptr<ISingletonApp>& instance() {
  // Never deleted, so it is not destroyed with the other statics at exit.
  static std::weak_ptr<ISingletonApp>* app = new std::weak_ptr<ISingletonApp>();
  return *app;
}
}  // namespace

void ISingletonApp::SetActivateCallback(ActivateCallback callback) {
  activateCallback = std::move(callback);
}

void ISingletonApp::Activate(int32_t mode) {
  if (activateCallback) activateCallback(mode);
}

void ISingletonApp::SetOpenCallback(OpenCallback callback) { openCallback = std::move(callback); }

void ISingletonApp::Open(const std::string& link) {
  if (openCallback) openCallback(link);
}

std::shared_ptr<ISingletonApp> ISingletonApp::GetLiveInstance() { return instance().lock(); }

std::shared_ptr<ISingletonApp> ISingletonApp::GetInstance(const std::string& applicationId) {
  if (std::shared_ptr<ISingletonApp> live = instance().lock()) return live;
  auto app = std::make_shared<GtkSingletonApp>(applicationId);
  instance() = app;
  return app;
}
