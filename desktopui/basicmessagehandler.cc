#include "desktopui/basicmessagehandler.h"

#include "base/jsontext.h"
#include "base/logginghelpers.h"
#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/command.h"
#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/logging.h"

namespace {

// The text of |data|'s member |key| for the command |cmd|: a missing member
// reads as "", a number or bool as its JSON spelling. False (logged) when
// |data| is neither an object nor absent, or the member is an object or an
// array.
bool readText(const std::string& cmd, const Json::Value& data, const char* key,
              std::string* text) {
  if (!commandDataIsObject(cmd, data)) return false;
  const Json::Value& value = braidnet::json::member(data, key);
  if (value.isObject() || value.isArray()) {
    RTC_LOG(LS_ERROR) << "ignoring " << cmd << ": \"" << key << "\" is not text";
    return false;
  }
  *text = braidnet::json::asString(value);
  return true;
}

// The page's text for one log line: control characters and backslashes
// escaped as the web server's lines escape them, so that a line feed can't
// start a line of its own; bounded like any outside text.
constexpr size_t kMaxPageLogBytes = 64 * 1024;
std::string pageLogText(const std::string& text) { return braidnet::EscapeForLog(text, kMaxPageLogBytes); }

}  // namespace

void BasicMessageHandler::HandleMessage(const std::string& text) {
  Json::Value root;
  if (!braidnet::json::parseObject(text, &root)) {
    RTC_LOG(LS_ERROR) << "could not parse message";
    return;
  }
  const Json::Value& cmd = braidnet::json::member(root, "cmd");
  if (!cmd.isString()) {
    RTC_LOG(LS_ERROR) << "data in bad format";
    return;
  }
  HandleCommand(cmd.asString(), braidnet::json::member(root, "data"));
}

void BasicMessageHandler::HandleCommand(const std::string& cmd, const Json::Value& data) {
  if (cmd == "close") {
    CloseWindow();
  } else if (cmd == "showUi") {
    if (std::shared_ptr<IWebWindow> shown = window.lock()) shown->Show(WINDOW_SHOW_BY_SETTINGS);
  } else if (cmd == "hideUi") {
    if (std::shared_ptr<IWebWindow> hidden = window.lock()) hidden->Hide();
  } else if (cmd == "logInfo") {
    std::string entry;
    if (readText(cmd, data, "entry", &entry)) RTC_LOG(LS_INFO) << pageLogText(entry);
  } else if (cmd == "logError") {
    std::string entry;
    if (!readText(cmd, data, "entry", &entry)) return;
    RTC_LOG(LS_ERROR) << pageLogText(entry);
    const Json::Value& exception = braidnet::json::member(data, "exception");
    if (exception.isString()) RTC_LOG(LS_ERROR) << pageLogText(exception.asString());
  } else if (cmd == "windowOpenExternal") {
    std::string url;
    if (readText(cmd, data, "url", &url)) openExternalUrl(url);
  }
}

bool commandDataIsObject(const std::string& cmd, const Json::Value& data) {
  if (data.isNull() || data.isObject()) return true;
  RTC_LOG(LS_ERROR) << "ignoring " << cmd << ": its data is not an object";
  return false;
}

void BasicMessageHandler::CloseWindow() {
  if (std::shared_ptr<IWebWindow> closed = window.lock()) closed->Close();
}

bool openExternalUrl(const std::string& url) {
  // xdg-open would take a leading "-" as an option of its own.
  if (url.empty() || url[0] == '-' || url.find('\0') != std::string::npos) {
    RTC_LOG(LS_ERROR) << "not opening the external link \"" << url.c_str() << "\"";
    return false;
  }
  spawnCommand("xdg-open " + braidnet::shellQuote(url), commandOptions());
  return true;
}

std::string makeMessage(const std::string& type, const Json::Value& data) {
  Json::Value message(Json::objectValue);
  message["type"] = type;
  message["data"] = data;
  // Non-ASCII characters are written as \u escapes, as the page expects.
  return braidnet::json::escapedTextLine(message);
}
