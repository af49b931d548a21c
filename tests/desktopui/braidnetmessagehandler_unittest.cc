// The main window's product commands, sent as texts the way the page sends
// them. Every command text goes to the runner's test hook; only stand-ins
// ever run.

#include "desktopui/braidnetmessagehandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/uisettings.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "tests/desktopui/fakepagewindow.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/shellrunner.h"
#include "tests/testing/tempdir.h"

namespace {

using braidnet::SysCommandExec;
using desktopui_test::FakePageWindow;
using testing_util::LogCollector;
using testing_util::TempDir;

// The page's text of a command; null data is left out.
std::string commandText(const std::string& cmd, const Json::Value& data = Json::Value()) {
  Json::Value command(Json::objectValue);
  command["cmd"] = cmd;
  if (!data.isNull()) command["data"] = data;
  return braidnet::json::write(command);
}

std::shared_ptr<rtc::Thread> startWorker() {
  std::shared_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->SetName("WorkerThread");
  worker->Start();
  return worker;
}

class ProductCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stand-in log script: writes down how many arguments it got and each
    // one in a file of its own.
    ASSERT_TRUE(testing_util::WriteFile(
        standInScript_,
        "#!/bin/sh\n"
        "cd '" +
            out_.path() +
            "' || exit 1\n"
            "printf '%s' \"$#\" > argc\n"
            "i=0\n"
            "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > arg$i; done\n"));
    ASSERT_EQ(chmod(standInScript_.c_str(), 0755), 0);
    SysCommandExec::SetCommandHookForTesting([this](const std::string& command, int* code) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
      }
      *code = command == failingCommand_ ? 1 << 8 : 0;
      if (command == blockedCommand_) {
        blockedStarted_.Set();
        blockedRelease_.Wait(rtc::Event::kForever);
      }
      // The log script's text runs through a real shell, with the stand-in
      // in the script's place.
      const std::string script = BraidnetMessageHandler::kGenerateLogsScript;
      if (command.rfind(script, 0) == 0) {
        *code =
            testing_util::RunShell(standInScript_ + command.substr(script.size()), "/usr/bin:/bin");
      }
      return std::string();
    });
    SysCommandExec::Start(nullptr, "");
    handler_ = std::make_unique<BraidnetMessageHandler>(nullptr, worker_);
    handler_->window = window_;
  }

  void TearDown() override {
    blockedRelease_.Set();
    handler_.reset();
    SysCommandExec::Stop();
    SysCommandExec::SetCommandHookForTesting(nullptr);
    worker_->Stop();
  }

  void Send(const std::string& cmd, const Json::Value& data = Json::Value()) {
    handler_->HandleMessage(commandText(cmd, data));
  }

  // Waits until every queued command has run and each once-only command
  // has been released: a finished command queues its release behind what
  // is waiting then, so the second round comes after all of them.
  void Finish() {
    for (int round = 0; round < 2; ++round) {
      rtc::Event reached;
      SysCommandExec::CommandThread()->PostTask(RTC_FROM_HERE, [&reached] { reached.Set(); });
      ASSERT_TRUE(reached.Wait(30000));
    }
  }

  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  void ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
  }

  // The arguments the stand-in log script received, or none when it did not
  // run; each run replaces the previous one's.
  std::vector<std::string> ScriptArguments() {
    std::vector<std::string> args;
    if (!testing_util::FileExists(out_.file("argc"))) return args;
    const int count = std::stoi(testing_util::ReadFile(out_.file("argc")));
    for (int i = 1; i <= count; ++i)
      args.push_back(testing_util::ReadFile(out_.file("arg" + std::to_string(i))));
    return args;
  }
  void ClearScriptOutput() {
    for (const std::string& name : testing_util::ListDir(out_.path())) {
      std::remove(out_.file(name).c_str());
    }
  }

  TempDir bin_;
  TempDir out_;
  const std::string standInScript_ = bin_.file("GenerateLogs.sh");
  std::string blockedCommand_;
  std::string failingCommand_;  // exits with status 1
  rtc::Event blockedStarted_;
  rtc::Event blockedRelease_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::shared_ptr<rtc::Thread> worker_ = startWorker();
  std::shared_ptr<FakePageWindow> window_ = std::make_shared<FakePageWindow>();
  std::unique_ptr<BraidnetMessageHandler> handler_;
};

TEST_F(ProductCommandsTest, FixedCommandTextsReachTheRunnerExactly) {
  setDidStopService(true);
  Send("clearSettings");
  Send("restartService", Json::Value(5));  // data is not read
  Send("doNativeUpdate");
  Finish();
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "pkexec --user root /usr/share/braidnet/BraidnetReset.sh -d -u",
                            "/usr/sbin/service braidnet start",
                            "/usr/share/zuzazuzeza/braidnet_updater",
                        }));
  EXPECT_FALSE(getDidStopService());
  EXPECT_EQ(window_->Calls(),
            std::vector<std::string>{
                "post {\"data\":{\"didStopService\":false},\"type\":\"setDidStopService\"}\n"});

  // Without its window the service is still started and the choice saved.
  setDidStopService(true);
  window_.reset();
  ClearCommands();
  Send("restartService");
  Finish();
  EXPECT_EQ(Commands(), std::vector<std::string>{"/usr/sbin/service braidnet start"});
  EXPECT_FALSE(getDidStopService());
}

// The page hears what the service start really did; a failure is logged and
// the service counts as still stopped.
TEST_F(ProductCommandsTest, RestartServiceReportsTheCommandsOutcome) {
  LogCollector log;
  failingCommand_ = BraidnetMessageHandler::kServiceStartCommand;
  setDidStopService(false);
  Send("restartService");
  Finish();
  EXPECT_TRUE(getDidStopService());
  EXPECT_EQ(window_->Calls(),
            std::vector<std::string>{
                "post {\"data\":{\"didStopService\":true},\"type\":\"setDidStopService\"}\n"});
  EXPECT_EQ(log.Count("restartService: /usr/sbin/service braidnet start failed, status 256"), 1);

  failingCommand_.clear();
  Send("restartService");
  Finish();
  EXPECT_FALSE(getDidStopService());
  EXPECT_EQ(window_->Calls().back(),
            "post {\"data\":{\"didStopService\":false},\"type\":\"setDidStopService\"}\n");
  EXPECT_EQ(log.Count("failed, status"), 1);
}

TEST_F(ProductCommandsTest, SecondNativeUpdateWhileTheFirstRunsIsRefused) {
  blockedCommand_ = BraidnetMessageHandler::kUpdaterCommand;
  LogCollector log;
  Send("doNativeUpdate");
  ASSERT_TRUE(blockedStarted_.Wait(10000));
  Send("doNativeUpdate");
  EXPECT_EQ(log.Count("already spawned /usr/share/zuzazuzeza/braidnet_updater"), 1);
  // Other commands are not held back by it.
  Send("clearSettings");
  EXPECT_EQ(log.Count("already spawned"), 1);

  blockedCommand_.clear();
  blockedRelease_.Set();
  Finish();
  EXPECT_EQ(Commands(), (std::vector<std::string>{BraidnetMessageHandler::kUpdaterCommand,
                                                  BraidnetMessageHandler::kResetCommand}));
  // Once it has ended, the updater can be started again.
  Send("doNativeUpdate");
  Finish();
  EXPECT_EQ(Commands().size(), 3u);
}

// Page texts reach the log script as the arguments the quoted command
// would give, double quotes made single quotes, and nothing in them runs.
TEST_F(ProductCommandsTest, GenerateLogsPassesPageTextsOnlyAsData) {
  const std::string marker = out_.file("ran");
  Json::Value object(Json::objectValue);
  struct Case {
    std::string text;  // the page's command text
    std::vector<std::string> args;
  };
  const std::string hostile = "say \"hi\" $(touch " + marker + "1) `touch " + marker +
                              "2` \\ \\\" $HOME ; touch " + marker + "3 'x'\n";
  const std::string hostileSent = "say 'hi' $(touch " + marker + "1) `touch " + marker +
                                  "2` \\ \\' $HOME ; touch " + marker + "3 'x'\n";
  Json::Value hostileData(Json::objectValue);
  hostileData["email"] = "a\"$(touch " + marker + "4)\"@example.com";
  hostileData["message"] = hostile;
  Json::Value numbers(Json::objectValue);
  numbers["email"] = 5;
  numbers["message"] = object;
  Json::Value noEmail(Json::objectValue);
  noEmail["message"] = "ignored without an email";
  Json::Value withNul(Json::objectValue);
  withNul["email"] = "me@example.com";
  withNul["message"] = std::string("before\0after", 12);
  const Case cases[] = {
      {commandText("generateLogs", hostileData),
       {"-o", "-s", "-m", hostileSent, "-e", "a'$(touch " + marker + "4)'@example.com"}},
      {commandText("generateLogs"), {"-u"}},
      {commandText("generateLogs", noEmail), {"-u"}},
      // The safe reads' conversions: a number is its text, an object "".
      {commandText("generateLogs", numbers), {"-o", "-s", "-m", "", "-e", "5"}},
      // No argument can hold a NUL: it is dropped.
      {commandText("generateLogs", withNul),
       {"-o", "-s", "-m", "beforeafter", "-e", "me@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClearCommands();
    ClearScriptOutput();
    handler_->HandleMessage(c.text);
    Finish();
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].rfind("/usr/share/braidnet/GenerateLogs.sh  -", 0), 0u)
        << Commands()[0];
    EXPECT_EQ(ScriptArguments(), c.args);
    for (const std::string& name : testing_util::ListDir(out_.path())) {
      EXPECT_EQ(name.rfind("arg", 0), 0u) << "something else ran: " << name;
    }
  }
  EXPECT_TRUE(window_->Calls().empty());
}

TEST_F(ProductCommandsTest, GenerateLogsCommandTexts) {
  EXPECT_EQ(generateLogsCommand("a@b.c", "say \"hi\""),
            "/usr/share/braidnet/GenerateLogs.sh  -o -s -m 'say '\\''hi'\\''' -e 'a@b.c'");
  EXPECT_EQ(generateLogsCommand("", "x"), "/usr/share/braidnet/GenerateLogs.sh  -u");

  // The tray's item passes null data.
  handler_->GenerateLogs(Json::Value());
  LogCollector log;
  Send("generateLogs", Json::Value(Json::arrayValue));
  EXPECT_EQ(log.Count("ignoring generateLogs: its data is not an object"), 1);
  Finish();
  EXPECT_EQ(Commands(), std::vector<std::string>{"/usr/share/braidnet/GenerateLogs.sh  -u"});
}

TEST_F(ProductCommandsTest, ReadyShowsThePageAndTellsOfTheNativeUpdate) {
  const std::string supported =
      "post {\"data\":{\"supported\":true},\"type\":\"supportsNativeUpdate\"}\n";
  TempDir apt;
  handler_->SetNativeUpdateSourceListForTesting(apt.file("quillmarsh.list"));
  Send("ready");
  EXPECT_EQ(window_->Calls(), std::vector<std::string>{"pageReady"});

  // A folder of that name is no source list.
  ASSERT_EQ(mkdir(apt.file("quillmarsh.list").c_str(), 0755), 0);
  window_->ClearCalls();
  Send("ready");
  EXPECT_EQ(window_->Calls(), std::vector<std::string>{"pageReady"});
  ASSERT_EQ(rmdir(apt.file("quillmarsh.list").c_str()), 0);

  ASSERT_TRUE(testing_util::WriteFile(apt.file("quillmarsh.list"),
                                      "deb https://example.com/ stable main\n"));
  window_->ClearCalls();
  Send("ready", Json::Value("ignored"));
  EXPECT_EQ(window_->Calls(), (std::vector<std::string>{"pageReady", supported}));
}

TEST_F(ProductCommandsTest, DialogCommandsWithDefaultsAndConversions) {
  struct Case {
    std::string text;
    const char* call;  // null: nothing reaches the window
  };
  const Case cases[] = {
      {R"({"cmd":"showAlertPopup","data":{"msg":"Done","groupId":"g1"}})", "alert |Done|0||g1|"},
      {R"({"cmd":"showAlertPopup","data":{"msg":"Wait","timeout":1500,"title":"T"}})",
       "alert |Wait|1500|T||"},
      {R"({"cmd":"showAlertPopup"})", "alert ||0|||"},
      {R"({"cmd":"showConfirmPopup","data":{"msg":"Go?"}})", "confirm |Go?|0|||Yes|No||normal|"},
      {R"({"cmd":"showConfirmPopup","data":{"msg":"Go?","timeout":5000,"title":"Q","groupId":"grp",)"
       R"("yesText":"Sure","noText":"Never","maybeText":"Later","isUrgent":true}})",
       "confirm |Go?|5000|Q|grp|Sure|Never|Later|urgent|"},
      // Present but empty texts stay empty; the defaults are for absent ones.
      {R"({"cmd":"showConfirmPopup","data":{"yesText":"","noText":null}})",
       "confirm ||0||||||normal|"},
      // The safe reads' conversions: a string reads 0 or false, an object
      // "", a number past 32 bits its low 32 bits.
      {R"({"cmd":"showConfirmPopup","data":{"msg":{"a":1},"timeout":"300","isUrgent":"true"}})",
       "confirm ||0|||Yes|No||normal|"},
      {R"({"cmd":"showAlertPopup","data":{"msg":7,"timeout":4294967301,"title":[1]}})",
       "alert |7|5|||"},
      {R"({"cmd":"showAlertPopup","data":{"timeout":4294967296}})", "alert ||0|||"},
      {R"({"cmd":"clearErrorAlertFor","data":{"groupId":"g1"}})", "closeDialog g1"},
      {R"({"cmd":"clearErrorAlertFor"})", "closeDialog "},
      {R"({"cmd":"showConfirmPopup","data":["msg"]})", nullptr},
      {R"({"cmd":"clearErrorAlertFor","data":"g1"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    window_->ClearCalls();
    handler_->HandleMessage(c.text);
    EXPECT_EQ(window_->Calls(),
              c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }

  // Once the window is gone these commands do nothing at all.
  window_.reset();
  for (const Case& c : cases) handler_->HandleMessage(c.text);
  handler_->HandleMessage(commandText("ready"));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ProductCommandsTest, OtherCommandsGoToTheBasicHandler) {
  LogCollector log;
  Json::Value entry(Json::objectValue);
  entry["entry"] = "from the page";
  Send("logInfo", entry);
  Send("Ready");  // names are compared exactly
  Send("noSuchCommand", entry);
  EXPECT_EQ(log.Count("from the page"), 1);
  EXPECT_TRUE(window_->Calls().empty());
  Finish();
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ProductCommandsTest, DelayedReconnectWithoutADelayOnlyLogs) {
  LogCollector log;
  Send("delayedReconnect");
  Send("delayedReconnect", Json::Value(Json::arrayValue));
  Json::Value other(Json::objectValue);
  other["wait"] = 10;
  Send("delayedReconnect", other);
  EXPECT_EQ(log.Count("Could not find the member delay for a reconnect"), 3);
  EXPECT_EQ(log.Count("Reconnecting in"), 0);
}

TEST(ProductCommandsDeathTest, UiHostCrashEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::shared_ptr<rtc::Thread> worker = startWorker();
        BraidnetMessageHandler handler(nullptr, worker);
        handler.HandleMessage(commandText("doUIHostCrash"));
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
