/*
 * Turns the main window's page commands into actions. These are maintenance scripts and the
 * updater launched through spawnCommand, page-made desktop notifications handed to the
 * NotificationManager singleton, alert and confirmation dialogs on the window, and a service
 * reconnect after a delay the page gives. HandleCommand dispatches by command name and falls back
 * to the basic handler for anything it does not match. The delayed reconnect is posted through a
 * ThreadedMessageHandlerProxy and comes back in OnMessage on the worker thread, where it calls
 * Connect on the shared service client. The window is held weakly throughout, so commands and
 * callbacks that need it do nothing once it is gone.
 */
#include "desktopui/braidnetmessagehandler.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/pathutils.h"
#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "base/unixfilesystem.h"
#include "desktopui/command.h"
#include "desktopui/directories.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/logging.h"
#include "sdk/connectioncalls.h"
#include "sdk/sdkclient.h"

// Runs the reset script as root through pkexec; "clearSettings" launches it with no status
// callback, so the page hears nothing of its outcome.
const char BraidnetMessageHandler::kResetCommand[] =
    "pkexec --user root /usr/share/braidnet/BraidnetReset.sh -d -u";
const char BraidnetMessageHandler::kServiceStartCommand[] = "/usr/sbin/service braidnet start";
const char BraidnetMessageHandler::kUpdaterCommand[] = "/usr/share/zuzazuzeza/braidnet_updater";
const char BraidnetMessageHandler::kGenerateLogsScript[] = "/usr/share/braidnet/GenerateLogs.sh";
const char BraidnetMessageHandler::kNativeUpdateSourceList[] =
    "/etc/apt/sources.list.d/quillmarsh.list";

namespace {

using braidnet::json::getBool;
using braidnet::json::getInt;
using braidnet::json::getString;
using braidnet::json::hasMember;
using braidnet::json::member;

// The options of every script and updater launch in this file: restrictToOnce set, everything else
// as commandOptions makes it.
commandOptions onlyOnce() {
  commandOptions options;
  options.restrictToOnce = true;
  return options;
}

// |data|'s text member |key|, or |fallback| when it is absent.
std::string textOr(const Json::Value& data, const char* key, const std::string& fallback) {
  // Used for the confirmation buttons: an absent "yesText" gives "Yes", while a member that is
  // present, even an empty text, is taken as it is.
  return hasMember(data, key) ? getString(data, key) : fallback;
}

// A page text for the log script: its double quotes become single quotes,
// and NUL characters, which no argument can carry, are dropped.
std::string scriptText(std::string text) {
  // Example: the text say "hi" becomes say 'hi'; shellQuote is applied afterwards, so the single
  // quotes still reach the script unchanged.
  std::replace(text.begin(), text.end(), '"', '\'');
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

// What a click on a page-made notification or one of its buttons does: the
// page learns the callback id, if its window still exists. Runs on the GTK
// main thread.
void onNotificationCallback(const std::weak_ptr<IWebWindow>& window,
                            const std::string& callbackId) {
  // The weak pointer lets a notification outlive its window: a click after the window closed is
  // dropped instead of posting to a destroyed page.
  std::shared_ptr<IWebWindow> target = window.lock();
  if (!target) return;
  Json::Value data(Json::objectValue);
  data["callbackId"] = callbackId;
  target->PostMessage(makeMessage("notificationCallback", data));
}

std::function<void()> notificationCallback(const std::weak_ptr<IWebWindow>& window,
                                           const std::string& callbackId) {
  // The window and id are captured by value, so the callback holds no strong reference to the
  // window however long the notification manager keeps it.
  return [window, callbackId] { onNotificationCallback(window, callbackId); };
}

// The delayed reconnect's answer, on the service client's connection thread.
bool onDelayedReconnectResult(void* /*userData*/, braidnetsdk::ServerResult result) {
  // Only logged; the page is not told how the reconnect ended.
  if (result.isError) {
    RTC_LOG(LS_INFO) << "delayed reconnect failed " << result.message;
  } else {
    RTC_LOG(LS_INFO) << "delayed reconnect successful";
  }
  return true;
}

}  // namespace

std::string generateLogsCommand(const std::string& email, const std::string& message) {
  // Without an email the script gets only " -u" and the message is dropped. With an email it gets
  // -o -s, the message after -m and the email after -e, each as one quoted word.
  std::string options = " -u";
  if (!email.empty()) {
    options = " -o -s -m " + braidnet::shellQuote(scriptText(message)) + " -e " +
              braidnet::shellQuote(scriptText(email));
  }
  return std::string(BraidnetMessageHandler::kGenerateLogsScript) + " " + options;
}

std::string notificationImagePath(const std::string& image, const std::string& uiFilesPath) {
  // Example: "icon.png" under "/opt/ui" gives "/opt/ui/icon.png", while "/tmp/a.png" is kept. A
  // drive path needs a letter, ':', two backslash characters and at least five characters in all.
  const bool absolute = image.size() >= 2 && image[0] == '/';
  const bool drivePath =
      image.size() >= 5 && image[1] == ':' && image[2] == '\\' && image[3] == '\\';
  if (absolute || drivePath) return image;
  return uiFilesPath + "/" + image;
}

// The proxy ties this object to the worker thread, so a MSG_DELAYED_RECONNECT posted later arrives
// in OnMessage there.
BraidnetMessageHandler::BraidnetMessageHandler(std::shared_ptr<braidnetsdk::SdkClient> sdkClient,
                                               std::shared_ptr<rtc::Thread> workerThread)
    : sdkClient(std::move(sdkClient)),
      proxy(std::make_unique<ThreadedMessageHandlerProxy>(this, std::move(workerThread))) {}

BraidnetMessageHandler::~BraidnetMessageHandler() {
  // The proxy goes first, so no pending reconnect can reach OnMessage after the client below is
  // released.
  proxy.reset();
  sdkClient.reset();
}

void BraidnetMessageHandler::SetNativeUpdateSourceListForTesting(const std::string& path) {
  nativeUpdateSourceList = path;
}

void BraidnetMessageHandler::HandleCommand(const std::string& cmd, const Json::Value& data) {
  // The commands of the window's dialogs and readiness do nothing once the
  // window is gone.
  if (cmd == "ready") {
    std::shared_ptr<IWebWindow> shown = window.lock();
    if (!shown) return;
    shown->SetPageReady();
    rtc::UnixFilesystem filesystem;
    // Only the file's presence decides; when it is missing the page is sent nothing at all, not a
    // false flag.
    if (filesystem.IsFile(rtc::Pathname(nativeUpdateSourceList))) {
      Json::Value supported(Json::objectValue);
      supported["supported"] = true;
      shown->PostMessage(makeMessage("supportsNativeUpdate", supported));
    }
  } else if (cmd == "generateLogs") {
    if (commandDataIsObject(cmd, data)) GenerateLogs(data);
  } else if (cmd == "clearSettings") {
    spawnCommand(kResetCommand, onlyOnce());
  } else if (cmd == "restartService") {
    // The page hears the command's real outcome once it has ended (on the
    // command thread); the service counts as stopped while it failed.
    std::weak_ptr<IWebWindow> page = window;
    // The window is captured weakly because the command may finish after the window is gone; the
    // stopped flag is still recorded then.
    spawnCommand(kServiceStartCommand, onlyOnce(), [page](int status) {
      const bool started = commandSucceeded(status);
      if (!started) {
        RTC_LOG(LS_ERROR) << "restartService: " << kServiceStartCommand << " failed, status "
                          << status;
      }
      // A failed start records the service as stopped, and the page gets the same value in
      // "setDidStopService".
      setDidStopService(!started);
      if (std::shared_ptr<IWebWindow> shown = page.lock()) {
        Json::Value stopped(Json::objectValue);
        stopped["didStopService"] = !started;
        shown->PostMessage(makeMessage("setDidStopService", stopped));
      }
    });
  } else if (cmd == "doNativeUpdate") {
    spawnCommand(kUpdaterCommand, onlyOnce());
  } else if (cmd == "showNotification") {
    if (commandDataIsObject(cmd, data)) ShowNotification(data);
  } else if (cmd == "hideNotification") {
    if (commandDataIsObject(cmd, data)) {
      // Notifications are closed by the id the page gave in "showNotification".
      NotificationManager::GetInstance()->Close(getString(data, "id"));
    }
  } else if (cmd == "clearNotifications") {
    NotificationManager::GetInstance()->CloseAll();
  } else if (cmd == "doUIHostCrash") {
    // The page's way to exercise the crash-dump handler.
    RTC_LOG(LS_ERROR) << "about to purposefully crash";
    // abort ends the process at once, without the usual release of components at shutdown.
    std::abort();
  } else if (cmd == "delayedReconnect") {
    DelayedReconnect(data);
  } else if (cmd == "clearDelayedReconnect") {
    // Cancels the pending reconnect, if there is one.
    proxy->Clear(MSG_DELAYED_RECONNECT);
  } else if (cmd == "showAlertPopup") {
    std::shared_ptr<IWebWindow> shown = window.lock();
    if (!shown || !commandDataIsObject(cmd, data)) return;
    shown->ShowAlert(getString(data, "msg"), getInt(data, "timeout"), getString(data, "title"),
                     getString(data, "groupId"));
  } else if (cmd == "showConfirmPopup") {
    std::shared_ptr<IWebWindow> shown = window.lock();
    if (!shown || !commandDataIsObject(cmd, data)) return;
    shown->ShowConfirm(getString(data, "msg"), getInt(data, "timeout"), getString(data, "title"),
                       getString(data, "groupId"), textOr(data, "yesText", "Yes"),
                       textOr(data, "noText", "No"), getString(data, "maybeText"),
                       getBool(data, "isUrgent"));
  } else if (cmd == "clearErrorAlertFor") {
    std::shared_ptr<IWebWindow> shown = window.lock();
    if (!shown || !commandDataIsObject(cmd, data)) return;
    // Closes the window's dialogs of the page's "groupId", the value given to showAlertPopup or
    // showConfirmPopup.
    shown->CloseDialogForGroup(getString(data, "groupId"));
  } else {
    // Everything not matched above, including "close" and the log commands, goes to the basic
    // handler.
    BasicMessageHandler::HandleCommand(cmd, data);
  }
}

void BraidnetMessageHandler::GenerateLogs(const Json::Value& data) {
  // Both texts go through generateLogsCommand, which decides their quoting.
  spawnCommand(generateLogsCommand(getString(data, "email"), getString(data, "message")),
               onlyOnce());
}

void BraidnetMessageHandler::ShowNotification(const Json::Value& data) {
  // Only the members the page sent overwrite the Notification's own defaults; "id" is the one
  // member read every time.
  auto notification = std::make_shared<Notification>(getString(data, "id"));
  if (hasMember(data, "title")) notification->title = getString(data, "title");
  if (hasMember(data, "caption")) notification->caption = getString(data, "caption");
  if (hasMember(data, "replaceCurrent")) {
    notification->replaceCurrent = getBool(data, "replaceCurrent");
  }
  if (hasMember(data, "silent")) notification->silent = getBool(data, "silent");
  if (hasMember(data, "image")) {
    // A relative image is taken under the UI files directory; see notificationImagePath.
    notification->image = notificationImagePath(getString(data, "image"), getUiFilesPath());
  }
  if (hasMember(data, "activateCallbackId")) {
    // Without "activateCallbackId", a click on the body sends the page no callback.
    notification->onActivate = notificationCallback(window, getString(data, "activateCallbackId"));
  }
  // Anything but an array gives no buttons; an element that is not an
  // object gives a button with empty texts.
  const Json::Value& actions = member(data, "actions");
  // Buttons keep the order of the page's array.
  for (Json::ArrayIndex i = 0; i < braidnet::json::arraySize(actions); ++i) {
    const Json::Value& action = braidnet::json::element(actions, i);
    notification->actions.emplace_back(
        getString(action, "text"), notificationCallback(window, getString(action, "callbackId")));
  }
  NotificationManager::GetInstance()->Show(notification);
}

void BraidnetMessageHandler::DelayedReconnect(const Json::Value& data) {
  // At most one reconnect is pending: each request starts the wait again.
  proxy->Clear(MSG_DELAYED_RECONNECT);
  if (!hasMember(data, "delay")) {
    RTC_LOG(LS_ERROR) << "Could not find the member delay for a reconnect";
    return;
  }
  const int32_t delay = getInt(data, "delay");
  RTC_LOG(LS_ERROR) << "Reconnecting in " << delay;
  // The delay goes to PostDelayed as it came, in the proxy's milliseconds; for example, 5000 posts
  // the reconnect five seconds later.
  proxy->PostDelayed(delay, MSG_DELAYED_RECONNECT, nullptr);
}

void BraidnetMessageHandler::OnMessage(rtc::Message* msg) {
  // The reconnect carries no data, but pdata is freed first so that every message leaves nothing
  // behind.
  delete msg->pdata;
  msg->pdata = nullptr;
  // Ids other than MSG_DELAYED_RECONNECT are ignored.
  if (msg->message_id != MSG_DELAYED_RECONNECT) return;
  RTC_LOG(LS_INFO) << "calling delayed reconnect";
  // Without a client nothing is sent; the log records the dropped reconnect.
  if (!sdkClient) {
    RTC_LOG(LS_ERROR) << "no service client for the delayed reconnect";
    return;
  }
  // The answer comes to onDelayedReconnectResult, which needs no user data.
  braidnetsdk::Connect(sdkClient.get(), braidnetsdk::kConnectAuto, onDelayedReconnectResult,
                       nullptr);
}
