#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "app/settingsdocument.h"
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
// Far above the largest document the program writes (the message feed of up
// to 4 MiB, escaped and encrypted); a larger file is not read at all.
constexpr off_t kMaxFileBytes = off_t{64} << 20;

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

// What tells one version of a file from another.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modifiedNs = -1;
  int64_t changedNs = -1;
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
};

FileStamp stampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

bool isUnchanged(const std::string& path, const FileStamp& stamp) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && stampOf(st) == stamp;
}

std::string systemError(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The whole content of the regular file |path|. A missing file gives false
// and an empty |refusal|; anything else that can't be read (a link, a FIFO,
// a device, a folder, a file above the size bound) gives false and the
// reason in |refusal|. Never follows a link and never blocks on a FIFO.
// |stamp| receives what identifies this version of the file, when it was
// opened.
bool readWholeFile(const std::string& path, std::string* content, std::string* refusal,
                   FileStamp* stamp) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ELOOP) {
      *refusal = "it is a symbolic link";
      if (lstat(path.c_str(), &st) == 0) *stamp = stampOf(st);
    } else if (error != ENOENT) {
      *refusal = "it cannot be opened: " + systemError(error);
    }
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *refusal = "it cannot be examined: " + systemError(errno);
  } else {
    *stamp = stampOf(st);
    if (!S_ISREG(st.st_mode)) {
      *refusal = "it is not a regular file";
    } else if (st.st_size > kMaxFileBytes) {
      *refusal = "it is too large (" + std::to_string(st.st_size) + " bytes)";
    }
  }
  if (!refusal->empty()) {
    close(fd);
    return false;
  }
  content->clear();
  content->reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *refusal = "it cannot be read: " + systemError(errno);
      break;
    }
    content->append(chunk, static_cast<size_t>(got));
    if (content->size() > static_cast<size_t>(kMaxFileBytes)) {
      *refusal = "it is too large (it grew while read)";
      break;
    }
  }
  close(fd);
  if (refusal->empty()) return true;
  content->clear();
  return false;
}

// Removes whatever is left at |temp| from an earlier save: a file, a link,
// a FIFO or an empty folder. False, with the cause, when something stays.
bool removeStale(const std::string& temp, std::string* failure) {
  if (unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
  int error = errno;
  if ((error == EISDIR || error == EPERM) && rmdir(temp.c_str()) == 0) return true;
  if (error == EISDIR || error == EPERM) error = errno;
  *failure = "error saving settings! cannot remove the stale " + temp + ": " + systemError(error);
  return false;
}

// Writes all of |text| to |fd|.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Writes |text| to "<path>.tmp", a new file readable by the owner only,
// syncs it and renames it over |path|. A temporary file whose write or close
// failed is removed so that it can never replace a good file. The folder is
// not synced here. False with the cause in |failure|.
bool replaceFile(const std::string& path, const std::string& text, std::string* failure) {
  const std::string temp = path + kTempSuffix;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(temp.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier save that never finished.
    if (!removeStale(temp, failure)) return false;
    fd = open(temp.c_str(), flags, S_IRUSR | S_IWUSR);
  }
  if (fd < 0) {
    *failure = "error saving settings! cannot create " + temp + ": " + systemError(errno);
    return false;
  }
  const char* failed = nullptr;
  int error = 0;
  if (!writeAll(fd, text)) {
    failed = "error writing settings to file";
    error = errno;
  } else if (fsync(fd) != 0) {
    RTC_LOG(LS_ERROR) << "error fsyncing settings file: " << systemError(errno);
  }
  if (close(fd) != 0 && !failed) {
    failed = "error closing settings file";
    error = errno;
  }
  if (failed) {
    *failure = std::string(failed) + " " + temp + ": " + systemError(error);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *failure = "error renaming settings file: " + systemError(errno);
    return false;
  }
  return true;
}

// Makes the renames in the folder of |path| durable.
void syncFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    RTC_LOG(LS_ERROR) << "error fsyncing the settings folder " << folder << ": "
                      << systemError(errno);
  }
  if (fd >= 0) close(fd);
}

// The settings document held in one file in any of its forms, or null.
Json::Value readDocument(const std::string& path, FileStamp* stamp) {
  std::string content;
  std::string refusal;
  if (!readWholeFile(path, &content, &refusal, stamp)) {
    if (!refusal.empty()) {
      RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad: " << refusal;
    }
    return Json::Value();
  }

  // Plain: the settings object itself. Wrapped: a secret value. Anything
  // else: the legacy form, one cipher text for the whole file.
  Json::Value parsed;
  braidnet::json::parse(content, &parsed);
  Json::Value settings;
  if (parsed.isObject() && !braidnet::json::hasMember(parsed, braidnet::kSecretSchemeKey)) {
    settings = std::move(parsed);
  } else {
    const std::string text = parsed.isObject() ? braidnet::decodeSecretValue(parsed)
                                               : braidnet::decryptStringWithBuiltInKey(content);
    if (!braidnet::json::parseObject(text, &settings)) {
      RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad";
      return Json::Value();
    }
  }
  // A document with wrong-typed settings is never taken, so it can never
  // replace a good copy.
  std::string problem;
  if (!isValidSettingsDocument(settings, &problem)) {
    RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad: " << problem;
    return Json::Value();
  }
  return settings;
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
  if (!ReplaceFile(path, fileText)) return false;
  if (verify) {
    // Remembered only once the file holds the text, so that a failed save is
    // tried again by the next one.
    savedHashes_[path] = hash;
    Json::Value written = ReadSettingsFile(path);
    if (!written.isNull()) {
      KeepLastGoodWrite(path, fileText);
      *readBack = std::move(written);
    }
  }
  // One sync of the folder makes both renames durable.
  syncFolder(path);
  return true;
}

bool Settings::ReplaceFile(const std::string& path, const std::string& fileText) {
  std::string failure;
  const bool replaced = replaceFile(path, fileText, &failure);
  NoteSave(path, replaced, failure);
  return replaced;
}

// The last-good-write copy holds the bytes just written and read back: a
// second name for the new file, made under the copy's temporary name and
// renamed over the copy, costs no second write. Where the file system has no
// hard links, the copy is written as a file of its own.
void Settings::KeepLastGoodWrite(const std::string& path, const std::string& fileText) {
  const std::string copy = path + kLastGoodWriteSuffix;
  const std::string temp = copy + kTempSuffix;
  std::string failure;
  bool linked = link(path.c_str(), temp.c_str()) == 0;
  if (!linked && errno == EEXIST) {
    if (!removeStale(temp, &failure)) {
      NoteSave(copy, false, failure);
      return;
    }
    linked = link(path.c_str(), temp.c_str()) == 0;
  }
  if (!linked) {
    ReplaceFile(copy, fileText);
    return;
  }
  const bool renamed = rename(temp.c_str(), copy.c_str()) == 0;
  if (!renamed) {
    failure = "error renaming settings file: " + systemError(errno);
    unlink(temp.c_str());
  }
  NoteSave(copy, renamed, failure);
}

// A run of failed saves of one file is logged once, with its cause.
void Settings::NoteSave(const std::string& path, bool saved, const std::string& failure) {
  if (saved) {
    if (failingSaves_.erase(path)) RTC_LOG(LS_INFO) << "settings saved to " << path << " again";
    return;
  }
  if (failingSaves_.insert(path).second) {
    RTC_LOG(LS_ERROR) << failure << " (" << path << " keeps its last saved text)";
  }
}

bool Settings::Load(const std::string& path) {
  rtc::CritScope lock(&settingsCrit_);
  if (path.empty()) return false;
  const std::string candidates[] = {path, path + kLastGoodWriteSuffix, path + kLastGoodReadSuffix};
  bool anyFile = false;
  for (const std::string& candidate : candidates) {
    for (int attempt = 0; attempt < kLoadTriesPerFile; ++attempt) {
      FileStamp stamp;
      Json::Value loaded = readDocument(candidate, &stamp);
      if (!loaded.isNull()) {
        RTC_LOG(LS_INFO) << "settings read from " << candidate;
        settings_ = std::move(loaded);
        if (&candidate != &candidates[2]) Save(path + kLastGoodReadSuffix, false);
        return true;
      }
      anyFile = anyFile || stamp.size >= 0;
      rtc::Thread::SleepMs(kLoadRetryDelayMs);
      // A file that is there and has not changed since it was read would
      // only fail again, after reading all of it once more.
      if (stamp.size >= 0 && isUnchanged(candidate, stamp)) break;
    }
  }
  if (anyFile) RTC_LOG(LS_ERROR) << "no good settings file at " << path << "; starting empty";
  return false;
}

Json::Value Settings::ReadSettingsFile(const std::string& path) {
  FileStamp stamp;
  return readDocument(path, &stamp);
}
