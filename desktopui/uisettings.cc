/*
 * Reads and writes the desktop UI's entries in the shared Settings document, one member per key
 * below. Setters go through updateValue, which changes one member and then saves the whole
 * document; getters return a copy found by key. initUiSettings must run first, because it is the
 * only call that passes the file path to Settings::GetInstance, and every later call passes empty
 * strings and uses the instance it made. Window state is kept per page URL as an object of seven
 * members inside the "windows" member.
 */
#include "desktopui/uisettings.h"

#include <functional>

#include "app/settings.h"
#include "base/safejson.h"
#include "sdk/translation.h"

namespace {

// These strings are the member names in the saved file; renaming one leaves data saved under the
// old name unread.
constexpr char kLastLanguage[] = "lastLanguage";
constexpr char kWindows[] = "windows";
constexpr char kMessagingShownIds[] = "messaging_shown_ids";
constexpr char kMessagingData[] = "messaging_data";
constexpr char kRequestPostData[] = "request_post_data";
constexpr char kMessagingSettingsConfig[] = "messaging_settings_config";
constexpr char kUiHwa[] = "ui_hwa";
constexpr char kDidStopService[] = "did_stop_service";
constexpr char kTheme[] = "theme";

// The store exists once initUiSettings has run.
Settings* store() { return Settings::GetInstance(std::string(), std::string()); }

// A copy of the member |key| (null when missing).
Json::Value getValue(const char* key) { return store()->Find(key); }

// Changes the member |key| through |change| and saves the document. The save
// runs with the lock released: it takes it itself.
void updateValue(const char* key, const std::function<void(Json::Value&)>& change) {
  Settings* settings = store();
  settings->Update(key, change);
  settings->Save(false);
}

// The member is overwritten whole: an old object and the new value are never merged.
void setValue(const char* key, const Json::Value& value) {
  updateValue(key, [&value](Json::Value& member) { member = value; });
}

// |value| made an object when it is anything else.
Json::Value& asObject(Json::Value& value) {
  // Any earlier non-object value, such as a number or null, is discarded here.
  if (!value.isObject()) value = Json::Value(Json::objectValue);
  return value;
}

}  // namespace

void initUiSettings(const std::string& path) {
  Settings* settings = Settings::GetInstance(path, std::string());
  // Without a saved language, the language already in effect stays and nothing is written.
  if (!settings->Has(kLastLanguage)) return;
  SetLanguage(braidnet::json::asString(settings->Find(kLastLanguage)));
}

// Recorded so that the next initUiSettings call starts in this language.
void setLastLanguage(const std::string& language) { setValue(kLastLanguage, language); }

void getWindowSettings(const std::string& url, WindowSettings& settings) {
  Json::Value saved;
  {
    Settings* uiStore = store();
    // Has and Find run under one hold of the lock, so both see the same document; the copy lets
    // the members be read after the lock is released at the closing brace.
    rtc::CritScope lock(uiStore->GetLock());
    // A URL with no saved entry returns with |settings| untouched, so the caller's values act as
    // defaults; likewise, each member below is read only when present.
    if (!uiStore->Has(kWindows)) return;
    const Json::Value windows = uiStore->Find(kWindows);
    if (!braidnet::json::hasMember(windows, url.c_str())) return;
    saved = braidnet::json::member(windows, url.c_str());
  }
  using braidnet::json::hasMember;
  // Positions and sizes are stored unsigned; the low 32 bits give them back.
  if (hasMember(saved, "maximized"))
    settings.maximized = braidnet::json::getBool(saved, "maximized");
  if (hasMember(saved, "kiosk")) settings.kiosk = braidnet::json::getBool(saved, "kiosk");
  if (hasMember(saved, "x")) settings.x = braidnet::json::getInt(saved, "x");
  if (hasMember(saved, "y")) settings.y = braidnet::json::getInt(saved, "y");
  if (hasMember(saved, "width")) settings.width = braidnet::json::getInt(saved, "width");
  if (hasMember(saved, "height")) settings.height = braidnet::json::getInt(saved, "height");
  if (hasMember(saved, "zoom")) settings.zoom = braidnet::json::getDouble(saved, "zoom");
}

void setWindowSettings(const std::string& url, const WindowSettings& settings) {
  updateValue(kWindows, [&](Json::Value& windows) {
    // The outer asObject turns a missing or non-object "windows" into an object, and the inner one
    // does the same for this URL's entry; other URLs' entries and any other members of this entry
    // are kept.
    Json::Value& window = asObject(asObject(windows)[url]);
    window["maximized"] = settings.maximized;
    window["kiosk"] = settings.kiosk;
    // Each signed value is kept as its unsigned 32-bit pattern: an x of -10 is stored as
    // 4294967286.
    window["x"] = static_cast<Json::UInt>(settings.x);
    window["y"] = static_cast<Json::UInt>(settings.y);
    window["width"] = static_cast<Json::UInt>(settings.width);
    window["height"] = static_cast<Json::UInt>(settings.height);
    window["zoom"] = settings.zoom;
  });
}

void setMessagingShownIds(const Json::Value& value) { setValue(kMessagingShownIds, value); }
// Unlike a get followed by a set, the read and the change happen inside one Update, so a write
// from elsewhere between them cannot be lost.
void updateMessagingShownIds(const std::function<void(Json::Value&)>& change) {
  updateValue(kMessagingShownIds, change);
}
Json::Value getMessagingShownIds() { return getValue(kMessagingShownIds); }

void setMessagingData(const Json::Value& value) { setValue(kMessagingData, value); }
Json::Value getMessagingData() { return getValue(kMessagingData); }

void setRequestPostData(const Json::Value& value) { setValue(kRequestPostData, value); }
Json::Value getRequestPostData() { return getValue(kRequestPostData); }

void setMessagingSettingsConfig(const Json::Value& value) {
  setValue(kMessagingSettingsConfig, value);
}
Json::Value getMessagingSettingsConfig() { return getValue(kMessagingSettingsConfig); }

void setUiHwa(const Json::Value& value) { setValue(kUiHwa, value); }
Json::Value getUiHwa() { return getValue(kUiHwa); }

void setDidStopService(bool stopped) { setValue(kDidStopService, stopped); }
bool getDidStopService() { return braidnet::json::asBool(getValue(kDidStopService)); }

void setTheme(int theme) { setValue(kTheme, theme); }
