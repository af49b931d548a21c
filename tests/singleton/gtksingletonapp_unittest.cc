// The single-instance application as the primary instance: its own command
// line reaches the callbacks. Forwarding from a second process is tested
// with the real program (single_instance_test.sh).

#include "desktopui/singleton/gtksingletonapp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "desktopui/singleton/appcommandline.h"

namespace {

// An application id of its own for each run, so that test programs running
// side by side on the bus don't meet.
std::string testAppId() {
  static int runs = 0;
  return "net.braidnet.test.singleton.p" + std::to_string(getpid()) + "r" + std::to_string(++runs);
}

int runWith(ISingletonApp& app, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  return app.Run(static_cast<int>(argv.size()), argv.data());
}

TEST(GtkSingletonAppTest, InstanceIsSharedWhileAlive) {
  std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
  EXPECT_EQ(ISingletonApp::GetInstance("other.id"), app);
  GApplication* gapp = G_APPLICATION(GtkSingletonApp::GetInstanceApplication());
  EXPECT_NE(std::string(g_application_get_application_id(gapp)), "other.id");
  std::weak_ptr<ISingletonApp> weak = app;
  app.reset();
  EXPECT_TRUE(weak.expired());
  // Without a live instance there is no application, and none is made.
  EXPECT_EQ(GtkSingletonApp::GetInstanceApplication(), nullptr);
  EXPECT_EQ(ISingletonApp::GetLiveInstance(), nullptr);
}

TEST(GtkSingletonAppTest, CommandLineActivatesThenOpensTheLink) {
  std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
  setUrlSchemeHandler([](const std::string& argument, std::string& link) {
    if (argument.rfind("braidnet://", 0) != 0) return false;
    link = argument;
    return true;
  });
  std::vector<std::string> events;
  app->SetActivateCallback([&](int32_t mode) {
    events.push_back("activate " + std::to_string(mode));
    if (events.size() == 1) {
      // A bare activation (no command line) uses the last mode.
      g_idle_add(
          [](gpointer) {
            g_application_activate(G_APPLICATION(GtkSingletonApp::GetInstanceApplication()));
            return G_SOURCE_REMOVE;
          },
          nullptr);
    } else {
      app->Quit();
    }
  });
  app->SetOpenCallback([&](std::string link) { events.push_back("open " + link); });
  EXPECT_EQ(runWith(*app, {"braidnet_ui", "braidnet://x/in-app/y", "maximized"}), 0);
  setUrlSchemeHandler(nullptr);
  EXPECT_EQ(events,
            (std::vector<std::string>{"activate 3", "open braidnet://x/in-app/y", "activate 3"}));
}

TEST(GtkSingletonAppTest, ExitQuitsWithoutActivation) {
  std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
  int activations = 0;
  app->SetActivateCallback([&](int32_t) { ++activations; });
  EXPECT_EQ(runWith(*app, {"braidnet_ui", "kiosk", "exit"}), 0);
  EXPECT_EQ(activations, 0);
}

TEST(GtkSingletonAppTest, WithoutCallbacksNothingHappens) {
  std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
  app->Activate(2);
  app->Open("braidnet://x/in-app/y");
  int activations = 0;
  app->SetActivateCallback([&](int32_t mode) { activations += mode; });
  app->Activate(2);
  EXPECT_EQ(activations, 2);
}

}  // namespace
