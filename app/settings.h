#ifndef APP_SETTINGS_H_
#define APP_SETTINGS_H_

#include <json/json.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/settingstext.h"
#include "rtc_base/critical_section.h"
#include "rtc_base/signal.h"

// The process-wide store of persistent settings: one JSON object kept in
// memory and in one file, wrapped as a secret value. Every change is saved at
// once; a save writes "<path>.tmp", syncs it and renames it over the file,
// then reads it back and keeps a copy in "<path>.lastGoodWrite" (a second
// name of the same file where the file system allows), then syncs the
// folder. A load tries the file, then "<path>.lastGoodWrite", then
// "<path>.lastGoodRead", up to four times each (a file that has not changed
// since it failed is not read again); a load from one of the first two
// refreshes the last-good-read copy. Only regular files of up to 64 MiB that
// hold a valid document (isValidSettingsDocument) are taken.
//
// A file in the keyring scheme that failed only because its key can't be
// used now (the key store is refused, or there is no kernel keyring) holds
// settings a key can still read: before a save replaces it, its bytes are
// kept as "<file>.keyringKept" (settingsfiles::keepAside) for the user to
// put back once the key store is repaired.
//
// Lock: Get() hands out a reference into the document. Whoever reads or
// changes the document through it holds GetLock() for as long as it uses the
// reference, and calls Save() after releasing the lock. Find() and Update()
// hand out nothing: the text of a member only ever reached through them is
// kept from one save to the next until it changes (SettingsText).
class Settings {
 public:
  // The first call creates the store with these paths and loads it; later
  // calls return it and ignore their arguments.
  static Settings* GetInstance(const std::string& path, const std::string& preferredPath);

  // Saves go to |preferredPath| when it is given and differs from |path|; a
  // load reads it first and falls back to |path|.
  Settings(const std::string& path, const std::string& preferredPath);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  rtc::RecursiveCriticalSection* GetLock() { return &settingsCrit_; }

  // The top-level member |key|, added as null when missing (a null document
  // becomes an object first). The member may change through the reference
  // at any time: from now on its text is written afresh at every save.
  Json::Value& Get(const char* key);
  // A copy of the member |key|, added as null when missing, as Get adds it.
  Json::Value Find(const char* key);
  // Changes the member |key| (added as null when missing) through |change|,
  // under the lock; |change| keeps no reference to it. Saves nothing.
  void Update(const char* key, const std::function<void(Json::Value&)>& change);
  bool Has(const char* key);

  // Saves the document to its file with verification; the flag changes
  // nothing. False when the file could not be replaced.
  bool Save(bool unused);
  // An empty |path| means the store's own file.
  bool Save(const std::string& path, bool verify);
  // With |verify|, a text equal to the one last saved to |path| is not
  // written again (true), and a written file is read back; when it holds
  // the text written, it is copied to "<path>.lastGoodWrite" and the
  // document is announced through SignalChanged.
  bool SaveToFile(const std::string& path, bool verify);
  bool Load(const std::string& path);
  // The settings document held in one file in any of its forms, or null.
  Json::Value ReadSettingsFile(const std::string& path);

  // Emitted after a verified save, with the document the file was read back
  // as (the one saved), with the store's lock released by the save.
  rtc::Signal<const Json::Value&> SignalChanged;

 private:
  // SaveToFile under the lock; |readBack| receives the document to announce
  // (null: nobody listens, and no copy is made).
  bool SaveLocked(const std::string& path, bool verify, Json::Value* readBack);
  // Whether |path|, just written, holds |text| (encrypted) and that text is
  // a document a load would take. Caller holds the lock.
  bool ReadsBackAsWritten(const std::string& path, const std::string& text);
  // Replaces |path| with |fileText| through its temporary file.
  bool ReplaceFile(const std::string& path, const std::string& fileText);
  // Makes "<path>.lastGoodWrite" hold |fileText|, just written to |path|.
  void KeepLastGoodWrite(const std::string& path, const std::string& fileText);
  // Logs the first failure of a run of failed saves of |path|.
  void NoteSave(const std::string& path, bool saved, const std::string& failure);
  // Before |path| is replaced: when it is the held file, keeps its bytes
  // aside. False when they could not be kept: |path| must stay.
  bool KeepHeldFile(const std::string& path);
  // The member |key|, added as null when missing. Caller holds the lock.
  Json::Value& MemberLocked(const char* key);

  rtc::RecursiveCriticalSection settingsCrit_;
  Json::Value settings_;
  SettingsText text_;  // the document's text, member by member
  std::string path_;
  std::string preferredPath_;
  std::map<std::string, size_t> savedHashes_;
  // The length of the last save's text: the next is written into room for
  // about as much, not grown to it step by step.
  size_t lastTextSize_ = 0;
  std::set<std::string> failingSaves_;  // files whose last save failed
  // The newest file a load could not read only because its key could not be
  // used now, and its bytes, until they are kept aside.
  std::string heldPath_;
  std::string heldContent_;
};

#endif  // APP_SETTINGS_H_
