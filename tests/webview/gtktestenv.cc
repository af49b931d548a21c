/*
 * Sets up, once per test program, the GTK application that windows need and a fresh settings
 * folder, and provides helpers that spin the GLib main loop. The global environment is created at
 * static-initialization time. Its SetUp makes a temporary folder, points the XDG cache and data
 * homes at it, and opens the UI settings there. It then gets the single-instance app with a
 * pid-based id and registers it as non-unique. RunLoopFor is built on RunLoopUntil, which iterates
 * the default main context and is woken at least every 10 ms.
 */
#include "tests/webview/gtktestenv.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "desktopui/singleton/gtksingletonapp.h"
#include "desktopui/uisettings.h"
#include "tests/testing/tempdir.h"

namespace webview_test {
namespace {

class GtkAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    settingsDir_ = std::make_unique<testing_util::TempDir>();
    // WebKit keeps its caches and data under the program's name in these
    // folders: the test's own folder, removed at the end.
    setenv("XDG_CACHE_HOME", settingsDir_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", settingsDir_->path().c_str(), 1);
    initUiSettings(SettingsFile());
    // app_ holds the returned pointer until TearDown, which keeps the app alive for every test.
    app_ = ISingletonApp::GetInstance("net.braidnet.test.webview.p" + std::to_string(getpid()));
    GApplication* gapp = G_APPLICATION(GtkSingletonApp::GetInstanceApplication());
    // NON_UNIQUE is ORed into the existing flags so that registration skips the usual
    // single-instance negotiation.
    g_application_set_flags(gapp, static_cast<GApplicationFlags>(g_application_get_flags(gapp) |
                                                                 G_APPLICATION_NON_UNIQUE));
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(gapp, nullptr, &error))
        << (error ? error->message : "registration failed");
  }

  void TearDown() override {
    // Pending main-loop work gets 50 ms to run before the app is released.
    RunLoopFor(50);
    app_.reset();
  }

  std::string SettingsFile() const { return settingsDir_->file("uisettings.txt"); }

 private:
  std::unique_ptr<testing_util::TempDir> settingsDir_;
  std::shared_ptr<ISingletonApp> app_;
};

// gtest takes ownership of the environment. The raw pointer is kept so SettingsPath can reach it,
// which works only once SetUp has made settingsDir_.
GtkAppEnvironment* environment =
    static_cast<GtkAppEnvironment*>(::testing::AddGlobalTestEnvironment(new GtkAppEnvironment()));

}  // namespace

std::string SettingsPath() { return environment->SettingsFile(); }

bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // On timeout, the result of one final check is returned, so a condition that became true right
    // at the deadline still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Wakes at least every 10 ms to look at |done| again.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    // This call blocks until some source is ready. The tick means that is never much more than 10
    // ms away. The tick is then destroyed, so ticks don't pile up across iterations.
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void RunLoopFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The predicate alone ends the loop at the deadline (for ms = 50, after about 50 ms). The extra
  // 1000 ms only keeps RunLoopUntil from timing out first.
  RunLoopUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, ms + 1000);
}

}  // namespace webview_test
