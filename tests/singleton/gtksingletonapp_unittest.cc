// The single-instance application as the primary instance: its own command
// line reaches the callbacks, and the quit signals end its main loop.
// Forwarding from a second process is tested with the real program
// (single_instance_test.sh).

#include "desktopui/singleton/gtksingletonapp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "desktopui/singleton/appcommandline.h"
#include "desktopui/singleton/quitsignals.h"
#include "tests/testing/logcollector.h"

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

// The quit signals start at their default action here, whatever the test
// program was started with and the applications run before left, and are
// put back afterwards.
class QuitSignalTest : public ::testing::Test {
 protected:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void SetUp() override {
    stopWatchingQuitSignals();
    for (size_t i = 0; i < 3; ++i) {
      sigaction(kSignals[i], nullptr, &saved[i]);
      setAction(kSignals[i], SIG_DFL);
    }
  }
  void TearDown() override {
    stopWatchingQuitSignals();
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
  }
  static void setAction(int signum, sighandler_t handler) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(signum, &action, nullptr);
  }
  static std::string signalName(int signum) { return std::string("SIG") + sigabbrev_np(signum); }
  static sighandler_t action(int signum) {
    struct sigaction current = {};
    sigaction(signum, nullptr, &current);
    return current.sa_handler;
  }
  // Runs an application whose activation raises |signals| one after the
  // other; returns Run's result.
  static int runRaising(std::vector<int> signals) {
    std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
    app->SetActivateCallback([signals](int32_t) {
      for (int signum : signals) raise(signum);
    });
    return runWith(*app, {"braidnet_ui"});
  }

  struct sigaction saved[3];
};

TEST_F(QuitSignalTest, EachEndsTheMainLoopAsExitDoesAndIsHeldAfterIt) {
  for (int signum : kSignals) {
    SCOPED_TRACE(strsignal(signum));
    testing_util::LogCollector log;
    std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
    int activations = 0;
    app->SetActivateCallback([&](int32_t) {
      ++activations;
      for (int other : kSignals) EXPECT_NE(action(other), SIG_DFL) << strsignal(other);
      raise(signum);
    });
    EXPECT_EQ(runWith(*app, {"braidnet_ui"}), 0);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(log.Count("requested exit by " + signalName(signum)), 1);
    app.reset();
    // The shutdown goes on: the handlers stay until the process ends.
    for (int other : kSignals) EXPECT_NE(action(other), SIG_DFL) << strsignal(other);
    stopWatchingQuitSignals();
    for (int other : kSignals) EXPECT_EQ(action(other), SIG_DFL) << strsignal(other);
  }
}

// A closed terminal's hangup passed on twice, a logout's SIGTERM beside it,
// a script's SIGTERM as it ends: once the first has ended the main loop,
// SIGTERM and SIGHUP are logged once each and the shutdown goes on, however
// many come, before or after the loop has ended.
TEST_F(QuitSignalTest, TermAndHupAfterTheFirstSignalAreLoggedOnceAndIgnored) {
  const std::vector<std::vector<int>> cases = {
      {SIGHUP, SIGTERM}, {SIGTERM, SIGHUP}, {SIGTERM, SIGTERM}, {SIGINT, SIGHUP, SIGHUP}};
  for (const std::vector<int>& signals : cases) {
    const int first = signals.front(), second = signals.back();
    SCOPED_TRACE(signalName(first) + " then " + signalName(second));
    testing_util::LogCollector log;
    EXPECT_EQ(runRaising(signals), 0);
    raise(second);
    raise(second);
    noteHeldQuitSignals();
    const std::string noted =
        signalName(second) + " during the shutdown: ignored, the shutdown goes on";
    EXPECT_EQ(log.Count("requested exit by " + signalName(first)), 1);
    EXPECT_EQ(log.Count(noted), 1);
    EXPECT_EQ(log.Count("requested exit"), 1);
    stopWatchingQuitSignals();
  }
}

// Ctrl-C pressed again in the terminal where the program runs: whatever the
// first signal was, it ends the process at once, during the main loop's
// end (here the application's own shutdown, before Run returns) or after.
TEST_F(QuitSignalTest, ASecondSigintDuringTheShutdownEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int first : kSignals) {
    SCOPED_TRACE(strsignal(first));
    EXPECT_EXIT(
        {
          std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
          app->SetActivateCallback([first](int32_t) { raise(first); });
          g_signal_connect(GtkSingletonApp::GetInstanceApplication(), "shutdown",
                           G_CALLBACK(+[](GApplication*, gpointer) { raise(SIGINT); }), nullptr);
          runWith(*app, {"braidnet_ui"});
          _exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
  }
  EXPECT_EXIT(
      {
        runRaising({SIGTERM});
        raise(SIGINT);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// Taken before the application runs, a signal that comes meanwhile is kept
// for the watch and ends the run as one during the main loop does; a
// process that turns out not to watch them (a later start) ends by it now.
TEST_F(QuitSignalTest, ASignalTakenBeforeTheRunIsKeptForItOrEndsALaterStart) {
  testing_util::LogCollector log;
  takeQuitSignals();
  raise(SIGTERM);
  std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
  int activations = 0;
  app->SetActivateCallback([&](int32_t) { ++activations; });
  EXPECT_EQ(runWith(*app, {"braidnet_ui"}), 0);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(log.Count("requested exit by SIGTERM"), 1);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stopWatchingQuitSignals();
        takeQuitSignals();
        raise(SIGHUP);
        releaseQuitSignals();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

// As nohup or a script's background job leaves it: the program keeps it so.
TEST_F(QuitSignalTest, AnIgnoredSignalStaysIgnored) {
  setAction(SIGHUP, SIG_IGN);
  std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
  app->SetActivateCallback([&](int32_t) {
    EXPECT_EQ(action(SIGHUP), SIG_IGN);
    raise(SIGTERM);
  });
  EXPECT_EQ(runWith(*app, {"braidnet_ui"}), 0);
  EXPECT_EQ(action(SIGHUP), SIG_IGN);
  stopWatchingQuitSignals();
  EXPECT_EQ(action(SIGHUP), SIG_IGN);
}

}  // namespace
