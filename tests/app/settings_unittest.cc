/*
 * Tests Settings, a store that holds a JSON settings document in memory behind a lock and saves it
 * as an encrypted wrapper file. The tests change the document through Get (under GetLock), Update
 * and Find, save it, then inspect the main file, its ".lastGoodWrite" and ".lastGoodRead" copies,
 * the ".tmp" files a save passes through, and the log lines. A load falls back from the main file
 * to the copies. A save writes a temporary file, renames it into place, gives the last-good-write
 * copy the same inode, and announces the document it read back through SignalChanged. The helpers
 * decrypt the files, so most checks compare documents rather than cipher text.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/jsontext.h"
#include "base/safejson.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"

namespace {

using testing_util::FileExists;
using testing_util::ListDir;
using testing_util::LogCollector;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Fails the current test on text that does not parse and then returns a null value, so later
// checks fail too.
Json::Value parseJson(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(braidnet::json::parse(text, &v)) << text;
  return v;
}

// A settings file in the form the store writes.
std::string wrapped(const std::string& document) {
  return "{\"scheme\":1,\"value\":\"" + braidnet::encryptStringWithBuiltInKey(document) + "\"}\n";
}

// The settings document held by a file the store wrote.
Json::Value documentIn(const std::string& path) {
  // Two parses: first the outer wrapper, then the decrypted document text.
  return parseJson(braidnet::decodeSecretValue(parseJson(ReadFile(path))));
}

// Get hands out a reference into the store's document, so the write must be made while GetLock is
// held.
void set(Settings& settings, const char* key, const Json::Value& value) {
  rtc::CritScope lock(settings.GetLock());
  settings.Get(key) = value;
}

// Returns a copy taken under the lock. Like Get, this adds a missing key as null (see
// MissingKeyIsAddedAsNullByGetOnly).
Json::Value get(Settings& settings, const char* key) {
  rtc::CritScope lock(settings.GetLock());
  return settings.Get(key);
}

// Each test gets its own temporary folder and log collector. file() names the main settings file,
// or a sibling of it when given a suffix.
class SettingsTest : public ::testing::Test {
 protected:
  std::string file(const std::string& suffix = "") const {
    return dir_.file("uisettings.txt" + suffix);
  }

  TempDir dir_;
  LogCollector log_;
};

TEST_F(SettingsTest, FirstSaveWritesWrappedFileAndCopy) {
  Settings settings(file(), "");
  EXPECT_FALSE(settings.Has("lastLanguage"));
  EXPECT_TRUE(log_.Lines().empty());  // twelve failed tries log nothing

  set(settings, "lastLanguage", "de");
  ASSERT_TRUE(settings.Save(false));

  // Only two files: nothing was loaded, so no last-good-read copy exists, and no ".tmp" file is
  // left behind.
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"uisettings.txt", "uisettings.txt.lastGoodWrite"}));
  const std::string text = ReadFile(file());
  // rfind at position 0 checks that the text starts with this prefix.
  EXPECT_EQ(text.rfind("{\"scheme\":1,\"value\":\"", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(parseJson(text).getMemberNames(), (std::vector<std::string>{"scheme", "value"}));
  // The decrypted text is compact JSON that ends in a line feed.
  EXPECT_EQ(braidnet::decodeSecretValue(parseJson(text)), "{\"lastLanguage\":\"de\"}\n");
  EXPECT_EQ(documentIn(file(".lastGoodWrite")), documentIn(file()));

  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // The saved file is readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The encrypted text is the compact JSON text of the document whatever its
// values hold: numbers of every kind, escapes, text that isn't ASCII or not
// even UTF-8, empty and nested containers.
TEST_F(SettingsTest, SavedTextIsTheCompactJsonText) {
  Settings settings(file(), "");
  Json::Value odd(Json::objectValue);
  // The unsigned value is above INT_MAX, and the Int64 is 2^53 + 1 negated, which no double holds
  // exactly, so the text cannot have passed through a double.
  odd["uint"] = 4294967286u;
  odd["int"] = -3;
  odd["int64"] = Json::Int64(-9007199254740993LL);
  odd["uint64"] = Json::UInt64(18446744073709551615ULL);
  // Negative zero, 1/3 and 1e300 test how doubles are formatted.
  for (double d : {1.25, 0.1, 1e300, -0.0, 3.0, 1.0 / 3}) odd["doubles"].append(d);
  odd["text"] = "quote \" backslash \\ slash / tab \t line\n \x01 \x7f caf\xc3\xa9 \xf0\x9f\x98\x80";
  // Invalid UTF-8 bytes and an embedded NUL; the explicit length of 3 keeps the NUL byte.
  odd["bad utf-8"] = std::string("\xff\xc3(", 3);
  odd["nul"] = std::string("a\0b", 3);
  odd["empty"] = Json::Value(Json::arrayValue);
  odd["none"] = Json::Value(Json::objectValue);
  odd["null"] = Json::Value();
  odd["nested"][0][0]["deep"] = true;
  set(settings, "odd values", odd);
  set(settings, "lastLanguage", "de");
  ASSERT_TRUE(settings.Save(false));

  // The expected document is built on its own. Members are sorted by name, so the order of the set
  // calls does not matter.
  Json::Value document(Json::objectValue);
  document["odd values"] = odd;
  document["lastLanguage"] = "de";
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Comparing against the writer's own output means the store must make the same escaping and
  // digit choices.
  EXPECT_EQ(braidnet::decodeSecretValue(parseJson(ReadFile(file()))),
            Json::writeString(builder, document) + "\n");
}

TEST_F(SettingsTest, MissingKeyIsAddedAsNullByGetOnly) {
  Settings settings(file(), "");
  EXPECT_FALSE(settings.Has("theme"));
  EXPECT_FALSE(settings.Has("theme"));
  // Has never adds the key; get does, through Get, and the null member is then saved.
  EXPECT_TRUE(get(settings, "theme").isNull());
  EXPECT_TRUE(settings.Has("theme"));
  ASSERT_TRUE(settings.Save(false));
  EXPECT_EQ(braidnet::decodeSecretValue(parseJson(ReadFile(file()))), "{\"theme\":null}\n");
}

// A save keeps the text of members changed only through Update from one save
// to the next. Every change still reaches the file, byte for byte the whole
// document's text: made through Update, in place or by replacing the member,
// or through a reference Get handed out, long after it was handed out.
TEST_F(SettingsTest, EveryChangeReachesTheFileWhicheverWayItIsMade) {
  Settings settings(file(), "");
  Json::Value expected(Json::objectValue);
  // A fixed seed makes the 300 steps repeatable.
  std::mt19937 random(7);
  // random() % 4 picks only the first four keys, so "held" changes only through the reference Get
  // handed out.
  const char* const keys[] = {"a", "feed", "ids", "z\xc3\xa9 \"q\"", "held"};
  // The same reference is written again across later saves and Updates, so the store must keep
  // this member in place.
  Json::Value* held = nullptr;  // the member "held", handed out by Get
  int saves = 0;
  for (int step = 0; step < 300; ++step) {
    const char* key = keys[random() % 4];
    Json::Value value;
    // The new value is an int, a run of 0 to 39 copies of one letter followed by a multi-byte
    // UTF-8 sequence, or an object whose "list" array is filled with nulls up to the chosen index.
    switch (random() % 3) {
      case 0:
        value = step;
        break;
      case 1:
        value = std::string(random() % 40, static_cast<char>('a' + step % 26)) + "\xe2\x82\xac";
        break;
      default:
        value["list"][static_cast<Json::ArrayIndex>(random() % 3)] = step;
        break;
    }
    switch (random() % 4) {
      case 0:
        // Update replaces the member. The same change is mirrored in expected, so the two
        // documents must stay equal.
        settings.Update(key, [&](Json::Value& member) { member = value; });
        expected[key] = value;
        break;
      case 1: {
        // Changes the member in place, turning anything that isn't an object into one. The same
        // function is applied to expected.
        auto addStep = [step](Json::Value& member) {
          if (!member.isObject()) member = Json::Value(Json::objectValue);
          member[std::to_string(step)] = step;
        };
        settings.Update(key, addStep);
        addStep(expected[key]);
        break;
      }
      case 2:
        // Find's result must match everything set for the key so far.
        EXPECT_EQ(settings.Find(key), expected[key]) << step;
        break;
      default: {
        rtc::CritScope lock(settings.GetLock());
        // Get is called once; every later write goes through that old reference while the lock is
        // held.
        if (!held) held = &settings.Get("held");
        *held = value;
        expected["held"] = value;
        break;
      }
    }
    // Saves after about one step in three, roughly 100 saves in all, and at least 50 are required.
    if (random() % 3 != 0) continue;
    ASSERT_TRUE(settings.Save(false));
    ++saves;
    // Byte-for-byte check of the decrypted text against the compact line for expected.
    ASSERT_EQ(braidnet::decodeSecretValue(parseJson(ReadFile(file()))),
              braidnet::json::escapedTextLine(expected))
        << "after step " << step;
  }
  EXPECT_GT(saves, 50);
}

// Which of the three files a load takes its document from.
TEST_F(SettingsTest, LoadFallsBackThroughTheCopies) {
  const std::string main = "{\"from\":\"main\"}";
  const std::string write = "{\"from\":\"lastGoodWrite\"}";
  const std::string read = "{\"from\":\"lastGoodRead\"}";
  // 100000 opening brackets nest far deeper than a load accepts.
  const std::string deep(100000, '[');
  const std::optional<std::string> none;
  // Each case says which files exist with what bytes, which file the document must come from
  // (nullptr: none), and how often the main file is logged as bad. A missing main file is never
  // logged as bad. "Whole-file legacy" is cipher text with no wrapper around it.
  const struct {
    const char* name;
    std::optional<std::string> p, lastGoodWrite, lastGoodRead;  // none: no file
    const char* from;
    int badLines;  // "was bad" lines of the main file, read once
  } cases[] = {
      {"wrapped main", wrapped(main), wrapped(write), wrapped(read), "main", 0},
      {"plain main", main, wrapped(write), wrapped(read), "main", 0},
      {"whole-file legacy main", braidnet::encryptStringWithBuiltInKey(main), none, none, "main",
       0},
      {"missing main", none, wrapped(write), wrapped(read), "lastGoodWrite", 0},
      {"garbage main", "garbage", wrapped(write), none, "lastGoodWrite", 1},
      {"empty main", "", wrapped(write), none, "lastGoodWrite", 1},
      {"array main", "[1,2]", wrapped(write), none, "lastGoodWrite", 1},
      {"too deep main", deep, wrapped(write), none, "lastGoodWrite", 1},
      {"unknown scheme", "{\"scheme\":3,\"value\":\"x\"}", wrapped(write), none, "lastGoodWrite",
       1},
      {"array value", "{\"scheme\":1,\"value\":[]}", wrapped(write), none, "lastGoodWrite", 1},
      {"not an object inside", wrapped("[1]"), wrapped(write), none, "lastGoodWrite", 1},
      {"both bad", "garbage", "garbage", wrapped(read), "lastGoodRead", 1},
      {"none good", "garbage", none, "garbage", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and log collector for each case, so the counts start at zero.
    TempDir dir;
    LogCollector log;
    const std::string p = dir.file("uisettings.txt");
    if (c.p) WriteFile(p, *c.p);
    if (c.lastGoodWrite) WriteFile(p + ".lastGoodWrite", *c.lastGoodWrite);
    if (c.lastGoodRead) WriteFile(p + ".lastGoodRead", *c.lastGoodRead);

    Settings settings(p, "");
    // The match ends in " was bad" right after p, so lines about the copies, whose paths only
    // extend p, are not counted.
    EXPECT_EQ(log.Count("settings file at " + p + " was bad"), c.badLines);
    if (!c.from) {
      EXPECT_FALSE(settings.Has("from"));
      EXPECT_EQ(log.Count("no good settings file at " + p + "; starting empty"), 1);
      continue;
    }
    // This substring also matches lines about the copies, so exactly one read line is logged in
    // all.
    EXPECT_EQ(log.Count(std::string("settings read from ") + p), 1);
    EXPECT_EQ(get(settings, "from").asString(), c.from);
    // A load from the last-good-read copy leaves that copy byte for byte. A load from any other
    // file writes the document it read into the copy.
    if (std::string(c.from) == "lastGoodRead") {
      EXPECT_EQ(ReadFile(p + ".lastGoodRead"), *c.lastGoodRead);  // not rewritten
    } else {
      EXPECT_EQ(documentIn(p + ".lastGoodRead")["from"].asString(), c.from);
    }
    // The main file is only ever changed by a save.
    EXPECT_EQ(FileExists(p), c.p.has_value());
    if (c.p) {
      EXPECT_EQ(ReadFile(p), *c.p);
    }
  }
}

// Runs |action| once, at the first log line that holds |text|.
class ActOnLogLine : public rtc::LogSink {
 public:
  ActOnLogLine(std::string text, std::function<void()> action)
      : text_(std::move(text)), action_(std::move(action)) {
    // Registers at info level, so every line the store logs at that level or above reaches
    // OnLogMessage.
    rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
  }
  ~ActOnLogLine() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    // std::exchange clears action_ before calling it, so the action runs only once, even if it
    // logs a matching line itself.
    if (action_ && message.find(text_) != std::string::npos) std::exchange(action_, nullptr)();
  }

 private:
  std::string text_;
  std::function<void()> action_;
};

// A bad file is read once; one that changes after a failed try is read again.
TEST_F(SettingsTest, FileReplacedAfterAFailedTryIsReadAgain) {
  WriteFile(file(), "garbage");
  WriteFile(file(".lastGoodWrite"), wrapped("{\"from\":\"lastGoodWrite\"}"));
  WriteFile(dir_.file("new"), wrapped("{\"from\":\"main\"}"));
  // As soon as the garbage main file is reported bad, a good file is renamed over it. The store
  // must read the main file again rather than fall back to the copy.
  ActOnLogLine replace("was bad", [&] {
    ASSERT_EQ(rename(dir_.file("new").c_str(), file().c_str()), 0);
  });
  Settings settings(file(), "");
  EXPECT_EQ(get(settings, "from").asString(), "main");
  // The second read of the main file succeeds, so only one "was bad" line appears.
  EXPECT_EQ(log_.Count("was bad"), 1);
}

TEST_F(SettingsTest, ReadsFilesOfExistingUsers) {
  for (const char* name : {"uisettings_wrapped.txt", "uisettings_whole.txt"}) {
    SCOPED_TRACE(name);
    // APP_TESTDATA_DIR holds sample files in both stored forms: the wrapper and the whole-file
    // cipher text. The x value is above the signed 32-bit range.
    WriteFile(file(), ReadFile(std::string(APP_TESTDATA_DIR) + name));
    Settings settings(file(), "");
    EXPECT_EQ(get(settings, "lastLanguage").asString(), "de");
    EXPECT_EQ(
        get(settings, "windows")["http://127.0.0.1:9550/index.html?wsPort=9330"]["x"].asUInt(),
        4294967286u);
  }
}

TEST_F(SettingsTest, UnchangedTextIsNotWrittenAgain) {
  Settings settings(file(), "");
  set(settings, "did_stop_service", true);
  ASSERT_TRUE(settings.Save(false));
  // Overwriting the file behind the store's back shows whether a later save writes at all.
  WriteFile(file(), "sentinel");

  set(settings, "did_stop_service", true);
  EXPECT_TRUE(settings.Save(false));
  EXPECT_EQ(ReadFile(file()), "sentinel");

  set(settings, "did_stop_service", false);
  EXPECT_TRUE(settings.Save(false));
  EXPECT_FALSE(documentIn(file())["did_stop_service"].asBool());
}

// Lowers the file-size limit so that the next write fails part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // process. Only the soft limit is lowered.
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    // Restores the limit first, then the signal handler.
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_;
  sighandler_t previousHandler_;
};

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile) {
  Settings settings(file(), "");
  set(settings, "request_post_data", std::string(3000, 'r'));
  set(settings, "theme", 1);
  ASSERT_TRUE(settings.Save(false));
  const std::string good = ReadFile(file());

  set(settings, "theme", 2);
  {
    // The new text is about as long as good, so the write stops around its middle.
    FileSizeLimit limit(good.size() / 2);
    EXPECT_FALSE(settings.Save(false));
  }
  // Depending on where the stdio buffer reaches the limit, the error shows up while writing or
  // while flushing; exactly one of the two is logged.
  EXPECT_EQ(log_.Count("error fflushing settings file") + log_.Count("error writing settings"), 1);
  EXPECT_EQ(ReadFile(file()), good);
  // The partly written temporary file is removed.
  EXPECT_FALSE(FileExists(file(".tmp")));
  EXPECT_EQ(get(settings, "theme").asInt(), 2);  // kept in memory

  // The failed text was not remembered as saved: the next save writes it.
  EXPECT_TRUE(settings.Save(false));
  EXPECT_EQ(documentIn(file())["theme"].asInt(), 2);
}

TEST_F(SettingsTest, FailedRenameLeavesTheTemporaryFile) {
  // A folder at the main path makes renaming the temporary file onto it fail.
  ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
  Settings settings(file(), "");
  set(settings, "theme", 3);
  EXPECT_FALSE(settings.Save(false));
  EXPECT_EQ(log_.Count("error renaming settings file: "), 1);
  // The temporary file stays with the whole document and owner-only permissions.
  EXPECT_EQ(documentIn(file(".tmp"))["theme"].asInt(), 3);
  struct stat st;
  ASSERT_EQ(stat(file(".tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Files that are not settings documents, in place of the main file, with
// good copies beside them: each is refused at once, the document comes from
// the last-good-write copy and both copies keep their bytes.
TEST_F(SettingsTest, BadMainFilesFallBackToTheCopiesAndLeaveThemAlone) {
  const std::string good = wrapped("{\"lastLanguage\":\"fr\"}\n");
  std::string truncated = wrapped("{\"lastLanguage\":\"de\",\"theme\":2}");
  // Keeps only 32 cipher characters after the 9-character `"value":"` and closes the wrapper
  // again. The wrapper still parses, but its value is cut short.
  truncated = truncated.substr(0, truncated.find("\"value\":\"") + 9 + 32) + "\"}\n";
  const struct {
    const char* name;
    std::function<void(const std::string& p)> make;
    // A folder cannot be replaced by a renamed file, so a save there fails.
    bool replaceable;  // a save can put a file in its place
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
      {"link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, true},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false},
      {"100 MB of junk",
       [](const std::string& p) {
         ASSERT_TRUE(WriteFile(p, "junk"));
         // truncate extends the file with zeros to 100 MiB.
         ASSERT_EQ(truncate(p.c_str(), 100 << 20), 0);
       },
       true},
      {"wrong-typed member",
       [](const std::string& p) { WriteFile(p, wrapped("{\"windows\":\"broken\"}")); }, true},
      {"wrong-typed plain member",
       [](const std::string& p) { WriteFile(p, "{\"did_stop_service\":\"yes\"}"); }, true},
      {"truncated cipher text", [&](const std::string& p) { WriteFile(p, truncated); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogCollector log;
    const std::string p = dir.file("uisettings.txt");
    c.make(p);
    WriteFile(p + ".lastGoodWrite", good);
    WriteFile(p + ".lastGoodRead", good);

    Settings settings(p, "");
    EXPECT_EQ(get(settings, "lastLanguage").asString(), "fr");
    EXPECT_EQ(log.Count("settings file at " + p + " was bad"), 1);  // not read again
    EXPECT_EQ(log.Count("settings read from " + p + ".lastGoodWrite"), 1);
    EXPECT_EQ(ReadFile(p + ".lastGoodWrite"), good);
    EXPECT_EQ(ReadFile(p + ".lastGoodRead"), good);

    // A save replaces the bad file, where a file can take its place.
    set(settings, "theme", 1);
    // The save writes the document taken from the copy plus the new member.
    EXPECT_EQ(settings.Save(false), c.replaceable);
    if (c.replaceable) {
      EXPECT_EQ(documentIn(p)["lastLanguage"].asString(), "fr");
    }
  }
}

// A temporary file left by an earlier save, of any kind, is replaced; what a
// left-over link points to is never written.
TEST_F(SettingsTest, StaleTemporaryFilesAreReplaced) {
  const struct {
    const char* name;
    std::function<void(const std::string& temp, const std::string& outside)> make;
  } cases[] = {
      {"read-only file",
       [](const std::string& temp, const std::string&) {
         WriteFile(temp, "left over");
         ASSERT_EQ(chmod(temp.c_str(), 0400), 0);
       }},
      {"FIFO",
       [](const std::string& temp, const std::string&) {
         ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
       }},
      {"link to a file elsewhere",
       [](const std::string& temp, const std::string& outside) {
         ASSERT_EQ(symlink(outside.c_str(), temp.c_str()), 0);
       }},
      {"dangling link",
       [](const std::string& temp, const std::string&) {
         ASSERT_EQ(symlink("/nonexistent/settings", temp.c_str()), 0);
       }},
      {"empty folder",
       [](const std::string& temp, const std::string&) {
         ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
       }},
  };
  for (const auto& c : cases) {
    // Both temporary names a save uses: one for the main file and one for the last-good-write
    // copy.
    for (const char* stale : {".tmp", ".lastGoodWrite.tmp"}) {
      SCOPED_TRACE(std::string(c.name) + " at " + stale);
      TempDir dir;
      const std::string p = dir.file("uisettings.txt");
      // Any link points to this file, so the test can check that its target is never written.
      const std::string outside = dir.file("outside");
      WriteFile(outside, "outside");
      c.make(p + stale, outside);

      Settings settings(p, "");
      set(settings, "theme", 6);
      ASSERT_TRUE(settings.Save(false));
      EXPECT_EQ(documentIn(p)["theme"].asInt(), 6);
      EXPECT_EQ(ReadFile(p + ".lastGoodWrite"), ReadFile(p));
      // No temporary file is left, and there is no last-good-read copy because nothing was loaded.
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"outside", "uisettings.txt",
                                                               "uisettings.txt.lastGoodWrite"}));
      EXPECT_EQ(ReadFile(outside), "outside");
    }
  }
}

TEST_F(SettingsTest, TemporaryFileThatCannotBeRemovedFailsSavesLoggedOnce) {
  WriteFile(file(), wrapped("{\"theme\":1}"));
  const std::string good = ReadFile(file());
  // A folder that is not empty at ".tmp" cannot be removed, so every save fails until it is
  // emptied.
  ASSERT_EQ(mkdir(file(".tmp").c_str(), 0700), 0);
  WriteFile(file(".tmp/inside"), "x");
  Settings settings(file(), "");
  for (int theme = 2; theme <= 4; ++theme) {
    set(settings, "theme", theme);
    EXPECT_FALSE(settings.Save(false));
  }
  // One line for the run of failures, with the cause.
  EXPECT_EQ(log_.Count("error saving settings!"), 1);
  // The system's error text for the failed removal is logged once for the whole run of failures.
  EXPECT_EQ(log_.Count("Directory not empty"), 1);
  EXPECT_EQ(ReadFile(file()), good);

  // Once the folder is empty, the next save can clear it away and succeed, and the recovery is
  // logged.
  ASSERT_EQ(unlink(file(".tmp/inside").c_str()), 0);
  EXPECT_TRUE(settings.Save(false));
  EXPECT_EQ(documentIn(file())["theme"].asInt(), 4);
  EXPECT_EQ(log_.Count("settings saved to " + file() + " again"), 1);
  set(settings, "theme", 5);
  ASSERT_EQ(mkdir(file(".tmp").c_str(), 0700), 0);
  WriteFile(file(".tmp/inside"), "x");
  EXPECT_FALSE(settings.Save(false));
  EXPECT_EQ(log_.Count("error saving settings!"), 2);  // a new run of failures
}

// One write per save: the last-good-write copy is a second name of the file
// just written, and follows it to each new file.
TEST_F(SettingsTest, TheLastGoodWriteCopyIsTheNewFile) {
  WriteFile(file(), wrapped("{\"theme\":1}"));
  Settings settings(file(), "");
  struct stat copy, main, read;
  for (int theme = 2; theme <= 3; ++theme) {
    set(settings, "theme", theme);
    ASSERT_TRUE(settings.Save(false));
    ASSERT_EQ(stat(file().c_str(), &main), 0);
    ASSERT_EQ(stat(file(".lastGoodWrite").c_str(), &copy), 0);
    ASSERT_EQ(stat(file(".lastGoodRead").c_str(), &read), 0);
    // The copy is a hard link to the main file: same inode and two links, so no second write is
    // needed.
    EXPECT_EQ(copy.st_ino, main.st_ino);
    EXPECT_EQ(main.st_nlink, 2u);
    // The last-good-read copy is a separate file, written at load and not changed by saves.
    EXPECT_NE(read.st_ino, main.st_ino);
    EXPECT_EQ(main.st_mode & 0777, 0600u);
    EXPECT_EQ(documentIn(file(".lastGoodWrite"))["theme"].asInt(), theme);
  }
  EXPECT_EQ(documentIn(file(".lastGoodRead"))["theme"].asInt(), 1);
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"uisettings.txt", "uisettings.txt.lastGoodRead",
                                      "uisettings.txt.lastGoodWrite"}));
}

// A program killed at random moments while it loads and saves: the file
// always holds the old or the new document, and the copies stay loadable.
// The moments count from the saver's start, whatever starting it costs.
TEST_F(SettingsTest, KilledSavesLeaveTheOldOrTheNewDocument) {
  std::random_device seed;
  // The seed comes from the device and is printed in the trace, so a failing run can be replayed.
  const unsigned first = seed();
  std::mt19937 random(first);
  std::uniform_int_distribution<int> delayUs(0, 50000);
  WriteFile(file(), wrapped("{\"theme\":1}\n"));
  int last = 1;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("seed " + std::to_string(first) + ", round " + std::to_string(round));
    int ready[2];
    // The saver writes a byte to this pipe once it has started, so the delay before the kill
    // counts from then.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      // The child runs the saver with the settings path and the number of the pipe's write end.
      execl(SETTINGS_SAVER, SETTINGS_SAVER, file().c_str(), fd.c_str(), static_cast<char*>(nullptr));
      // If exec fails, the child exits without writing, read returns 0, and the assertion below
      // fails.
      _exit(127);
    }
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    // Waits a random 0 to 50 ms, and only if the ready byte arrived.
    if (got == 1) usleep(delayUs(random));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The saver must still be running when it is killed; a saver that ended on its own means no
    // save was cut off.
    ASSERT_TRUE(got == 1 && WIFSIGNALED(status)) << "the saver ended by itself: " << status;
    const int now = documentIn(file())["theme"].asInt();
    // Every round leaves a complete document whose theme never goes backward.
    EXPECT_GE(now, last);
    // A copy may lag when kills keep landing between a rename and the next.
    if (FileExists(file(".lastGoodWrite"))) {
      EXPECT_LE(documentIn(file(".lastGoodWrite"))["theme"].asInt(), now);
    }
    if (FileExists(file(".lastGoodRead"))) {
      EXPECT_LE(documentIn(file(".lastGoodRead"))["theme"].asInt(), now);
    }
    last = now;
  }
  // At least one save completed over the 200 rounds, and a fresh load sees the last one.
  EXPECT_GT(last, 1);
  Settings fresh(file(), "");
  EXPECT_EQ(get(fresh, "theme").asInt(), last);
}

TEST_F(SettingsTest, LeftoverTemporaryFileDoesNotWidenTheMode) {
  WriteFile(file(".tmp"), "left over");
  // A stale ".tmp" with wider permissions must not pass them on to the saved file.
  ASSERT_EQ(chmod(file(".tmp").c_str(), 0644), 0);
  Settings settings(file(), "");
  set(settings, "theme", 5);
  ASSERT_TRUE(settings.Save(false));
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, StoreWithoutPathTouchesNoFile) {
  // With an empty path, Save fails and nothing is created in the test's folder.
  Settings settings("", "");
  set(settings, "theme", 1);
  EXPECT_FALSE(settings.Save(false));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(SettingsTest, PreferredPathIsReadFirstAndWritten) {
  const std::string preferred = dir_.file("preferred.txt");
  WriteFile(file(), wrapped("{\"from\":\"path\"}"));
  {
    // The preferred file is missing, so the document comes from the path. The save then writes to
    // the preferred file.
    Settings settings(file(), preferred);  // preferred file missing
    EXPECT_EQ(get(settings, "from").asString(), "path");
    set(settings, "theme", 1);
    ASSERT_TRUE(settings.Save(false));
    EXPECT_EQ(documentIn(preferred)["from"].asString(), "path");
  }
  WriteFile(file(), wrapped("{\"from\":\"changed\"}"));
  // Once the preferred file exists, it is read instead of the changed main file. When both names
  // are the same, the main file is read.
  Settings again(file(), preferred);
  EXPECT_EQ(get(again, "from").asString(), "path");
  Settings same(file(), file());
  EXPECT_EQ(get(same, "from").asString(), "changed");
}

TEST_F(SettingsTest, VerifiedSaveAnnouncesTheDocumentReadBack) {
  Settings settings(file(), "");
  std::vector<Json::Value> announced;
  // SignalChanged delivers the document read back from the file after a save that wrote it.
  settings.SignalChanged.Connect([&](const Json::Value& v) { announced.push_back(v); });
  set(settings, "theme", 7);
  set(settings, "messaging_data", parseJson(R"([{"id":1,"title":"Grüße \"q\" \\ \n"}])"));
  ASSERT_TRUE(settings.Save(false));
  ASSERT_TRUE(settings.Save(false));  // unchanged: nothing written, nothing announced
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["theme"].asInt(), 7);
  EXPECT_EQ(announced[0], documentIn(file()));
}

// The verified save takes the text read back for the document held only
// when a load would take that document: one it would refuse is written, but
// neither copied as the last good write nor announced, however the member
// was changed and however many saves of other members follow.
TEST_F(SettingsTest, ASavedDocumentALoadWouldRefuseIsNotKeptAsGood) {
  // An array nested 512 levels deep around the number 1.
  Json::Value deep(1);
  for (int i = 0; i < 512; ++i) {
    Json::Value outer(Json::arrayValue);
    outer.append(std::move(deep));
    deep = std::move(outer);
  }
  struct Case {
    const char* name;
    const char* key;
    Json::Value value;
  } cases[] = {{"wrong-typed member", "theme", "dark"},
               {"nested deeper than a load reads", "messaging_data", deep}};
  for (const Case& c : cases) {
    // Each refused value is applied both through a Get reference and through Update.
    for (const bool byReference : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (byReference ? ", through Get" : ", through Update"));
      TempDir dir;
      const std::string path = dir.file("uisettings.txt");
      Settings settings(path, "");
      auto change = [&](const char* key, const Json::Value& value) {
        if (byReference) {
          set(settings, key, value);
        } else {
          settings.Update(key, [&](Json::Value& member) { member = value; });
        }
      };
      std::vector<Json::Value> announced;
      settings.SignalChanged.Connect([&](const Json::Value& v) { announced.push_back(v); });
      // The first save writes a loadable document, which becomes the good last-good-write copy.
      change("theme", 1);
      change("unrelated", 0);
      ASSERT_TRUE(settings.Save(false));
      const std::string good = ReadFile(path + ".lastGoodWrite");

      change(c.key, c.value);
      for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        change("unrelated", save);  // the refused member is kept as it was
        // The save succeeds and writes the file. But the read-back is refused, so the copy keeps
        // its old bytes and nothing new is announced.
        EXPECT_TRUE(settings.Save(false));
        EXPECT_NE(ReadFile(path), good) << "the file holds the new text";
        EXPECT_EQ(ReadFile(path + ".lastGoodWrite"), good);
        EXPECT_EQ(announced.size(), 1u);
      }
      // Each refused read-back logs a "was bad" line for the main path.
      EXPECT_GE(log_.Count("settings file at " + path + " was bad"), 2);

      // Setting the member to null makes the document loadable again, so copying and announcing
      // resume.
      change(c.key, Json::Value());
      change("theme", 2);
      ASSERT_TRUE(settings.Save(false));
      EXPECT_EQ(ReadFile(path + ".lastGoodWrite"), ReadFile(path));
      ASSERT_EQ(announced.size(), 2u);
      EXPECT_EQ(announced[1]["theme"].asInt(), 2);
    }
  }
}

// A number the reader could not take back (an infinity) is saved as null,
// as NaN is: the file, its last good copy and what the save announces all
// load, whichever way the member was changed.
TEST_F(SettingsTest, NonFiniteNumbersAreSavedAsNullAndLoadAgain) {
  const double inf = std::numeric_limits<double>::infinity();
  Settings settings(file(), "");
  std::vector<Json::Value> announced;
  settings.SignalChanged.Connect([&](const Json::Value& v) { announced.push_back(v); });
  set(settings, "theme", 3);
  set(settings, "plus", inf);
  set(settings, "minus", -inf);
  set(settings, "nan", std::nan(""));
  // Appending to a missing member makes it an array, so its infinity is saved as null inside a
  // list.
  settings.Update("list", [&](Json::Value& member) {
    member.append(1.5);
    member.append(inf);
  });
  ASSERT_TRUE(settings.Save(false));
  ASSERT_EQ(announced.size(), 1u);
  // The main file and its copy must decode to the same document the save announced.
  for (const std::string copy : {"", ".lastGoodWrite"}) {
    SCOPED_TRACE("uisettings.txt" + copy);
    const Json::Value document = documentIn(file(copy));
    for (const char* key : {"plus", "minus", "nan"}) EXPECT_TRUE(document[key].isNull()) << key;
    EXPECT_EQ(document["list"], parseJson("[1.5,null]"));
    EXPECT_EQ(document["theme"].asInt(), 3);
    EXPECT_EQ(document, announced[0]);
  }
  // The read-back accepts the nulls, so nothing is logged as bad.
  EXPECT_EQ(log_.Count("was bad"), 0);
  // Each copy alone loads again.
  Settings again(file(), "");
  EXPECT_EQ(get(again, "theme").asInt(), 3);
  // Removing the main file makes the next load come from the last-good-write copy.
  ASSERT_EQ(unlink(file().c_str()), 0);
  Settings fromCopy(file(), "");
  EXPECT_EQ(get(fromCopy, "theme").asInt(), 3);
  EXPECT_EQ(log_.Count("settings read from " + file(".lastGoodWrite")), 1);
}

TEST_F(SettingsTest, ConcurrentSetsFromTwoThreadsAllReachTheFile) {
  Settings settings(file(), "");
  constexpr int kRounds = 40;
  // Each thread appends to its own list under the lock, then saves outside it, so saves from the
  // two threads overlap.
  auto writer = [&](const char* key) {
    for (int i = 1; i <= kRounds; ++i) {
      {
        rtc::CritScope lock(settings.GetLock());
        Json::Value& list = settings.Get(key);
        list.append(i);
      }
      EXPECT_TRUE(settings.Save(false));
    }
  };
  std::thread first(writer, "first");
  std::thread second(writer, "second");
  first.join();
  second.join();

  // The overlapping saves leave no temporary file behind.
  EXPECT_FALSE(FileExists(file(".tmp")));
  Settings fresh(file(), "");
  for (const char* key : {"first", "second"}) {
    const Json::Value list = get(fresh, key);
    // All 40 appends from each thread reached the file, the last one holding 40.
    ASSERT_EQ(list.size(), static_cast<Json::ArrayIndex>(kRounds)) << key;
    EXPECT_EQ(list[kRounds - 1].asInt(), kRounds) << key;
  }
}

}  // namespace
