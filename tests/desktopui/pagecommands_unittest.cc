// The commands every window understands, sent as texts the way the page
// sends them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/basicmessagehandler.h"
#include "rtc_base/event.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/shellrunner.h"
#include "tests/testing/tempdir.h"
#include "tests/webview/recordingwindow.h"

namespace {

using braidnet::SysCommandExec;
using testing_util::LogCollector;
using testing_util::TempDir;
using webview_test::RecordingWindow;

// The page's text of a command.
std::string commandText(const std::string& cmd, const Json::Value& data) {
  // Serializes {"cmd": cmd, "data": data}; passing a default Json::Value() leaves "data" as JSON
  // null, which is how the loops below send commands that take no argument.
  Json::Value command(Json::objectValue);
  command["cmd"] = cmd;
  command["data"] = data;
  return braidnet::json::write(command);
}

Json::Value urlData(const std::string& url) {
  Json::Value data(Json::objectValue);
  data["url"] = url;
  return data;
}

// False both when the window is hidden and when it has no GTK window, as after close; the && keeps
// the GTK call away from a null pointer.
bool visible(RecordingWindow& window) {
  return window.GetGtkWindow() && gtk_widget_get_visible(GTK_WIDGET(window.GetGtkWindow()));
}

// showUi is sent with no "data" key and hideUi with a bare number, so the checks below also show
// that neither command needs an object as its data.
TEST(PageCommandsTest, ShowHideAndCloseTheHandlersWindow) {
  auto window = std::make_shared<RecordingWindow>();
  BasicMessageHandler handler(window);
  handler.HandleMessage("{\"cmd\":\"showUi\"}");
  EXPECT_TRUE(visible(*window));
  handler.HandleMessage("{\"cmd\":\"hideUi\",\"data\":5}");
  EXPECT_FALSE(visible(*window));
  EXPECT_EQ(window->Posted(),
            (std::vector<std::string>{"{\"type\":\"onShow\"}", "{\"type\":\"onHide\"}"}));
  handler.HandleMessage("{\"cmd\":\"close\"}");
  EXPECT_EQ(window->GetGtkWindow(), nullptr);

  // Once the window is gone, its commands find nothing to act on.
  window.reset();
  // Created after the earlier commands, so it only sees lines logged from here on; the case loop
  // of the next test relies on the same scoping.
  LogCollector log;
  for (const char* cmd : {"showUi", "hideUi", "close"}) {
    handler.HandleMessage(commandText(cmd, Json::Value()));
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(PageCommandsTest, LogCommandsAndWrongTypes) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // in order; empty: nothing logged
  };
  const Case cases[] = {
      {"{\"cmd\":\"logInfo\",\"data\":{\"entry\":\"page says hello\"}}", {"page says hello"}},
      {"{\"cmd\":\"logError\",\"data\":{\"entry\":\"it broke\",\"exception\":\"TypeError: x\"}}",
       {"it broke", "TypeError: x"}},
      // An exception that is not text is left out.
      {"{\"cmd\":\"logError\",\"data\":{\"entry\":\"it broke\",\"exception\":{\"a\":1}}}",
       {"it broke"}},
      // A number reads as its decimal text.
      {"{\"cmd\":\"logInfo\",\"data\":{\"entry\":42}}", {"42"}},
      {"{\"cmd\":\"logInfo\",\"data\":[\"entry\",\"x\"]}",
       {"ignoring logInfo: its data is not an object"}},
      {"{\"cmd\":\"logError\",\"data\":\"x\"}", {"ignoring logError: its data is not an object"}},
      {"{\"cmd\":\"logInfo\",\"data\":{\"entry\":{\"text\":\"x\"}}}",
       {"ignoring logInfo: \"entry\" is not text"}},
      {"{\"cmd\":\"logInfo\",\"data\":{\"entry\":[1]}}", {"ignoring logInfo: \"entry\" is not text"}},
      {"{\"cmd\":7,\"data\":{\"entry\":\"x\"}}", {"data in bad format"}},
      // Control characters can't forge lines: escaped as the web server's
      // lines escape them.
      {"{\"cmd\":\"logInfo\",\"data\":{\"entry\":\"ok\\n[000:001][main] forged\\r\\u001b\\\\\"}}",
       {"ok\\x0a[000:001][main] forged\\x0d\\x1b\\x5c"}},
      {"{\"cmd\":\"logError\",\"data\":{\"entry\":\"a\\nb\",\"exception\":\"c\\nd\"}}",
       {"a\\x0ab", "c\\x0ad"}},
  };
  // A fresh collector and handler per case keep the lines of one case out of the next case's
  // count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCollector log;
    BasicMessageHandler handler;
    handler.HandleMessage(c.text);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // A substring match, so whatever the logger writes around the entry does not matter; only
      // the entry's own text and the order of the lines are checked.
      EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
      // One line each: a line break only at the end.
      EXPECT_EQ(lines[i].find_first_of("\r\n"), lines[i].size() - 1) << lines[i];
    }
  }
}

// A stand-in "xdg-open" first on the PATH of a shell that runs each command
// text as the command runner hands it over; it writes down its arguments.
class ExternalLinkTest : public ::testing::Test {
 protected:
  // The script writes its argument count to argc and its first argument to arg with printf '%s',
  // which adds no newline and expands nothing, so the files hold exactly what the shell passed.
  void SetUp() override {
    ASSERT_TRUE(testing_util::WriteFile(
        bin_.file("xdg-open"), "#!/bin/sh\nprintf '%s' \"$#\" > '" + out_.file("argc") +
                                   "'\nprintf '%s' \"$1\" > '" + out_.file("arg") + "'\n"));
    ASSERT_EQ(chmod(bin_.file("xdg-open").c_str(), 0755), 0);
    // The hook takes the place of the runner's own execution: it records the command text and its
    // thread's name under mutex_, because it runs on the command thread while the test reads the
    // lists, then runs the text itself and returns the exit code through |code| with empty output.
    SysCommandExec::SetCommandHookForTesting([this](const std::string& command, int* code) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
        threads_.push_back(rtc::Thread::Current() ? rtc::Thread::Current()->name() : "");
      }
      *code = RunShell(command + " 2>&1");
      return std::string();
    });
    SysCommandExec::Start(nullptr, "");
  }

  void TearDown() override {
    // Stopped before the hook is cleared, so the command thread is stopped while the hook that
    // captures |this| is still set.
    SysCommandExec::Stop();
    SysCommandExec::SetCommandHookForTesting(nullptr);
  }

  // Runs |command| with /bin/sh as the runner does, the stand-in's folder
  // first on the PATH.
  int RunShell(const std::string& command) {
    return testing_util::RunShell(command, bin_.path() + ":/usr/bin:/bin");
  }

  // Runs everything queued on the command thread (a stop at shutdown would
  // drop it).
  void Finish() {
    // Tasks on the command thread run in order, so once this marker task sets the event every task
    // posted before it has finished; the wait is bounded at 30 s.
    rtc::Event reached;
    SysCommandExec::CommandThread()->PostTask(RTC_FROM_HERE, [&reached] { reached.Set(); });
    ASSERT_TRUE(reached.Wait(30000));
  }

  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  TempDir bin_;
  TempDir out_;
  // Guards commands_ and threads_, which the hook fills from the command thread.
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> threads_;
};

TEST_F(ExternalLinkTest, ShellTextInTheUrlReachesXdgOpenAsOneUnchangedArgument) {
  // The url packs a space, double quotes, $(...), backticks, a semicolon, a quote escaped the
  // shell way, $HOME, a newline and a trailing backslash; if the shell ran any part of it, a touch
  // would leave ran1, ran2 or ran3 in out_.
  const std::string marker = out_.file("ran");
  const std::string url = "https://example.com/a b?q=\"x\"&r=$(touch " + marker + "1)&s=`touch " +
                          marker + "2`;touch " + marker + "3;'it'\\''s' $HOME\n\\";
  LogCollector log;
  BasicMessageHandler handler;
  handler.HandleMessage(commandText("windowOpenExternal", urlData(url)));
  Finish();

  ASSERT_EQ(Commands().size(), 1u);
  // rfind with position 0 is a prefix test: the command must start with xdg-open and an opening
  // single quote.
  EXPECT_EQ(Commands()[0].rfind("xdg-open '", 0), 0u) << Commands()[0];
  EXPECT_EQ(threads_[0], "sys-cmd");
  EXPECT_EQ(log.Count("Executing system command: xdg-open '"), 1);
  // An argument count of 1 means the whole url, spaces and newline included, arrived as a single
  // word.
  EXPECT_EQ(testing_util::ReadFile(out_.file("argc")), "1");
  EXPECT_EQ(testing_util::ReadFile(out_.file("arg")), url);
  // Only the stand-in's own two files: nothing else ran.
  EXPECT_EQ(testing_util::ListDir(out_.path()), (std::vector<std::string>{"arg", "argc"}));
}

TEST_F(ExternalLinkTest, TheCommandIsOneQuotedWord) {
  BasicMessageHandler handler;
  handler.HandleMessage(commandText("windowOpenExternal", urlData("https://x/?a='b'&c=$d")));
  Finish();
  EXPECT_EQ(Commands(), std::vector<std::string>{"xdg-open 'https://x/?a='\\''b'\\''&c=$d'"});
  EXPECT_EQ(testing_util::ReadFile(out_.file("arg")), "https://x/?a='b'&c=$d");
}

TEST_F(ExternalLinkTest, RefusedUrlsAndWrongTypesRunNothing) {
  Json::Value objectUrl(Json::objectValue);
  objectUrl["url"] = urlData("https://example.com/");
  Json::Value arrayData(Json::arrayValue);
  arrayData.append("https://example.com/");
  struct Case {
    std::string text;
    const char* logLine;
  };
  // The NUL case passes length 14 (ten characters of url, the NUL and ;id) so the string keeps
  // what follows the NUL; without the length the constructor would stop at it.
  const Case cases[] = {
      {commandText("windowOpenExternal", urlData("")), "not opening the external link"},
      {commandText("windowOpenExternal", Json::Value()), "not opening the external link"},
      {commandText("windowOpenExternal", urlData("--help")), "not opening the external link"},
      {commandText("windowOpenExternal", urlData("-x https://example.com/")),
       "not opening the external link"},
      {commandText("windowOpenExternal", urlData(std::string("https://a/\0;id", 14))),
       "not opening the external link"},
      {commandText("windowOpenExternal", objectUrl),
       "ignoring windowOpenExternal: \"url\" is not text"},
      {commandText("windowOpenExternal", arrayData),
       "ignoring windowOpenExternal: its data is not an object"},
      {"{\"cmd\":5,\"data\":{\"url\":\"https://example.com/\"}}", "data in bad format"},
  };
  BasicMessageHandler handler;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCollector log;
    handler.HandleMessage(c.text);
    EXPECT_EQ(log.Count(c.logLine), 1);
  }
  // Finish first, so a command queued by any case would already show in Commands() and as an argc
  // file.
  Finish();
  EXPECT_TRUE(Commands().empty());
  EXPECT_FALSE(testing_util::FileExists(out_.file("argc")));
}

}  // namespace
