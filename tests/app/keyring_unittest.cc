#include "base/keyring.h"

#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "base/crypto.h"
#include "base/keystore.h"
#include "base/keyutilslib.h"
#include "base/safejson.h"
#include "rtc_base/base64.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"

namespace {

using testing_util::FileExists;
using testing_util::ListDir;
using testing_util::LogCollector;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

const std::string kTestData = APP_TESTDATA_DIR;

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Values made by make_keyring_vectors.py: name -> (plain text, cipher text).
std::map<std::string, std::pair<std::string, std::string>> vectors() {
  std::map<std::string, std::pair<std::string, std::string>> all;
  std::ifstream in(kTestData + "keyring_vectors.txt");
  std::string name, plain, cipher;
  while (in >> name >> plain >> cipher) {
    all[name] = {plain == "-" ? std::string() : fromHex(plain), cipher};
  }
  return all;
}

Json::Value parseJson(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(braidnet::json::parse(text, &v)) << text;
  return v;
}

// Type and permission bits, without following a symlink.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Runs |body| in a forked child, a process of its own with an empty process
// keyring, and returns what it returned.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string result = body();
    size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return result;
}

// Every file of a folder with its content.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(folder)) files[name] = ReadFile(folder + name);
  return files;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!braidnet::isKeyringAvailable()) GTEST_SKIP() << "no kernel keyring here";
    store_ = dir_.file("keystore/");
    braidnet::setKeyStoreFolder(store_);
    braidnet::forgetProcessKeyForTesting();
  }
  void TearDown() override {
    braidnet::forgetProcessKeyForTesting();
    braidnet::setKeyStoreFolder("");
  }

  // The pair made by the test-data script, in a private key store.
  void installScriptPair() {
    ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
    for (const char* name : {braidnet::kSeedFileName, braidnet::kKeyFileName}) {
      ASSERT_TRUE(WriteFile(store_ + name, ReadFile(kTestData + "keystore/" + name)));
      ASSERT_EQ(chmod((store_ + name).c_str(), 0600), 0);
    }
  }

  TempDir dir_;
  std::string store_;
  LogCollector log_;
};

TEST_F(KeyringTest, ValuesMadeOutsideDecryptInANewProcess) {
  installScriptPair();
  const auto before = snapshot(store_);
  const auto values = vectors();
  ASSERT_EQ(values.size(), 6u);
  const std::string failures = inChild([&] {
    std::string out;
    for (const auto& [name, value] : values) {
      if (name == "foreign") continue;
      const std::string prefixed = "keyctl." + value.second;
      Json::Value scheme2(Json::objectValue);
      scheme2["scheme"] = 2;
      scheme2["value"] = prefixed;
      if (braidnet::decryptWithKeyring(value.second) != value.first) out += name + " raw;";
      if (braidnet::decodeSecretValue(scheme2) != value.first) out += name + " scheme 2;";
      if (!value.first.empty() && braidnet::decodeSecretValue(Json::Value(prefixed)) != value.first)
        out += name + " scheme 0;";
    }
    return out;
  });
  EXPECT_EQ(failures, "");
  EXPECT_EQ(snapshot(store_), before);  // nothing written, not even a lock file

  // A value wrapped under another key.
  EXPECT_EQ(braidnet::decryptWithKeyring(values.at("foreign").second), "");
  EXPECT_EQ(log_.Count("Failed to decrypt AES key"), 1);
}

// The desktop application's case: encryption off, a settings file in the
// keyring scheme beside the script's pair.
TEST_F(KeyringTest, SettingsFileInTheKeyringSchemeLoads) {
  installScriptPair();
  const auto before = snapshot(store_);
  const std::string path = dir_.file("uisettings.txt");
  ASSERT_TRUE(WriteFile(path, ReadFile(kTestData + "uisettings_keyring.txt")));
  const std::string result = inChild([&] {
    braidnet::disableKeyringEncryption();
    Settings settings(path, "");
    rtc::CritScope lock(settings.GetLock());
    return braidnet::json::asString(settings.Get("lastLanguage"));
  });
  EXPECT_EQ(result, "de");
  const Json::Value copy = parseJson(ReadFile(path + ".lastGoodRead"));
  EXPECT_EQ(braidnet::json::getInt(copy, "scheme"), 1);
  EXPECT_EQ(parseJson(braidnet::decodeSecretValue(copy))["lastLanguage"], "de");
  EXPECT_EQ(snapshot(store_), before);
}

TEST_F(KeyringTest, RoundTripAcrossProcesses) {
  const std::string text = "{\"lastLanguage\":\"fr\"}\n";
  const std::string cipher = inChild([&] {
    const std::string c = braidnet::encryptWithKeyring(text);
    return braidnet::decryptWithKeyring(c) == text ? c : std::string("no round trip");
  });
  const std::string blob = rtc::Base64::Decode(cipher);
  ASSERT_EQ(blob.size(), text.size() + 286) << cipher;
  EXPECT_EQ(blob.substr(0, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(modeOf(store_), 040700u);
  EXPECT_EQ(modeOf(store_ + braidnet::kSeedFileName), 0100600u);
  EXPECT_EQ(modeOf(store_ + braidnet::kKeyFileName), 0100600u);
  EXPECT_EQ(ReadFile(store_ + braidnet::kSeedFileName).size(), 88u);

  // Another process finds the key in the key file alone.
  EXPECT_EQ(inChild([&] { return braidnet::decryptWithKeyring(cipher); }), text);

  // Without the key file, decryption fails and makes nothing.
  ASSERT_EQ(unlink((store_ + braidnet::kKeyFileName).c_str()), 0);
  const auto before = snapshot(store_);
  EXPECT_EQ(inChild([&] {
              LogCollector log;
              const std::string plain = braidnet::decryptWithKeyring(cipher);
              return plain + (log.Count("Failed to load RSA key") == 1 ? "logged" : "");
            }),
            "logged");
  EXPECT_EQ(snapshot(store_), before);
}

// A garbage scheme-2 value and no key store: the settings stay unreadable
// and no key is made.
TEST_F(KeyringTest, GarbageWithoutKeysMakesNoKey) {
  const std::string result = inChild([&] {
    Json::Value value(Json::objectValue);
    value["scheme"] = 2;
    value["value"] = "keyctl." + rtc::Base64::Encode(std::string(400, 'g'));
    const std::string plain = braidnet::decodeSecretValue(value);
    return plain.empty() ? "empty" : plain;
  });
  EXPECT_EQ(result, "empty");
  EXPECT_FALSE(FileExists(store_));
}

TEST_F(KeyringTest, TamperedValuesFail) {
  const std::string text = "some settings text";
  const std::string blob = rtc::Base64::Decode(braidnet::encryptWithKeyring(text));
  ASSERT_EQ(blob.size(), text.size() + 286);
  auto flip = [&](size_t at) {
    std::string b = blob;
    b[at] ^= 0x01;
    return rtc::Base64::Encode(b);
  };
  std::string longPrefix = blob;
  longPrefix[0] = 0x0f;
  struct Case {
    const char* name;
    std::string input;
    const char* line;
  } cases[] = {
      {"wrapped key", flip(2 + 100), "Failed to decrypt AES key"},
      {"IV", flip(2 + 256 + 3), "Decryption failed (auth tag mismatch)"},
      {"tag", flip(2 + 256 + 12 + 5), "Decryption failed (auth tag mismatch)"},
      {"cipher text", flip(blob.size() - 1), "Decryption failed (auth tag mismatch)"},
      {"29 bytes", rtc::Base64::Encode(blob.substr(0, 29)), "Invalid encrypted data size"},
      {"length too large", rtc::Base64::Encode(longPrefix), "Invalid data format"},
      {"not Base64", "%%% not base64 %%%", "Invalid encrypted data size"},
      {"Base64 then junk", rtc::Base64::Encode(blob) + "!!", "Invalid data format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCollector log;
    EXPECT_EQ(braidnet::decryptWithKeyring(c.input), "");
    EXPECT_EQ(log.Count(c.line), 1);
  }
  EXPECT_EQ(braidnet::decryptWithKeyring(rtc::Base64::Encode(blob)), text);
}

TEST_F(KeyringTest, SwitchedOffEncryptsNothingButStillDecrypts) {
  installScriptPair();
  const auto before = snapshot(store_);
  const auto value = vectors().at("settings");
  const std::string result = inChild([&] {
    braidnet::disableKeyringEncryption();
    std::string out;
    if (!braidnet::encryptWithKeyring("x").empty()) out += "encrypted;";
    if (braidnet::json::getInt(braidnet::encodeSecretValue("x"), "scheme") != 1) out += "scheme;";
    if (!braidnet::isKeyringAvailable()) out += "unavailable;";
    if (braidnet::decryptWithKeyring(value.second) != value.first) out += "decrypt;";
    return out;
  });
  EXPECT_EQ(result, "");
  EXPECT_EQ(snapshot(store_), before);
}

TEST_F(KeyringTest, WithoutTheLibraryTheLegacySchemeServes) {
  const std::string result = inChild([] {
    LogCollector log;
    braidnet::setKeyutilsLibraryNamesForTesting({"libkeyutils-missing.so.9"});
    std::string out;
    if (braidnet::isKeyringAvailable()) out += "available;";
    if (braidnet::json::getInt(braidnet::encodeSecretValue("x"), "scheme") != 1) out += "scheme;";
    // A library without the entry points.
    braidnet::setKeyutilsLibraryNamesForTesting({"libkeyutils-missing.so.9", "libcrypto.so.3"});
    if (braidnet::isKeyringAvailable()) out += "available without symbols;";
    if (log.Count("Failed to load keyutils symbols") != 1) out += "no symbols line;";
    return out;
  });
  EXPECT_EQ(result, "");
}

// Folders and files that aren't private to this user are not used, with a
// line naming the reason; nothing in them is replaced.
TEST_F(KeyringTest, RefusesFoldersAndFilesNotPrivate) {
  installScriptPair();
  const auto value = vectors().at("one");
  const std::string outside = dir_.file("outside/");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(outside + "rsa_key.der", ReadFile(store_ + braidnet::kKeyFileName)));
  ASSERT_EQ(chmod((outside + "rsa_key.der").c_str(), 0600), 0);
  const std::string link = dir_.file("link");
  ASSERT_EQ(symlink(store_.c_str(), link.c_str()), 0);

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
    std::string folder;
    std::string line;
  } cases[] = {
      {"folder open to others", [&] { chmod(store_.c_str(), 0755); },
       [&] { chmod(store_.c_str(), 0700); }, store_,
       "refused: it is open to group or others (mode 0755); not used"},
      {"folder is a symlink", [] {}, [] {}, link,
       "Key store folder " + link + " refused: it is a symbolic link; not used"},
      {"key file open to others",
       [&] { chmod((store_ + braidnet::kKeyFileName).c_str(), 0640); },
       [&] { chmod((store_ + braidnet::kKeyFileName).c_str(), 0600); }, store_,
       "rsa_key.der refused: it is open to group or others (mode 0640); not used"},
      {"key file is a folder",
       [&] {
         rename((store_ + braidnet::kKeyFileName).c_str(), dir_.file("saved").c_str());
         mkdir((store_ + braidnet::kKeyFileName).c_str(), 0700);
       },
       [&] {
         rmdir((store_ + braidnet::kKeyFileName).c_str());
         rename(dir_.file("saved").c_str(), (store_ + braidnet::kKeyFileName).c_str());
       },
       store_, "rsa_key.der refused: it is not a regular file; not used"},
      {"key file is a symlink",
       [&] {
         rename((store_ + braidnet::kKeyFileName).c_str(), dir_.file("saved").c_str());
         symlink((outside + "rsa_key.der").c_str(), (store_ + braidnet::kKeyFileName).c_str());
       },
       [&] {
         unlink((store_ + braidnet::kKeyFileName).c_str());
         rename(dir_.file("saved").c_str(), (store_ + braidnet::kKeyFileName).c_str());
       },
       store_, "Key store file " + store_ + "rsa_key.der refused: it is a symbolic link; not used"},
      {"folder of another user, open to others",
       [&] {
         chown(store_.c_str(), 65534, 65534);
         chmod(store_.c_str(), 0750);
       },
       [&] {
         chown(store_.c_str(), geteuid(), getegid());
         chmod(store_.c_str(), 0700);
       },
       store_,
       "refused: it belongs to another user (uid 65534) and it is open to group or others "
       "(mode 0750); not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).find("another user") != std::string::npos && geteuid() != 0) continue;
    c.spoil();
    braidnet::setKeyStoreFolder(c.folder);
    const auto before = snapshot(store_);
    const std::string result = inChild([&] {
      LogCollector log;
      std::string out;
      if (!braidnet::decryptWithKeyring(value.second).empty()) out += "decrypted;";
      if (!braidnet::encryptWithKeyring("x").empty()) out += "encrypted;";
      if (log.Count(c.line) == 0) out += "no line;";
      return out;
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(snapshot(store_), before);
    c.mend();
  }
  EXPECT_EQ(modeOf(store_ + braidnet::kKeyFileName), 0100600u);  // the symlink was not replaced
  braidnet::setKeyStoreFolder(store_);
  EXPECT_EQ(inChild([&] { return braidnet::decryptWithKeyring(value.second); }), value.first);
}

// A key store folder or key file of another user's that an ordinary user
// can't even open is refused as another user's, the one reason whose repair
// (as root, `chown -R USER: keystore`) mends it; after that repair the user
// reads the values again.
TEST_F(KeyringTest, AnotherUsersEntryThatCantBeOpenedIsNamedAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the store to another user";
  constexpr uid_t kUser = 65534;
  installScriptPair();
  const auto value = vectors().at("one");
  const std::string folder = store_.substr(0, store_.size() - 1);
  // The ordinary user reaches the store through the test's folder.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  auto chownStore = [&](uid_t uid) {
    for (const std::string& path : {folder, store_ + braidnet::kSeedFileName,
                                    store_ + braidnet::kKeyFileName}) {
      ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
    }
  };
  // Reads |value| as the ordinary user: "" when it decrypts, else what failed.
  auto readAsUser = [&](const std::string& line) {
    return inChild([&] {
      if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
          setresuid(kUser, kUser, kUser) != 0) {
        return std::string("can't become the user");
      }
      LogCollector log;
      braidnet::KeyringFailure failure = braidnet::KeyringFailure::kNone;
      const std::string plain = braidnet::decryptWithKeyring(value.second, &failure);
      std::string out;
      if (line.empty()) return plain == value.first ? out : "not decrypted;";
      if (!plain.empty()) out += "decrypted;";
      if (failure != braidnet::KeyringFailure::kKeyRefused) out += "not refused;";
      if (!braidnet::encryptWithKeyring("x").empty()) out += "encrypted;";
      if (log.Count(line) == 0) out += "no line;";
      return out;
    });
  };

  struct Case {
    const char* name;
    std::string rootsOwn;  // left to root, mode kept; the rest is the user's
    std::string line;
  } cases[] = {
      {"folder", folder,
       "Key store folder " + folder + " refused: it belongs to another user (uid 0); not used"},
      {"key file", store_ + braidnet::kKeyFileName,
       "Key store file " + store_ + braidnet::kKeyFileName +
           " refused: it belongs to another user (uid 0); not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chownStore(kUser);
    ASSERT_EQ(chown(c.rootsOwn.c_str(), 0, 0), 0);
    const auto before = snapshot(store_);
    EXPECT_EQ(readAsUser(c.line), "");
    EXPECT_EQ(snapshot(store_), before);
    chownStore(kUser);  // the repair
    EXPECT_EQ(readAsUser(""), "");
  }
  chownStore(geteuid());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
}

// Key material that can't be used is left as it is, and no new pair is made
// over it.
TEST_F(KeyringTest, UnusableKeyFilesAreNeverReplaced) {
  installScriptPair();
  const std::string seed = ReadFile(kTestData + "keystore/rsa_key.seed");
  const std::string key = ReadFile(kTestData + "keystore/rsa_key.der");
  struct Case {
    const char* name;
    std::string seed;
    std::string key;
    const char* line;
  } cases[] = {
      {"seed with an empty first line", "\n" + seed, key, "Failed to get encryption seed"},
      {"other seed", std::string(seed).replace(0, 4, "AAAA"), key,
       "Failed to decrypt key file (wrong seed or corrupted)"},
      {"key file not Base64", seed, "%%%%", "Failed to decode base64 key file"},
      {"empty key file", seed, "", "Failed to read key file or file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(store_ + braidnet::kSeedFileName, c.seed));
    ASSERT_TRUE(WriteFile(store_ + braidnet::kKeyFileName, c.key));
    const auto before = snapshot(store_);
    const std::string result = inChild([&] {
      LogCollector log;
      std::string out;
      if (!braidnet::encryptWithKeyring("x").empty()) out += "encrypted;";
      if (log.Count(c.line) == 0) out += "no line;";
      if (log.Count("Failed to get RSA key") != 1) out += "no failure line;";
      return out;
    });
    EXPECT_EQ(result, "");
    // Byte for byte; only a lock file may have appeared.
    auto after = snapshot(store_);
    after.erase("rsa_key.lock");
    EXPECT_EQ(after, before);
  }
}

TEST_F(KeyringTest, ReadsAPairInTheRootFolderWithoutWritingThere) {
  const std::string root = dir_.file("root/");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  for (const char* name : {braidnet::kSeedFileName, braidnet::kKeyFileName}) {
    ASSERT_TRUE(WriteFile(root + name, ReadFile(kTestData + "keystore/" + name)));
    ASSERT_EQ(chmod((root + name).c_str(), 0600), 0);
  }
  braidnet::setRootKeyFolderForTesting(root);
  const auto before = snapshot(root);
  const auto value = vectors().at("settings");
  EXPECT_EQ(inChild([&] { return braidnet::decryptWithKeyring(value.second); }), value.first);
  // With no folder of its own either.
  braidnet::setKeyStoreFolder("");
  EXPECT_EQ(inChild([&] { return braidnet::decryptWithKeyring(value.second); }), value.first);
  // Open to others: not used.
  chmod((root + braidnet::kKeyFileName).c_str(), 0644);
  EXPECT_EQ(inChild([&] { return braidnet::decryptWithKeyring(value.second); }), "");
  EXPECT_EQ(snapshot(root), before);
  braidnet::setRootKeyFolderForTesting("/");
}

// Threads of a new process that encrypt at once share one key pair.
TEST_F(KeyringTest, ConcurrentFirstUseMakesOnePair) {
  constexpr int kThreads = 8;
  std::vector<std::string> ciphers(kThreads);
  std::vector<std::string> decrypted(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ciphers[i] = braidnet::encryptWithKeyring("text " + std::to_string(i));
      decrypted[i] = braidnet::decryptWithKeyring(ciphers[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ListDir(store_),
            (std::vector<std::string>{"rsa_key.der", "rsa_key.lock", "rsa_key.seed"}));
  // As a new process would: every value opens with the stored pair.
  braidnet::forgetProcessKeyForTesting();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(decrypted[i], "text " + std::to_string(i));
    EXPECT_EQ(braidnet::decryptWithKeyring(ciphers[i]), "text " + std::to_string(i));
  }
  EXPECT_EQ(log_.Count("Failed"), 0);
}

// A settings file in the legacy scheme holding |document|.
std::string legacyFile(const std::string& document) {
  return "{\"scheme\":1,\"value\":\"" + braidnet::encryptStringWithBuiltInKey(document) + "\"}\n";
}

// The language of the settings file |path| read as a new process would.
std::string languageIn(const std::string& path) {
  return inChild([&] {
    braidnet::disableKeyringEncryption();
    Settings settings(path, "");
    rtc::CritScope lock(settings.GetLock());
    return braidnet::json::asString(settings.Get("lastLanguage"));
  });
}

// Runs the program's case in a new process: the settings at |path| are
// opened, one setting is changed and saved, and then another. Gives the
// language the store started with, then any problems: |keptLine| must be
// logged once, or, when empty, nothing kept at all.
std::string startChangeAndSave(const std::string& path, const std::string& keptLine,
                               bool withoutLibrary = false) {
  return inChild([&] {
    LogCollector log;
    if (withoutLibrary) braidnet::setKeyutilsLibraryNamesForTesting({"libkeyutils-missing.so.9"});
    braidnet::disableKeyringEncryption();
    Settings settings(path, "");
    std::string out;
    {
      rtc::CritScope lock(settings.GetLock());
      out = braidnet::json::asString(settings.Get("lastLanguage"));
      settings.Get("theme") = 1;
    }
    if (!settings.Save(false)) out += " not saved";
    {
      rtc::CritScope lock(settings.GetLock());
      settings.Get("theme") = 2;
    }
    if (!settings.Save(false)) out += " second not saved";
    if (keptLine.empty() ? log.Count("keyringKept") != 0 : log.Count(keptLine) != 1) {
      out += " not one line \"" + keptLine + "\"";
    }
    return out;
  });
}

// The settings under the key, with the key store refused: the program
// starts from the last-good-read copy, and its saves keep the file the key
// can still read aside instead of destroying it. Once the store is private
// again that copy reads with the key to the settings written under it, and
// put back in place it is what the program starts from.
TEST_F(KeyringTest, SettingsTheKeyCanStillReadAreKeptAside) {
  installScriptPair();
  const std::string path = dir_.file("uisettings.txt");
  const std::string kept = path + ".keyringKept";
  const std::string original = ReadFile(kTestData + "uisettings_keyring.txt");
  ASSERT_TRUE(WriteFile(path, original));
  ASSERT_TRUE(WriteFile(path + ".lastGoodWrite", original));
  ASSERT_TRUE(WriteFile(path + ".lastGoodRead", legacyFile("{\"lastLanguage\":\"en\"}\n")));
  const auto keys = snapshot(store_);
  ASSERT_EQ(chmod(store_.c_str(), 0770), 0);

  EXPECT_EQ(startChangeAndSave(path, "kept it as " + kept), "en");
  EXPECT_EQ(ReadFile(kept), original);
  EXPECT_EQ(modeOf(kept), 0100600u);
  EXPECT_EQ(braidnet::json::getInt(parseJson(ReadFile(path)), "scheme"), 1);
  EXPECT_NE(ReadFile(path + ".lastGoodWrite"), original);
  EXPECT_EQ(ListDir(dir_.file("")),
            (std::vector<std::string>{"keystore", "uisettings.txt", "uisettings.txt.keyringKept",
                                      "uisettings.txt.lastGoodRead",
                                      "uisettings.txt.lastGoodWrite"}));
  EXPECT_EQ(snapshot(store_), keys);

  ASSERT_EQ(chmod(store_.c_str(), 0700), 0);
  const std::string plain = inChild([&] {
    braidnet::KeyringFailure failure = braidnet::KeyringFailure::kMalformed;
    const std::string text = braidnet::decodeSecretValue(parseJson(ReadFile(kept)), &failure);
    return failure == braidnet::KeyringFailure::kNone ? text : "failed";
  });
  EXPECT_EQ(parseJson(plain), parseJson("{\"lastLanguage\":\"de\"}"));
  ASSERT_EQ(rename(kept.c_str(), path.c_str()), 0);
  EXPECT_EQ(languageIn(path), "de");
}

// Only a sound text whose key can't be used now is kept; a file that no key
// will read goes as before.
TEST_F(KeyringTest, KeepsOnlyWhatAKeyCanStillRead) {
  const auto values = vectors();
  const std::string sound = "{\"scheme\":2,\"value\":\"keyctl." + values.at("settings").second +
                            "\"}\n";
  const std::string garbage =
      "{\"scheme\":2,\"value\":\"keyctl." + rtc::Base64::Encode(std::string(400, 'g')) + "\"}\n";
  const std::string foreign =
      "{\"scheme\":2,\"value\":\"keyctl." + values.at("foreign").second + "\"}\n";
  auto keyFile = [&] { return store_ + braidnet::kKeyFileName; };
  struct Case {
    const char* name;
    std::string file;
    std::function<void()> spoil;
    bool withoutLibrary;
    bool kept;
  } cases[] = {
      {"garbage, store refused", garbage, [&] { chmod(store_.c_str(), 0707); }, false, false},
      {"under another key", foreign, [] {}, false, false},
      {"no key files", sound, [&] { unlink(keyFile().c_str()); }, false, false},
      {"key file open to others", sound, [&] { chmod(keyFile().c_str(), 0640); }, false, true},
      {"key file of another user", sound, [&] { chown(keyFile().c_str(), 65534, 65534); }, false,
       true},
      {"no kernel keyring", sound, [] {}, true, true},
      {"garbage, no kernel keyring", garbage, [] {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "key file of another user" && geteuid() != 0) continue;
    TempDir dir;
    store_ = dir.file("keystore/");
    braidnet::setKeyStoreFolder(store_);
    installScriptPair();
    c.spoil();
    const std::string path = dir.file("uisettings.txt");
    ASSERT_TRUE(WriteFile(path, c.file));
    ASSERT_TRUE(WriteFile(path + ".lastGoodRead", legacyFile("{\"lastLanguage\":\"en\"}\n")));
    const std::string line = c.kept ? "kept it as " + path + ".keyringKept" : "";
    EXPECT_EQ(startChangeAndSave(path, line, c.withoutLibrary), "en");
    EXPECT_EQ(FileExists(path + ".keyringKept"), c.kept);
    if (c.kept) {
      EXPECT_EQ(ReadFile(path + ".keyringKept"), c.file);
    }
  }
}

// A kept copy is never overwritten, nor made twice; when none can be made
// the file stays as it is and the save fails.
TEST_F(KeyringTest, KeptCopiesAreNeverOverwritten) {
  installScriptPair();
  const std::string path = dir_.file("uisettings.txt");
  const std::string kept = path + ".keyringKept";
  const std::string original = ReadFile(kTestData + "uisettings_keyring.txt");
  ASSERT_EQ(chmod(store_.c_str(), 0770), 0);
  auto prepare = [&] {
    ASSERT_TRUE(WriteFile(path, original));
    ASSERT_TRUE(WriteFile(path + ".lastGoodRead", legacyFile("{\"lastLanguage\":\"en\"}\n")));
  };

  // The same bytes already kept: that is the copy.
  prepare();
  ASSERT_TRUE(WriteFile(kept, original));
  EXPECT_EQ(startChangeAndSave(path, "it is already kept as " + kept), "en");
  EXPECT_FALSE(FileExists(kept + ".2"));

  // Other bytes there: the next free name.
  prepare();
  ASSERT_TRUE(WriteFile(kept, "an older copy"));
  EXPECT_EQ(startChangeAndSave(path, "kept it as " + kept + ".2"), "en");
  EXPECT_EQ(ReadFile(kept), "an older copy");
  EXPECT_EQ(ReadFile(kept + ".2"), original);

  // Saves that can't keep the file aside: the file is not replaced, and the
  // save says so once, with one "error saving settings!" in front.
  auto failingSaves = [&](const std::string& line) {
    return inChild([&] {
      LogCollector log;
      braidnet::disableKeyringEncryption();
      Settings settings(path, "");
      {
        rtc::CritScope lock(settings.GetLock());
        settings.Get("theme") = 1;
      }
      std::string out = settings.Save(false) ? "saved;" : "";
      {
        rtc::CritScope lock(settings.GetLock());
        settings.Get("theme") = 2;
      }
      if (settings.Save(false)) out += "saved again;";
      if (log.Count("error saving settings! " + line) != 1) out += "not logged once;";
      if (log.Count("error saving settings! error saving settings!") != 0) out += "said twice;";
      return out;
    });
  };
  // No free name.
  prepare();
  ASSERT_EQ(unlink((kept + ".2").c_str()), 0);
  for (int n = 2; n <= 9; ++n) {
    ASSERT_EQ(mkdir((kept + "." + std::to_string(n)).c_str(), 0700), 0);
  }
  EXPECT_EQ(failingSaves("cannot keep " + path), "");
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(ReadFile(kept), "an older copy");
  // A free name, but the copy's temporary file can't be made.
  prepare();
  ASSERT_EQ(rmdir((kept + ".9").c_str()), 0);
  ASSERT_EQ(mkdir((kept + ".tmp").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(kept + ".tmp/inside", "x"));
  EXPECT_EQ(failingSaves("cannot remove the stale " + kept + ".tmp"), "");
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_FALSE(FileExists(kept + ".9"));
}

// The path of the loaded libkeyutils, or empty.
std::string keyutilsPath() {
  void* handle = dlopen("libkeyutils.so.1", RTLD_LAZY | RTLD_LOCAL);
  Dl_info info;
  if (!handle || dladdr(dlsym(handle, "add_key"), &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

// A failed load of the library is tried again at the next call; a load that
// succeeded holds.
TEST_F(KeyringTest, AFailedLibraryLoadIsTriedAgain) {
  const std::string library = keyutilsPath();
  ASSERT_FALSE(library.empty());
  const std::string late = dir_.file("libkeyutils-late.so.1");
  const std::string result = inChild([&] {
    braidnet::setKeyutilsLibraryNamesForTesting({late});
    std::string out;
    if (braidnet::isKeyringAvailable()) out += "available before;";
    if (braidnet::isKeyringAvailable()) out += "available before, twice;";
    if (symlink(library.c_str(), late.c_str()) != 0) return std::string("no symlink");
    if (!braidnet::isKeyringAvailable()) out += "not tried again;";
    unlink(late.c_str());
    if (!braidnet::isKeyringAvailable()) out += "not kept loaded;";
    return out;
  });
  EXPECT_EQ(result, "");

  // Threads of a new process asking at once share one load.
  braidnet::setKeyutilsLibraryNamesForTesting({"libkeyutils.so.1", "libkeyutils.so"});
  std::vector<const braidnet::KeyutilsApi*> apis(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < apis.size(); ++i) {
    threads.emplace_back([&, i] { apis[i] = braidnet::keyutils(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_NE(apis[0], nullptr);
  EXPECT_EQ(std::set<const braidnet::KeyutilsApi*>(apis.begin(), apis.end()).size(), 1u);
}

}  // namespace
