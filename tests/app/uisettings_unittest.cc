/*
 * Tests that UI settings saved by one start of the program are read back by the next, by running
 * each start as a forked child around initUiSettings on the fixture's file. The parent only
 * prepares or inspects that file between children, so the file on disk is the only state passed
 * from one child to the next. The cases cover a full round trip, a file kept from an existing
 * user, files with members of the wrong types or only some members, and setters racing on two
 * threads.
 */
#include "desktopui/uisettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/safejson.h"
#include "sdk/translation.h"
#include "tests/testing/tempdir.h"

namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

const char kUrl[] = "http://127.0.0.1:9550/index.html?wsPort=9330";

// Registered in every child: "Hello" or "Hallo" from Translate shows whether a saved "de" language
// was applied at start.
const TranslationTable kTexts = {
    {"en", {{"UITEST.HELLO", "Hello"}}},
    {"de", {{"UITEST.HELLO", "Hallo"}}},
};

// The settings store is one per process: each case runs in a child process of
// its own, as a fresh start of the program would. The child's failures are
// printed by the child and fail the case here.
void inFreshProcess(const std::function<void()>& body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RegisterTranslationTable(&kTexts);
    body();
    fflush(stdout);
    // _exit skips stdio flushing, hence the fflush above, and it skips the destructors of objects
    // the child inherited, such as the fixture's. HasFailure counts only the failures body
    // recorded in this child.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child that fails an expectation exits 1, and one that crashes ends by a signal; either way
  // this expectation fails the case in the parent.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

Json::Value parseJson(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(braidnet::json::parse(text, &v)) << text;
  return v;
}

void expectWindow(const WindowSettings& actual, const WindowSettings& expected) {
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.maximized, expected.maximized);
  EXPECT_EQ(actual.kiosk, expected.kiosk);
  EXPECT_DOUBLE_EQ(actual.zoom, expected.zoom);
}

class UiSettingsTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("uisettings.txt"); }
  TempDir dir_;
};

TEST_F(UiSettingsTest, WhatOneRunSavesTheNextRunReads) {
  WindowSettings saved;
  // Negative and extreme values check that the coordinates survive the way they are stored.
  saved.x = -10;  // a window on a monitor left of the primary one
  saved.y = INT32_MIN;
  saved.width = INT32_MAX;
  saved.height = 600;
  saved.maximized = true;
  saved.kiosk = false;
  saved.zoom = 1.5;
  Json::Value shownIds;
  shownIds["12"]["shown"] = true;

  inFreshProcess([&] {
    initUiSettings(path());
    // With no file yet and no language set, the text stays English.
    EXPECT_EQ(Translate("{{UITEST.HELLO}}"), "Hello");  // no language applied
    EXPECT_TRUE(getUiHwa().isNull());
    EXPECT_FALSE(getDidStopService());
    setLastLanguage("de");
    setWindowSettings(kUrl, saved);
    setUiHwa(2);
    setDidStopService(true);
    setTheme(3);
    setMessagingShownIds(shownIds);
  });

  // The file is a secret value of the legacy scheme holding the document.
  const Json::Value file = parseJson(ReadFile(path()));
  EXPECT_EQ(braidnet::json::getInt(file, "scheme"), 1);
  const Json::Value document = parseJson(braidnet::decodeSecretValue(file));
  // Only the keys that were set appear, listed in sorted order.
  EXPECT_EQ(document.getMemberNames(),
            (std::vector<std::string>{"did_stop_service", "lastLanguage", "messaging_shown_ids",
                                      "theme", "ui_hwa", "windows"}));
  const Json::Value& window =
      braidnet::json::member(braidnet::json::member(document, "windows"), kUrl);
  EXPECT_EQ(window.getMemberNames(),
            (std::vector<std::string>{"height", "kiosk", "maximized", "width", "x", "y", "zoom"}));
  // -10 read as a 32-bit unsigned value is 4294967296 - 10 = 4294967286, and INT32_MIN is
  // 2147483648.
  EXPECT_EQ(braidnet::json::getUInt(window, "x"), 4294967286u);  // stored unsigned
  EXPECT_EQ(braidnet::json::getUInt(window, "y"), 2147483648u);

  inFreshProcess([&] {
    initUiSettings(path());
    EXPECT_EQ(Translate("{{UITEST.HELLO}}"), "Hallo");
    WindowSettings restored;
    getWindowSettings(kUrl, restored);
    expectWindow(restored, saved);
    WindowSettings other;
    getWindowSettings("http://127.0.0.1:9550/popup.html", other);
    // A URL never saved leaves a default WindowSettings untouched.
    expectWindow(other, WindowSettings());
    EXPECT_EQ(braidnet::json::asInt(getUiHwa()), 2);
    EXPECT_TRUE(getDidStopService());
    EXPECT_EQ(getMessagingShownIds(), shownIds);
    // Messaging data was never set, so it reads back as null.
    EXPECT_TRUE(getMessagingData().isNull());
  });
}

TEST_F(UiSettingsTest, ReadsTheFileOfAnExistingUser) {
  WriteFile(path(), ReadFile(APP_TESTDATA_DIR "uisettings_wrapped.txt"));
  inFreshProcess([&] {
    initUiSettings(path());
    EXPECT_EQ(Translate("{{UITEST.HELLO}}"), "Hallo");
    WindowSettings restored;
    getWindowSettings(kUrl, restored);
    WindowSettings expected;
    expected.x = -10;
    expected.y = 20;
    expected.width = 1000;
    expected.height = 700;
    expected.zoom = 1.25;
    expectWindow(restored, expected);
  });
}

TEST_F(UiSettingsTest, WrongTypedFileIsRefusedAndPartialEntriesAreRead) {
  // Members of the wrong types: the whole file is refused and the program
  // starts with its defaults, as without a file.
  WriteFile(path(),
            "{\"lastLanguage\":[\"de\"],\"did_stop_service\":\"yes\",\"windows\":{"
            "\"a\":{\"width\":640,\"height\":480},"
            "\"b\":{\"x\":\"left\",\"y\":-5,\"maximized\":1,\"zoom\":\"big\"},"
            "\"c\":5}}");
  WindowSettings defaults;
  defaults.x = 7;
  defaults.y = 8;
  defaults.zoom = 2.0;
  inFreshProcess([&] {
    initUiSettings(path());
    // The "de" in the refused file is not applied, so the text stays English.
    EXPECT_EQ(Translate("{{UITEST.HELLO}}"), "Hello");
    EXPECT_FALSE(getDidStopService());
    // Starting from non-default values shows that getWindowSettings leaves every member alone when
    // the file was refused.
    WindowSettings a = defaults;
    getWindowSettings("a", a);
    expectWindow(a, defaults);
  });

  // An entry with only some members restores those and keeps the rest.
  WriteFile(path(), "{\"windows\":{\"a\":{\"width\":640,\"height\":480},\"c\":null}}");
  inFreshProcess([&] {
    initUiSettings(path());
    WindowSettings a = defaults;
    getWindowSettings("a", a);
    WindowSettings expectedA = defaults;
    expectedA.width = 640;
    expectedA.height = 480;
    expectWindow(a, expectedA);

    WindowSettings c = defaults;
    getWindowSettings("c", c);
    expectWindow(c, defaults);
    setWindowSettings("c", expectedA);
    getWindowSettings("c", c);
    expectWindow(c, expectedA);
  });

  // A "windows" member that is not an object gives defaults, and the next set still stores the
  // entry.
  WriteFile(path(), "{\"windows\":\"broken\"}");
  inFreshProcess([&] {
    initUiSettings(path());
    WindowSettings w;
    getWindowSettings(kUrl, w);
    expectWindow(w, WindowSettings());
    w.width = 300;
    setWindowSettings(kUrl, w);
    WindowSettings back;
    getWindowSettings(kUrl, back);
    expectWindow(back, w);
  });
}

TEST_F(UiSettingsTest, SettersOnTwoThreadsLoseNothing) {
  constexpr int kRounds = 30;
  inFreshProcess([&] {
    initUiSettings(path());
    std::thread windows([] {
      for (int i = 1; i <= kRounds; ++i) {
        WindowSettings w;
        w.width = i;
        setWindowSettings("http://127.0.0.1:9550/popup-" + std::to_string(i % 3), w);
      }
    });
    // Only this thread changes the messaging data, so its read, append and set steps race only
    // with the window saves.
    std::thread messaging([] {
      for (int i = 1; i <= kRounds; ++i) {
        Json::Value data = getMessagingData();
        data.append(i);
        setMessagingData(data);
      }
    });
    windows.join();
    messaging.join();
  });
  inFreshProcess([&] {
    initUiSettings(path());
    for (int i = 0; i < 3; ++i) {
      WindowSettings w;
      getWindowSettings("http://127.0.0.1:9550/popup-" + std::to_string(i), w);
      // Key popup-i last gets the width of the highest round j <= 30 with j % 3 == i. For i = 1
      // that is 28, which is 30 - 29 % 3; for i = 0 it is 30 and for i = 2 it is 29.
      EXPECT_EQ(w.width, kRounds - (kRounds - i) % 3);
    }
    // All 30 appends must reach the file that the next child reads.
    EXPECT_EQ(braidnet::json::arraySize(getMessagingData()),
              static_cast<Json::ArrayIndex>(kRounds));
  });
}

}  // namespace
