#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>

#include "base/crypto.h"
#include "base/cryptoconstants.h"
#include "base/safejson.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace {

constexpr int kLoadTriesPerFile = 4;
constexpr int kLoadRetryDelayMs = 5;
constexpr char kTempSuffix[] = ".tmp";
constexpr char kLastGoodWriteSuffix[] = ".lastGoodWrite";
constexpr char kLastGoodReadSuffix[] = ".lastGoodRead";

// Compact JSON text ending in a line feed, members in byte order of their
// names.
bool compactText(const Json::Value& value, std::string* text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  try {
    *text = Json::writeString(builder, value) + "\n";
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "error serialising settings: " << e.what();
    return false;
  }
}

// The whole content of |path|; false when it can't be opened or read.
bool readWholeFile(const std::string& path, std::string* content) {
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return false;
  content->clear();
  char chunk[8192];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) content->append(chunk, got);
  const bool ok = !ferror(file);
  fclose(file);
  return ok;
}

std::string systemError(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Writes |text| to "<path>.tmp", readable by the owner only, and renames it
// over |path|. A temporary file whose write, flush or close failed is removed
// so that it can never replace a good file.
bool replaceFile(const std::string& path, const std::string& text) {
  const std::string temp = path + kTempSuffix;
  const int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  // An existing temporary file keeps its mode through open().
  FILE* file = fd < 0 || fchmod(fd, S_IRUSR | S_IWUSR) != 0 ? nullptr : fdopen(fd, "w");
  if (!file) {
    RTC_LOG(LS_ERROR) << "error saving settings!";
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    return false;
  }
  const char* failure = nullptr;
  if (fwrite(text.data(), 1, text.size(), file) != text.size()) {
    failure = "error writing settings to file";
  } else if (fflush(file) != 0) {
    failure = "error fflushing settings file";
  } else if (fsync(fileno(file)) != 0) {
    RTC_LOG(LS_ERROR) << "error fsyncing settings file";
  }
  if (fclose(file) != 0 && !failure) failure = "error closing settings file";
  if (failure) {
    RTC_LOG(LS_ERROR) << failure;
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    RTC_LOG(LS_ERROR) << "error renaming settings file: " << systemError(errno);
    return false;
  }
  return true;
}

}  // namespace

Settings* Settings::GetInstance(const std::string& path, const std::string& preferredPath) {
  static std::once_flag once;
  static Settings* instance = nullptr;
  std::call_once(once, [&] { instance = new Settings(path, preferredPath); });
  return instance;
}

Settings::Settings(const std::string& path, const std::string& preferredPath)
    : path_(path), preferredPath_(preferredPath) {
  if (preferredPath_ == path_) preferredPath_.clear();
  if (!preferredPath_.empty() && Load(preferredPath_)) return;
  Load(path_);
}

Json::Value& Settings::Get(const char* key) {
  rtc::CritScope lock(&settingsCrit_);
  if (settings_.isNull()) settings_ = Json::Value(Json::objectValue);
  return settings_[key];
}

bool Settings::Has(const char* key) {
  rtc::CritScope lock(&settingsCrit_);
  return braidnet::json::hasMember(settings_, key);
}

bool Settings::Save(bool unused) { return Save(std::string(), true); }

bool Settings::Save(const std::string& path, bool verify) {
  std::string target = path;
  if (target.empty()) {
    rtc::CritScope lock(&settingsCrit_);
    target = preferredPath_.empty() ? path_ : preferredPath_;
  }
  return SaveToFile(target, verify);
}

bool Settings::SaveToFile(const std::string& path, bool verify) {
  Json::Value readBack;
  bool saved;
  {
    rtc::CritScope lock(&settingsCrit_);
    saved = SaveLocked(path, verify, &readBack);
  }
  if (saved && !readBack.isNull()) SignalChanged(readBack);
  return saved;
}

// The whole save holds the lock, so that saves from two threads never share
// the temporary file and the newest document is the one written last.
bool Settings::SaveLocked(const std::string& path, bool verify, Json::Value* readBack) {
  std::string text;
  if (!compactText(settings_, &text)) return false;
  const size_t hash = std::hash<std::string>()(text);
  if (verify) {
    auto known = savedHashes_.find(path);
    if (known != savedHashes_.end() && known->second == hash) return true;
  }
  if (path.empty()) return false;

  std::string fileText;
  if (!compactText(braidnet::encodeSecretValue(text), &fileText)) return false;
  if (!replaceFile(path, fileText)) return false;
  if (!verify) return true;

  // Remembered only once the file holds the text, so that a failed save is
  // tried again by the next one.
  savedHashes_[path] = hash;
  Json::Value written = ReadSettingsFile(path);
  if (!written.isNull()) {
    SaveLocked(path + kLastGoodWriteSuffix, false, nullptr);
    *readBack = std::move(written);
  }
  return true;
}

bool Settings::Load(const std::string& path) {
  rtc::CritScope lock(&settingsCrit_);
  if (path.empty()) return false;
  const std::string candidates[] = {path, path + kLastGoodWriteSuffix, path + kLastGoodReadSuffix};
  for (const std::string& candidate : candidates) {
    for (int attempt = 0; attempt < kLoadTriesPerFile; ++attempt) {
      Json::Value loaded = ReadSettingsFile(candidate);
      if (!loaded.isNull()) {
        settings_ = std::move(loaded);
        if (&candidate != &candidates[2]) Save(path + kLastGoodReadSuffix, false);
        return true;
      }
      rtc::Thread::SleepMs(kLoadRetryDelayMs);
    }
  }
  return false;
}

Json::Value Settings::ReadSettingsFile(const std::string& path) {
  std::string content;
  if (!readWholeFile(path, &content)) return Json::Value();

  // Plain: the settings object itself. Wrapped: a secret value. Anything
  // else: the legacy form, one cipher text for the whole file.
  Json::Value parsed;
  braidnet::json::parse(content, &parsed);
  std::string text;
  if (parsed.isObject()) {
    if (!braidnet::json::hasMember(parsed, braidnet::kSecretSchemeKey)) return parsed;
    text = braidnet::decodeSecretValue(parsed);
  } else {
    text = braidnet::decryptStringWithBuiltInKey(content);
  }
  Json::Value settings;
  if (braidnet::json::parseObject(text, &settings)) return settings;
  RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad";
  return Json::Value();
}
