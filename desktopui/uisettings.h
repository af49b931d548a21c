#ifndef DESKTOPUI_UISETTINGS_H_
#define DESKTOPUI_UISETTINGS_H_

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>

// The saved state of one window, kept per page URL under "windows".
struct WindowSettings {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool maximized = false;
  bool kiosk = false;
  double zoom = 1.0;
};

// The desktop application's keys in the UI settings file. Every setter saves
// the whole document at once; getters return copies (null when missing).
void initUiSettings(const std::string& path);
void setLastLanguage(const std::string& language);
void getWindowSettings(const std::string& url, WindowSettings& settings);
void setWindowSettings(const std::string& url, const WindowSettings& settings);
void setMessagingShownIds(const Json::Value& value);
Json::Value getMessagingShownIds();
// Changes the record in place, then saves. |change| runs under the store's
// lock: it must take no lock of its own, nor wait.
void updateMessagingShownIds(const std::function<void(Json::Value&)>& change);
void setMessagingData(const Json::Value& value);
Json::Value getMessagingData();
void setRequestPostData(const Json::Value& value);
Json::Value getRequestPostData();
void setMessagingSettingsConfig(const Json::Value& value);
Json::Value getMessagingSettingsConfig();
void setUiHwa(const Json::Value& value);
Json::Value getUiHwa();
void setDidStopService(bool stopped);
bool getDidStopService();
void setTheme(int theme);

#endif  // DESKTOPUI_UISETTINGS_H_
