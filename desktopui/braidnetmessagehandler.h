#ifndef DESKTOPUI_BRAIDNETMESSAGEHANDLER_H_
#define DESKTOPUI_BRAIDNETMESSAGEHANDLER_H_

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "desktopui/basicmessagehandler.h"
#include "desktopui/threadedmessagehandler.h"
#include "rtc_base/thread.h"

namespace braidnetsdk {
class SdkClient;
}

// The main window's page-message handler: the product's page commands on
// top of the basic ones. It runs the installation's maintenance scripts and
// the updater, shows the page's notifications, reconnects the service after
// a delay the page gives, and opens alert and confirmation dialogs.
//
// Page commands arrive on the GTK main thread; the delayed reconnect runs on
// the worker thread it is given.
class BraidnetMessageHandler : public BasicMessageHandler, public ThreadedMessageHandler {
 public:
  // Message ids of the worker thread.
  enum : uint32_t {
    MSG_DELAYED_RECONNECT = 1,
  };

  // The fixed command texts.
  static const char kResetCommand[];
  static const char kServiceStartCommand[];
  static const char kUpdaterCommand[];
  static const char kGenerateLogsScript[];
  // The apt source list whose presence enables the native update.
  static const char kNativeUpdateSourceList[];

  // Waits until its message handler is installed on |workerThread|.
  BraidnetMessageHandler(std::shared_ptr<braidnetsdk::SdkClient> sdkClient,
                         std::shared_ptr<rtc::Thread> workerThread);
  // A delayed reconnect still pending never runs afterwards.
  ~BraidnetMessageHandler() override;

  void HandleCommand(const std::string& cmd, const Json::Value& data) override;

  // Runs the log-collection script with the page's "email" and "message"
  // (the tray's item passes null data). Every page text reaches the script
  // as one argument of its own, whatever characters it holds.
  void GenerateLogs(const Json::Value& data);

  // The worker thread's messages.
  void OnMessage(rtc::Message* msg) override;

  // Tests look for the apt source list elsewhere.
  void SetNativeUpdateSourceListForTesting(const std::string& path);

 private:
  void ShowNotification(const Json::Value& data);
  void DelayedReconnect(const Json::Value& data);

  std::shared_ptr<braidnetsdk::SdkClient> sdkClient;
  std::unique_ptr<ThreadedMessageHandlerProxy> proxy;
  std::string nativeUpdateSourceList = kNativeUpdateSourceList;
};

// The command text of the log-collection script for these page texts: each
// text, its double quotes made single quotes, as one shell word.
std::string generateLogsCommand(const std::string& email, const std::string& message);

// The image file of a page-made notification: absolute paths (and drive
// paths) are kept, anything else is taken under |uiFilesPath|.
std::string notificationImagePath(const std::string& image, const std::string& uiFilesPath);

#endif  // DESKTOPUI_BRAIDNETMESSAGEHANDLER_H_
