/*
 * Checks parseAppArguments, which scans every argument, program path included, to set a window
 * mode, an exit request and a link. It also applies the hardware-acceleration words. The parse
 * helper turns words into an argv with a count and reads the three outputs back from Parsed's
 * starting values. A URL-scheme handler, when one is set, is offered each argument before the
 * words are matched.
 */
#include "desktopui/singleton/appcommandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/safejson.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/iwebwindow.h"
#include "tests/testing/logcollector.h"

namespace {

// These are the starting values handed to the parser; a command line with no mode word reads back
// mode 1.
struct Parsed {
  bool exitRequested = false;
  int32_t mode = 1;
  std::string link;
};

// words is a copy, so &word[0] points into writable buffers that live until the parser returns.
// argv has no trailing null entry; the count is passed instead.
Parsed parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  Parsed parsed;
  parseAppArguments(static_cast<int>(argv.size()), argv.data(), parsed.exitRequested, parsed.mode,
                    parsed.link);
  return parsed;
}

// autorun gives 0; normal, windowed and restore give 2; max and maximized give 3; kiosk and
// fullscreen give 4.
TEST(AppCommandLineTest, ModeWords) {
  struct Case {
    std::vector<std::string> words;
    int32_t mode;
    bool exit;
  };
  const Case cases[] = {
      {{"braidnet_ui"}, 1, false},
      {{"braidnet_ui", "autorun"}, 0, false},
      {{"braidnet_ui", "normal"}, 2, false},
      {{"braidnet_ui", "windowed"}, 2, false},
      {{"braidnet_ui", "restore"}, 2, false},
      {{"braidnet_ui", "max"}, 3, false},
      {{"braidnet_ui", "maximized"}, 3, false},
      {{"braidnet_ui", "kiosk"}, 4, false},
      {{"braidnet_ui", "fullscreen"}, 4, false},
      // The last mode word wins.
      {{"braidnet_ui", "kiosk", "windowed"}, 2, false},
      {{"braidnet_ui", "windowed", "kiosk"}, 4, false},
      // Words are compared whole and case-sensitively; others are ignored.
      {{"braidnet_ui", "KIOSK", "Exit", "maximize", "--kiosk", ""}, 1, false},
      // "exit" doesn't stop the scan.
      {{"braidnet_ui", "exit", "max"}, 3, true},
      // The program path is read too.
      {{"kiosk"}, 4, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    Parsed parsed = parse(c.words);
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.exitRequested, c.exit);
    EXPECT_TRUE(parsed.link.empty());
  }
}

// Each recognized word logs one line, in argument order. restore, max and fullscreen are logged as
// windowed, maximized and kiosk, and an unknown word logs nothing.
TEST(AppCommandLineTest, LogLines) {
  testing_util::LogCollector log;
  parse({"braidnet_ui", "exit", "autorun", "restore", "max", "fullscreen", "other"});
  const std::vector<std::string> expected = {"requested exit", "requested autorun",
                                             "requested windowed", "requested maximized",
                                             "requested kiosk"};
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
}

// hwaoff, hwaon and hwaauto set the web window's default state and save 2, 1 and 0 as the UI
// setting. Both are process-wide and stay set after each parse.
TEST(AppCommandLineTest, HardwareAccelerationWordsAreAppliedAndSaved) {
  Parsed parsed = parse({"braidnet_ui", "hwaoff", "exit"});
  EXPECT_TRUE(parsed.exitRequested);
  EXPECT_EQ(IWebWindow::GetDefaultHwaState(), HWA_OFF);
  EXPECT_EQ(braidnet::json::asInt(getUiHwa()), 2);
  parse({"braidnet_ui", "hwaon"});
  EXPECT_EQ(IWebWindow::GetDefaultHwaState(), HWA_ON);
  EXPECT_EQ(braidnet::json::asInt(getUiHwa()), 1);
  parse({"braidnet_ui", "hwaauto", "kiosk"});
  EXPECT_EQ(IWebWindow::GetDefaultHwaState(), HWA_AUTO);
  EXPECT_EQ(braidnet::json::asInt(getUiHwa()), 0);
}

// The handler gets the arguments in order, program path first. An argument it takes is stored as
// the link and not read as a word, while the others still set the mode and the exit request.
TEST(AppCommandLineTest, LinkHandlerSeesEveryArgumentFirst) {
  std::vector<std::string> offered;
  setUrlSchemeHandler([&](const std::string& argument, std::string& link) {
    offered.push_back(argument);
    if (argument.rfind("braidnet://", 0) != 0) return false;
    link = argument;
    return true;
  });
  Parsed parsed = parse({"braidnet_ui", "max", "braidnet://x/in-app/settings", "exit"});
  // Cleared so that later parses in this program run without a handler.
  setUrlSchemeHandler(nullptr);
  EXPECT_EQ(offered, (std::vector<std::string>{"braidnet_ui", "max", "braidnet://x/in-app/settings",
                                               "exit"}));
  EXPECT_EQ(parsed.link, "braidnet://x/in-app/settings");
  EXPECT_EQ(parsed.mode, 3);
  EXPECT_TRUE(parsed.exitRequested);

  // A consumed argument is not read as a word.
  setUrlSchemeHandler([](const std::string&, std::string&) { return true; });
  parsed = parse({"braidnet_ui", "kiosk", "exit"});
  setUrlSchemeHandler(nullptr);
  EXPECT_EQ(parsed.mode, 1);
  EXPECT_FALSE(parsed.exitRequested);
}

}  // namespace
