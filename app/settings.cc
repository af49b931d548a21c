#include "app/settings.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "app/secretvaluetext.h"
#include "app/settingsdocument.h"
#include "app/settingsfiles.h"
#include "base/crypto.h"
#include "base/cryptoconstants.h"
#include "base/jsontext.h"
#include "base/safejson.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace {

constexpr int kLoadTriesPerFile = 4;
constexpr int kLoadRetryDelayMs = 5;
constexpr char kLastGoodWriteSuffix[] = ".lastGoodWrite";
constexpr char kLastGoodReadSuffix[] = ".lastGoodRead";

using settingsfiles::FileStamp;
using settingsfiles::kTempSuffix;
using settingsfiles::readWholeFile;
using settingsfiles::removeStale;
using settingsfiles::systemError;

// Compact JSON text ending in a line feed, members in byte order of their
// names, every character outside ASCII a \u escape: the form settings files
// have always held. |text| is replaced.
bool compactText(const std::function<void(std::string*)>& append, std::string* text) {
  try {
    text->clear();
    append(text);
    text->push_back('\n');
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "error serialising settings: " << e.what();
    return false;
  }
}

bool compactText(const Json::Value& value, std::string* text) {
  return compactText(
      [&value](std::string* out) {
        braidnet::json::appendCompactText(value, braidnet::json::TextForm::kAsciiEscaped, out);
      },
      text);
}

// What one read of a settings file found beside the document.
struct FileRead {
  FileStamp stamp;
  // The file holds a sound text of the keyring scheme that its key could not
  // read now (the key store was refused, or there is no kernel keyring): the
  // key may read it later. |content| then holds the file's bytes.
  bool heldByKey = false;
  std::string content;
};

// A document with wrong-typed settings is never taken, so it can never
// replace a good copy.
bool isTakenDocument(const std::string& path, const Json::Value& settings) {
  std::string problem;
  if (!isValidSettingsDocument(settings, &problem)) {
    RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad: " << problem;
    return false;
  }
  return true;
}

// What a settings file's bytes hold: the settings object itself (plain), or
// a text to decrypt: a secret value, most often in the very text a save
// writes (read without the JSON reader), or else the legacy form, one
// cipher text for the whole file.
struct FileText {
  bool plain = false;
  Json::Value document;  // when plain
  std::string text;      // decrypted, when not plain; empty when it failed
  braidnet::KeyringFailure keyringFailure = braidnet::KeyringFailure::kNone;
};

// |content| is left as it was unless it held the very text a save writes.
FileText decryptContent(std::string* content) {
  FileText file;
  if (settingsfiles::directSecretValue(content, braidnet::kSecretSchemeLegacy)) {
    file.text = braidnet::decryptStringWithBuiltInKey(*content);
    return file;
  }
  Json::Value parsed;
  braidnet::json::parse(*content, &parsed);
  if (parsed.isObject() && !braidnet::json::hasMember(parsed, braidnet::kSecretSchemeKey)) {
    file.plain = true;
    file.document = std::move(parsed);
    return file;
  }
  file.text = parsed.isObject() ? braidnet::decodeSecretValue(parsed, &file.keyringFailure)
                                : braidnet::decryptStringWithBuiltInKey(*content);
  return file;
}

// The whole content of the settings file |path|, or false (a refusal logged).
bool readSettingsBytes(const std::string& path, std::string* content, FileStamp* stamp) {
  std::string refusal;
  if (readWholeFile(path, content, &refusal, stamp)) return true;
  if (!refusal.empty()) {
    RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad: " << refusal;
  }
  return false;
}

// The settings document held in one file in any of its forms, or null.
Json::Value readDocument(const std::string& path, FileRead* read) {
  std::string content;
  if (!readSettingsBytes(path, &content, &read->stamp)) return Json::Value();
  FileText file = decryptContent(&content);
  Json::Value settings;
  if (file.plain) {
    settings = std::move(file.document);
  } else if (!braidnet::json::parseObject(file.text, &settings)) {
    if (braidnet::keyMayStillRead(file.keyringFailure)) {
      RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad: its key can't be used now ("
                        << (file.keyringFailure == braidnet::KeyringFailure::kKeyRefused
                                ? "the key store was refused"
                                : "no kernel keyring")
                        << "); it is kept aside before a save replaces it";
      read->heldByKey = true;
      read->content = std::move(content);
    } else {
      RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad";
    }
    return Json::Value();
  }
  return isTakenDocument(path, settings) ? settings : Json::Value();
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

Json::Value& Settings::MemberLocked(const char* key) {
  if (settings_.isNull()) settings_ = Json::Value(Json::objectValue);
  return settings_[key];
}

Json::Value& Settings::Get(const char* key) {
  rtc::CritScope lock(&settingsCrit_);
  text_.HandedOut(key);
  return MemberLocked(key);
}

Json::Value Settings::Find(const char* key) {
  rtc::CritScope lock(&settingsCrit_);
  return MemberLocked(key);
}

void Settings::Update(const char* key, const std::function<void(Json::Value&)>& change) {
  rtc::CritScope lock(&settingsCrit_);
  text_.Changed(key);
  change(MemberLocked(key));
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
  // Asked before the store's lock: a slot may take it under the signal's.
  Json::Value* announced = SignalChanged.HasSlots() ? &readBack : nullptr;
  bool saved;
  {
    rtc::CritScope lock(&settingsCrit_);
    saved = SaveLocked(path, verify, announced);
  }
  if (saved && !readBack.isNull()) SignalChanged(readBack);
  return saved;
}

// The whole save holds the lock, so that saves from two threads never share
// the temporary file and the newest document is the one written last.
bool Settings::SaveLocked(const std::string& path, bool verify, Json::Value* readBack) {
  std::string text;
  text.reserve(lastTextSize_ + 64);
  if (!compactText([this](std::string* out) { text_.Append(settings_, out); }, &text)) {
    return false;
  }
  lastTextSize_ = text.size();
  const size_t hash = std::hash<std::string>()(text);
  if (verify) {
    auto known = savedHashes_.find(path);
    if (known != savedHashes_.end() && known->second == hash) return true;
  }
  if (path.empty()) return false;

  std::string fileText;
  const Json::Value wrapper = braidnet::encodeSecretValue(text);
  if (!settingsfiles::directSecretValueText(wrapper, &fileText) &&
      !compactText(wrapper, &fileText)) {
    return false;
  }
  if (!ReplaceFile(path, fileText)) return false;
  if (verify) {
    // Remembered only once the file holds the text, so that a failed save is
    // tried again by the next one.
    savedHashes_[path] = hash;
    if (ReadsBackAsWritten(path, text)) {
      KeepLastGoodWrite(path, fileText);
      if (readBack) {
        // What a load of the file gives: a non-finite number is written null.
        *readBack = settings_;
        braidnet::json::nullNonFiniteNumbers(readBack);
      }
    }
  }
  // One sync of the folder makes both renames durable.
  settingsfiles::syncFolder(path);
  return true;
}

// The file read back and decrypted is compared with the text written, byte
// for byte: equal text is the document held, which a load would take when it
// is sound and within the reader's depth. That checks what reading it again
// would, without parsing it. The depth was found as the text was written.
bool Settings::ReadsBackAsWritten(const std::string& path, const std::string& text) {
  std::string content;
  FileStamp stamp;
  if (!readSettingsBytes(path, &content, &stamp)) return false;
  const FileText file = decryptContent(&content);
  if (file.plain || file.text != text) {
    RTC_LOG(LS_ERROR) << "settings file at " << path << " did not read back as written";
    return false;
  }
  if (!settings_.isObject() || !text_.WithinParseDepth()) {
    RTC_LOG(LS_ERROR) << "settings file at " << path << " was bad: "
                      << (settings_.isObject() ? "nested too deep" : "not an object");
    return false;
  }
  return isTakenDocument(path, settings_);
}

bool Settings::ReplaceFile(const std::string& path, const std::string& fileText) {
  if (!KeepHeldFile(path)) return false;
  std::string failure;
  const bool replaced = settingsfiles::replaceFile(path, fileText, &failure);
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
  if (!KeepHeldFile(copy)) return;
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

// Settings a key can still read are never destroyed: the held file's bytes
// go aside before the file is replaced, and the file stays as it is when
// they can't.
bool Settings::KeepHeldFile(const std::string& path) {
  if (heldPath_.empty() || path != heldPath_) return true;
  std::string kept;
  std::string failure;
  bool fresh = false;
  if (!settingsfiles::keepAside(heldPath_, heldContent_, &kept, &fresh, &failure)) {
    // The file helpers' own failures already say so.
    const std::string prefix = "error saving settings! ";
    const bool said = failure.compare(0, prefix.size(), prefix) == 0;
    NoteSave(path, false, said ? failure : prefix + failure);
    return false;
  }
  RTC_LOG(LS_WARNING) << "settings file " << heldPath_
                      << " holds settings its key can't read now; "
                      << (fresh ? "kept it as " : "it is already kept as ") << kept
                      << ": put it back once the key store is repaired";
  heldPath_.clear();
  heldContent_.clear();
  heldContent_.shrink_to_fit();
  return true;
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
      FileRead read;
      const FileStamp& stamp = read.stamp;
      Json::Value loaded = readDocument(candidate, &read);
      // The first such file is the newest a key can still read.
      if (read.heldByKey && heldPath_.empty()) {
        heldPath_ = candidate;
        heldContent_ = std::move(read.content);
      }
      if (!loaded.isNull()) {
        RTC_LOG(LS_INFO) << "settings read from " << candidate;
        if (heldPath_ == candidate) heldPath_.clear();  // it changed and reads now
        settings_ = std::move(loaded);
        text_.Reset();
        if (&candidate != &candidates[2]) Save(path + kLastGoodReadSuffix, false);
        return true;
      }
      anyFile = anyFile || stamp.size >= 0;
      rtc::Thread::SleepMs(kLoadRetryDelayMs);
      // A file that is there and has not changed since it was read would
      // only fail again, after reading all of it once more.
      if (stamp.size >= 0 && settingsfiles::isUnchanged(candidate, stamp)) break;
    }
  }
  if (anyFile) RTC_LOG(LS_ERROR) << "no good settings file at " << path << "; starting empty";
  return false;
}

Json::Value Settings::ReadSettingsFile(const std::string& path) {
  FileRead read;
  return readDocument(path, &read);
}
