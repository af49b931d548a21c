#include "desktopui/zuzazuzeza.h"

#include <memory>

#include "base/keyring.h"
#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/activation.h"
#include "desktopui/appcontext.h"
#include "desktopui/appversion.h"
#include "desktopui/crashhandler.h"
#include "desktopui/directories.h"
#include "desktopui/linkhandler.h"
#include "desktopui/logging.h"
#include "desktopui/messagingmanager.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/shutdownbound.h"
#include "desktopui/singleton/appcommandline.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/singleton/quitsignals.h"
#include "desktopui/traymenu.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "translations/desktopuitranslations.h"

namespace {

// The saved hardware-acceleration choice becomes the default, unsaved.
void applySavedHwaState() {
  Json::Value hwa = getUiHwa();
  if (!hwa.isNull()) IWebWindow::SetDefaultHwaState(braidnet::json::asInt(hwa), false);
}

}  // namespace

void desktopUiMain(int argc, char** argv) {
  installCrashHandler(getLogDirectory(),
                      std::string(kAppVersion) + "." + kAppBuildNumber + "_desktopui_");

  // This program writes its settings with the legacy scheme only.
  braidnet::disableKeyringEncryption();

  AppContext ctx;

  rtc::Thread* mainThread = rtc::ThreadManager::Instance()->WrapCurrentThread();
  mainThread->SetName("main");
  RegisterDesktopUiTranslations();

  rtc::FileRotatingLogSink* logSink = setupLogging(kLogName);
  // SIGTERM, SIGINT and SIGHUP, blocked since main began, are taken from
  // here, before the threads are made: one that came or comes before the
  // main loop runs waits for it and ends the run through the shutdown. A
  // later start gives them back.
  takeQuitSignals();

  ctx.app = ISingletonApp::GetInstance(kAppId);

  // Opens the settings store and applies the saved interface language. The
  // keys of settings kept with the keyring scheme are stored beside it.
  const std::string settingsFile = getSettingsDirectory() + "/uisettings.txt";
  setKeyStoreDirectory(keyStoreDirectoryFor(settingsFile));
  initUiSettings(settingsFile);

  applySavedHwaState();

  std::shared_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->SetName("WorkerThread");
  worker->Start();
  ctx.workerThread = worker;
  worker.reset();

  braidnet::SysCommandExec::Start(nullptr, "");

  initNativeNotifications();
  // A click on a notification without an action of its own shows the window.
  NotificationManager::GetInstance()->SetDefaultAction([&ctx] { onNotificationActivated(ctx); });
  NotificationManager::GetInstance()->SetDefaultImage(getActiveIcon());

  // The tray's Connect and Disconnect items, which the state following
  // needs before the tray exists.
  makeConnectionItems(ctx);

  ctx.app->SetActivateCallback([&ctx](int32_t mode) { onAppActivate(ctx, mode); });
  ctx.app->SetOpenCallback([&ctx](std::string link) { onAppOpen(ctx, link); });
  // Every command-line argument is offered to the link handler first.
  setUrlSchemeHandler([](const std::string& argument, std::string& link) { return handleUrlScheme(argument, link); });

  RTC_LOG(LS_INFO) << "Braidnet " << kAppVersion << "." << kAppBuildNumber << " started";

  // The GTK main loop: every activation, forwarded command line and window
  // event happens in here. The "exit" command ends it, and so does the
  // first of SIGTERM (logout), SIGINT and SIGHUP; the same shutdown follows.
  ctx.app->Run(argc, argv);

  // Shutdown. Whatever the peers do, it ends within the bound's limit; the
  // bound's thread also logs the SIGTERM and SIGHUP that come meanwhile.
  {
    ShutdownBound bound(ShutdownBound::kLimit, heldQuitSignalsFd(), noteHeldQuitSignals);
    bound.Step("stopping the command threads");
    braidnet::SysCommandExec::Stop();
    {
      // A message pull in progress would hold up the worker thread's end.
      bound.Step("stopping the message pulls");
      std::lock_guard<std::recursive_mutex> lock(ctx.appMutex);
      if (ctx.messagingManager) ctx.messagingManager->Stop();
    }
    // Shows and closes not yet sent are dropped; a notification server that
    // does not answer holds the end only briefly.
    bound.Step("ending the notifications");
    NotificationManager::GetInstance()->Shutdown();
    bound.Step("stopping the worker thread");
    ctx.workerThread->Stop();
    ctx.workerThread.reset();
    releaseComponents(ctx, [&bound](const char* step) { bound.Step(step); });
    // The default notification action refers to ctx, which ends here.
    NotificationManager::GetInstance()->SetDefaultAction(nullptr);
  }
  noteHeldQuitSignals();
  if (logSink) {
    rtc::LogMessage::RemoveLogToStream(logSink);
    delete logSink;
  }
}
