#ifndef DESKTOPUI_BASICMESSAGEHANDLER_H_
#define DESKTOPUI_BASICMESSAGEHANDLER_H_

#include <json/json.h>

#include <memory>
#include <string>

class IWebWindow;

// The page-message handler every web window gets. The page sends a JSON
// text {"cmd": string, "data": any}; HandleMessage checks its shape and hands
// the command to HandleCommand, which subclasses extend.
class BasicMessageHandler {
 public:
  BasicMessageHandler() = default;
  explicit BasicMessageHandler(std::weak_ptr<IWebWindow> window) : window(std::move(window)) {}
  virtual ~BasicMessageHandler() = default;

  virtual void HandleMessage(const std::string& text);
  // |data| is null when the page sent none. Handles "close", "showUi",
  // "hideUi", "logInfo", "logError" and "windowOpenExternal"; data of the
  // wrong type is logged and ignored. Unknown commands do nothing.
  virtual void HandleCommand(const std::string& cmd, const Json::Value& data);

  // Closes the window when it still exists.
  void CloseWindow();

  // The window this handler serves; held weakly, as the window owns us.
  std::weak_ptr<IWebWindow> window;
};

// Whether a command that reads members of |data| can: true for an object
// or absent data; anything else is logged as "ignoring <cmd>: its data is
// not an object".
bool commandDataIsObject(const std::string& cmd, const Json::Value& data);

// Opens |url| with the desktop's handler: "xdg-open" on the command thread,
// with the URL as one shell word that reaches it unchanged. An empty URL,
// one beginning with "-" or one holding a NUL is refused (logged): false.
bool openExternalUrl(const std::string& url);

// The text of a page message {"type": type, "data": data}: compact JSON with
// the members in name order and a line feed at the end.
std::string makeMessage(const std::string& type, const Json::Value& data);

#endif  // DESKTOPUI_BASICMESSAGEHANDLER_H_
