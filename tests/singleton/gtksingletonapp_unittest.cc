// The single-instance application as the primary instance: its own command
// line reaches the callbacks, and the quit signals end its main loop.
// Forwarding from a second process is tested with the real program
// (single_instance_test.sh).

#include "desktopui/singleton/gtksingletonapp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/quitsignalmask.h"
#include "desktopui/singleton/appcommandline.h"
#include "desktopui/singleton/quitsignals.h"
#include "tests/testing/logcollector.h"

namespace {

// As the program does, before any thread exists.
BRAIDNET_BLOCK_QUIT_SIGNALS_AT_LOAD();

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
  // Blocked on this thread: taken from the descriptor, not by an action.
  static bool blocked(int signum) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signum);
  }
  // Runs an application whose activation raises the first of |signals|;
  // the others come once the main loop has taken it, as the loop ends (the
  // application's "shutdown"). Returns Run's result.
  static int runRaising(std::vector<int> signals) {
    std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
    app->SetActivateCallback([first = signals.front()](int32_t) { raise(first); });
    g_signal_connect_data(
        GtkSingletonApp::GetInstanceApplication(), "shutdown",
        G_CALLBACK(+[](GApplication*, gpointer later) {
          for (int signum : *static_cast<std::vector<int>*>(later)) raise(signum);
        }),
        new std::vector<int>(signals.begin() + 1, signals.end()),
        [](gpointer later, GClosure*) { delete static_cast<std::vector<int>*>(later); },
        GConnectFlags(0));
    return runWith(*app, {"braidnet_ui"});
  }
  // The same with all of them raised at once by the activation.
  static int runRaisingTogether(std::vector<int> signals) {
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
      for (int other : kSignals) EXPECT_TRUE(blocked(other)) << strsignal(other);
      kill(getpid(), signum);
    });
    EXPECT_EQ(runWith(*app, {"braidnet_ui"}), 0);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(log.Count("requested exit by " + signalName(signum)), 1);
    app.reset();
    // The shutdown goes on: they stay taken until the process ends.
    for (int other : kSignals) EXPECT_TRUE(blocked(other)) << strsignal(other);
    EXPECT_GE(heldQuitSignalsFd(), 0);
    stopWatchingQuitSignals();
    for (int other : kSignals) EXPECT_FALSE(blocked(other)) << strsignal(other);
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
        kill(getpid(), SIGINT);
        // As the shutdown's bound does when the signal comes.
        noteHeldQuitSignals();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// A terminal's Ctrl-C and a logout's SIGTERM, or the terminal's hangup,
// sent together: the first to arrive asks to quit, and the shutdown goes on
// whatever the other is. Sent before the main loop takes either, their
// order is not known: none of them ends the process at once, SIGINT
// included. Sent by another thread of the process, while the loop runs,
// they are taken in the order they come.
TEST_F(QuitSignalTest, SignalsSentTogetherEndTheRunThroughTheShutdown) {
  const std::vector<std::vector<int>> pairs = {
      {SIGINT, SIGTERM}, {SIGINT, SIGHUP}, {SIGTERM, SIGINT}, {SIGHUP, SIGINT}};
  for (const std::vector<int>& pair : pairs) {
    SCOPED_TRACE(signalName(pair[0]) + " then " + signalName(pair[1]));
    testing_util::LogCollector log;
    EXPECT_EQ(runRaisingTogether(pair), 0);
    EXPECT_EQ(log.Count("requested exit by "), 1);
    stopWatchingQuitSignals();
  }
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    testing_util::LogCollector log;
    std::shared_ptr<ISingletonApp> app = ISingletonApp::GetInstance(testAppId());
    std::thread sender;
    app->SetActivateCallback([&sender](int32_t) {
      sender = std::thread([] {
        kill(getpid(), SIGINT);
        kill(getpid(), SIGTERM);
      });
    });
    EXPECT_EQ(runWith(*app, {"braidnet_ui"}), 0);
    sender.join();
    noteHeldQuitSignals();
    EXPECT_EQ(log.Count("requested exit by SIGINT"), 1);
    EXPECT_LE(log.Count("SIGTERM during the shutdown: ignored"), 1);
    stopWatchingQuitSignals();
  }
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
