#include "desktopui/linuxupdater.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/syscommandexec.h"
#include "desktopui/command.h"
#include "desktopui/directories.h"
#include "desktopui/logging.h"
#include "rtc_base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"

const char kUpdaterLogName[] = "BraidnetUpdater";
const char kUpdaterWindowTitle[] = "Braidnet Update";
const char kUpdatingText[] = "Braidnet is now updating. This may take a few minutes.";
const char kRelaunchingText[] = "Relaunching Braidnet...";
const char kUpdatedText[] = "Braidnet is now updated.";
const char kUpdateFailedText[] = "Braidnet could not be updated.";
const char kUpdateCommand[] =
    "pkexec --user root sh -c 'apt update && apt install braidnet braidnetui -y'";
const char kUpdaterLockName[] = "braidnet_updater.lock";

namespace {

// Runs |task| on the GTK main loop. Tasks handed over one after another run
// in that order; one handed over before the loop runs waits for it.
void postToMainLoop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void postLabelText(GtkLabel* label, const char* text) {
  postToMainLoop([label, text] { gtk_label_set_text(label, text); });
}

// Longest wait for the window to paint the last texts before the loop ends.
constexpr guint kPaintWaitMs = 500;

// Ends the main loop after the window's next paint, so the texts handed over
// before the quit request are on the screen: nothing repaints the window once
// the loop has ended.
class QuitAfterPaint {
 public:
  static void Start(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GdkFrameClock* clock =
        gtk_widget_get_mapped(toplevel) ? gtk_widget_get_frame_clock(toplevel) : nullptr;
    if (!clock) {
      gtk_main_quit();
      return;
    }
    auto* wait = new QuitAfterPaint(clock);
    wait->painted_ = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(OnPainted), wait);
    // A frame clock that doesn't tick (an unmapped or frozen window) ends
    // the wait too.
    wait->timeout_ = g_timeout_add(kPaintWaitMs, OnTimeout, wait);
    gtk_widget_queue_draw(toplevel);
  }

 private:
  explicit QuitAfterPaint(GdkFrameClock* clock) : clock_(clock) {}

  static void OnPainted(QuitAfterPaint* wait) {
    g_source_remove(wait->timeout_);
    wait->Quit();
  }
  static gboolean OnTimeout(gpointer data) {
    static_cast<QuitAfterPaint*>(data)->Quit();
    return G_SOURCE_REMOVE;
  }
  void Quit() {
    g_signal_handler_disconnect(clock_, painted_);
    gtk_main_quit();
    delete this;
  }

  GdkFrameClock* clock_;
  gulong painted_ = 0;
  guint timeout_ = 0;
};

// Takes the update lock in |directory| into |*fd| (left -1 when there is no
// lock file to hold); false when another updater holds it. The descriptor is
// close-on-exec, so neither the upgrade nor the relaunched application keeps
// it.
bool takeUpdaterLock(const std::string& directory, int* lockFd) {
  const std::string path = directory + (directory.empty() || directory.back() == '/' ? "" : "/") +
                           kUpdaterLockName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Without a lock file the update still runs: nothing else would.
    RTC_LOG(LS_ERROR) << "cannot open the update lock " << path << ", errno " << errno;
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  *lockFd = fd;
  return true;
}

// Our output no longer reaches whoever started us (the application's command
// runner reads it to its end): the detached process writes only to its log.
void detachOutput() {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

}  // namespace

std::string relaunchCommand() { return getInstallDirectory() + "braidnet_ui"; }

std::string relaunchShellCommand() {
  // In the background, its output away from our pipe: the command ends as
  // soon as the program has been started, however long that program runs.
  return relaunchCommand() + " </dev/null >/dev/null 2>&1 &";
}

UpdaterWindow createUpdaterWindow() {
  UpdaterWindow ui;
  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(ui.window);
  gtk_window_set_title(window, kUpdaterWindowTitle);
  gtk_window_set_default_size(window, kUpdaterWindowWidth, kUpdaterWindowHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  gtk_window_set_icon_name(window, getActiveIcon().c_str());
  // A close request from the window manager would destroy the label that
  // the worker still writes to: the window stays until the process ends.
  g_signal_connect(ui.window, "delete-event", G_CALLBACK(gtk_true), nullptr);

  ui.label = gtk_label_new(kUpdatingText);
  gtk_label_set_justify(GTK_LABEL(ui.label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(ui.window), ui.label);
  gtk_widget_show_all(ui.window);
  return ui;
}

void runUpdate(GtkLabel* label) {
  const std::string updateCommand = kUpdateCommand;
  RTC_LOG(LS_INFO) << "running update command";
  // What spawnCommand does when it waits, keeping the exit status.
  int status = -1;
  braidnet::SysCommandExec::RunCommandInline(updateCommand, &status);
  RTC_LOG(LS_INFO) << "update command completed";
  const bool updated = commandSucceeded(status);
  if (!updated) RTC_LOG(LS_ERROR) << "update command failed, status " << status;

  postLabelText(label, kRelaunchingText);
  commandOptions relaunch;
  relaunch.runAtShutdown = true;  // the updater's end must not drop it
  spawnCommand(relaunchShellCommand(), relaunch);
  postLabelText(label, updated ? kUpdatedText : kUpdateFailedText);
  postToMainLoop([label] { QuitAfterPaint::Start(GTK_WIDGET(label)); });
}

int runDetachedUpdater(int argc, char** argv, const std::string& logDirectory) {
  rtc::FileRotatingLogSink* logSink = setupLoggingIn(logDirectory, kUpdaterLogName);
  RTC_LOG(LS_INFO) << "braidnet_updater started";
  // One update at a time: a second start while one runs does nothing.
  int lockFd = -1;
  if (!takeUpdaterLock(logDirectory, &lockFd)) {
    RTC_LOG(LS_INFO) << "another update is running, not starting a second one";
    if (logSink) {
      rtc::LogMessage::RemoveLogToStream(logSink);
      delete logSink;
    }
    return 0;
  }
  braidnet::SysCommandExec::Start(nullptr, "");

  if (!gtk_init_check(&argc, &argv)) {
    RTC_LOG(LS_ERROR) << "cannot open the display, not updating";
  } else {
    UpdaterWindow ui = createUpdaterWindow();
    std::thread updater;
    try {
      updater = std::thread(runUpdate, GTK_LABEL(ui.label));
    } catch (const std::system_error& e) {
      RTC_LOG(LS_ERROR) << "cannot start the update thread: " << e.what();
    }
    if (updater.joinable()) {
      gtk_main();
      updater.join();
    }
    // The update is over: the window goes now, not when the process ends.
    GdkDisplay* display = gtk_widget_get_display(ui.window);
    gtk_widget_destroy(ui.window);
    gdk_display_flush(display);
  }

  RTC_LOG(LS_INFO) << "braidnet_updater finished";
  // Runs the queued relaunch, which returns once the program has started.
  braidnet::SysCommandExec::Stop();
  if (lockFd >= 0) close(lockFd);
  if (logSink) {
    rtc::LogMessage::RemoveLogToStream(logSink);
    delete logSink;
  }
  return 0;
}

int linuxUpdaterMain(int argc, char** argv) {
  // The starting process (and a failed fork) ends here: whoever started the
  // updater gets its status at once.
  if (fork() != 0) return 0;
  setsid();
  detachOutput();
  return runDetachedUpdater(argc, argv, getLogDirectory());
}
