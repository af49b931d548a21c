/*
 * Tests the choice of directories and the start of file logging. The fixed paths are checked as
 * they come out when the tests run as root. chooseLogDirectory is driven by a table of fixed
 * folder, state home and home values, and the modes of the folders it creates are checked
 * afterwards. setupLoggingIn must create a single private log file named after the program and the
 * start time, and give two starts in the same second separate files. It must also return null when
 * its folder can't be made. Each test that gets a sink removes it from logging and deletes it
 * itself.
 */
#include "desktopui/logging.h"

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/keyring.h"
#include "desktopui/directories.h"
#include "rtc_base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"
#include "tests/testing/tempdir.h"

namespace {

TEST(DirectoriesTest, FixedPaths) {
  EXPECT_EQ(getInstallDirectory(), "/usr/share/zuzazuzeza/");
  // The tests run as root, who can write the installed folder.
  EXPECT_EQ(getLogDirectory(), "/usr/share/zuzazuzeza/logs/");
  // With the fixed folder in use, settings live in the same folder as the logs.
  EXPECT_EQ(getSettingsDirectory(), getLogDirectory());
  EXPECT_FALSE(usesOwnLogDirectory());
  EXPECT_EQ(getUiFilesPath(), "/usr/share/zuzazuzeza//files");
  EXPECT_EQ(getUiIndexPath(), "http://127.0.0.1:9550/index.html?wsPort=9330");
  EXPECT_EQ(getActiveIcon(), "quillmarsh-braidnetui");
  EXPECT_EQ(getInactiveIcon(), "quillmarsh-braidnetui-inactive");
  EXPECT_EQ(getKillswitchIcon(), "quillmarsh-braidnetui-killswitch");
  // Empty while no key-store folder has been set.
  EXPECT_EQ(getKeyStoreDirectory(), "");
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  // Keeps only the permission bits, so 0100755 becomes 0755. A path that can't be stat-ed gives 0.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The fixed folder when it can be written or made; otherwise the user's own,
// made private, from $XDG_STATE_HOME or else ~/.local/state.
TEST(DirectoriesTest, LogFolderIsTheFixedOneOrTheUsersOwn) {
  testing_util::TempDir dir;
  testing_util::WriteFile(dir.file("file"), "");
  // A folder can't be made under a regular file, so this fixed folder can never be used.
  const std::string unwritable = dir.file("file") + "/logs/";  // under a plain file
  const std::string state = dir.file("state");
  const std::string home = dir.file("home");
  const std::string stateUnderFile = dir.file("file") + "/state";
  struct Case {
    std::string fixed;
    const char* stateHome;
    const char* home;
    std::string path;
    bool own;
  } cases[] = {
      {dir.path(), state.c_str(), home.c_str(), dir.path(), false},
      {dir.file("made/logs/"), state.c_str(), home.c_str(), dir.file("made/logs/"), false},
      {unwritable, state.c_str(), home.c_str(), state + "/zuzazuzeza/", true},
      {unwritable, "relative/state", home.c_str(), home + "/.local/state/zuzazuzeza/", true},
      {unwritable, "", home.c_str(), home + "/.local/state/zuzazuzeza/", true},
      {unwritable, nullptr, nullptr, unwritable, false},
      {unwritable, nullptr, "relative", unwritable, false},
      {unwritable, stateUnderFile.c_str(), nullptr, unwritable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed + " " + (c.stateHome ? c.stateHome : "(none)") + " " +
                 (c.home ? c.home : "(none)"));
    // The table shows the order of fallbacks. A relative or empty state home is passed over for
    // home/.local/state. With no usable state home or home, the fixed path comes back with own
    // false, even though it can't be written.
    const LogDirectoryChoice choice = chooseLogDirectory(c.fixed, c.stateHome, c.home);
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.own, c.own);
  }
  // Only folders that were created are checked: the made fixed folder gets 0755, while the
  // per-user ones are made 0700.
  EXPECT_EQ(modeOf(dir.file("made/logs")), 0755u);
  EXPECT_EQ(modeOf(state), 0700u);
  EXPECT_EQ(modeOf(state + "/zuzazuzeza"), 0700u);
  EXPECT_EQ(modeOf(home + "/.local"), 0700u);
  EXPECT_EQ(modeOf(home + "/.local/state/zuzazuzeza"), 0700u);
}

TEST(DirectoriesTest, KeyStoreBesideTheSettingsFile) {
  EXPECT_EQ(keyStoreDirectoryFor("/usr/share/zuzazuzeza/logs//uisettings.txt"),
            "/usr/share/zuzazuzeza/logs/keystore");
  EXPECT_EQ(keyStoreDirectoryFor("/home/u/.local/state/braidnet/uisettings.txt"),
            "/home/u/.local/state/braidnet/keystore");
  // A bare file name has no folder part, so no key-store folder is derived from it.
  EXPECT_EQ(keyStoreDirectoryFor("uisettings.txt"), "");
  setKeyStoreDirectory("/tmp/x/keystore");
  EXPECT_EQ(getKeyStoreDirectory(), "/tmp/x/keystore");
  EXPECT_EQ(braidnet::getKeyStoreFolder(), "/tmp/x/keystore");
  // Resets the shared key-store folder so that later tests start from the empty value.
  setKeyStoreDirectory("");
}

TEST(SetupLoggingTest, OpensTheRunsLogAndCleansUp) {
  testing_util::TempDir dir;
  const std::string logs = dir.path() + "logs/";
  // The same file is written six times in the temporary folder, outside logs/, so only the log
  // folder's own listing is checked.
  for (int day = 1; day <= 6; ++day) {
    testing_util::WriteFile(dir.file("x"), "");  // noise outside the folder
  }
  rtc::FileRotatingLogSink* sink = setupLoggingIn(logs, "Prog");
  ASSERT_NE(sink, nullptr);
  RTC_LOG(LS_INFO) << "written";
  const std::vector<std::string> names = testing_util::ListDir(logs);
  ASSERT_EQ(names.size(), 1u);
  // The name is the program, an 8-digit date and a 6-digit time, then ".log" with the rotating
  // sink's "_0" suffix.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(Prog_\d{8}_\d{6}\.log_0)"))) << names[0];
  // The log file is readable and writable by its owner only.
  EXPECT_EQ(modeOf(logs + names[0]), 0600u);
  const std::string text = testing_util::ReadFile(logs + names[0]);
  // Setup writes the local time as one of its first lines, logged from logging.cc.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\(logging\.cc:\d+\): Local time is \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\n)")))
      << text;
  EXPECT_NE(text.find("written\n"), std::string::npos);
  // The sink leaves the logging list before it is deleted, so no later log call reaches a freed
  // sink.
  rtc::LogMessage::RemoveLogToStream(sink);
  delete sink;
}

// Two runs of one program started within the same second each keep a file
// log of their own; the second is named by a later, free second.
TEST(SetupLoggingTest, TwoStartsInOneSecondEachKeepAFileLog) {
  testing_util::TempDir dir;
  // Start early in a second, so both starts fall into it.
  while (std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
                 .count() %
             1000 >
         500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  rtc::FileRotatingLogSink* first = setupLoggingIn(dir.path(), "Prog");
  ASSERT_NE(first, nullptr);
  rtc::FileRotatingLogSink* second = setupLoggingIn(dir.path(), "Prog");
  ASSERT_NE(second, nullptr);
  // The second setup found the first name taken and used a later second.
  EXPECT_NE(first->current_path(), second->current_path());
  RTC_LOG(LS_INFO) << "both runs write this";
  const std::vector<std::string> names = testing_util::ListDir(dir.path());
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Prog_\d{8}_\d{6}\.log_0)"))) << name;
    EXPECT_NE(testing_util::ReadFile(dir.file(name)).find("both runs write this"),
              std::string::npos)
        << name;
  }
  // The date and time fields have fixed width, so a later second sorts after an earlier one.
  EXPECT_LT(names[0], names[1]);  // the names keep their order
  for (rtc::FileRotatingLogSink* sink : {first, second}) {
    rtc::LogMessage::RemoveLogToStream(sink);
    delete sink;
  }
}

TEST(SetupLoggingTest, NullWhenTheFolderCantBeMade) {
  testing_util::TempDir dir;
  testing_util::WriteFile(dir.file("file"), "");
  // logs/ would sit under a regular file, so the folder can't be created and no sink comes back.
  EXPECT_EQ(setupLoggingIn(dir.file("file") + "/logs/", "Prog"), nullptr);
}

}  // namespace
