#ifndef TESTS_NOTIFICATION_MOCKNOTIFICATIONDAEMON_H_
#define TESTS_NOTIFICATION_MOCKNOTIFICATIONDAEMON_H_

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/testing/sanitizerbuild.h"

namespace notification_test {

// One Notify call as the daemon stand-in recorded it.
struct NotifyCall {
  std::string appName;
  uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  // Action identifier to label.
  std::map<std::string, std::string> actions;
  // The hints that hold a text.
  std::map<std::string, std::string> stringHints;
  int32_t timeout = 0;
};

// Points this process's session bus at a private bus of its own, started on
// first use and ended when the process exits. Call before anything in the
// process connects to the session bus.
bool UsePrivateSessionBus();

// The notification daemon stand-in (python3-dbusmock's notification daemon
// template) on the session bus. The n-th notification it is shown gets id n.
class MockNotificationDaemon {
 public:
  MockNotificationDaemon() = default;
  ~MockNotificationDaemon();
  MockNotificationDaemon(const MockNotificationDaemon&) = delete;
  MockNotificationDaemon& operator=(const MockNotificationDaemon&) = delete;

  // Starts it, listing |capabilities|, and waits until it owns its bus name.
  bool Start(const std::string& capabilities = "body body-markup actions");
  // Ends it and waits until its bus name is free.
  void Stop();

  std::vector<NotifyCall> NotifyCalls();
  // Ids handed to CloseNotification, in order.
  std::vector<uint32_t> CloseCalls();
  // The signals a user's click or the server's closing sends. When these
  // return, the signal is queued on the GLib default main context.
  bool EmitActionInvoked(uint32_t id, const std::string& action);
  bool EmitClosed(uint32_t id, uint32_t reason);

 private:
  // Runs |use| with the arguments of each recorded call of |method|.
  void ForEachCall(const char* method, const std::function<void(GVariant*)>& use);
  bool EmitSignal(const char* name, const char* signature, GVariant* args);

  GPid pid_ = 0;
};

// The scripted stand-in (slownotificationdaemon.py): answers every call
// late, never or with a refusal of its own, and writes its calls to a file
// that outlives it.
class ScriptNotificationDaemon {
 public:
  ScriptNotificationDaemon() = default;
  ~ScriptNotificationDaemon();
  ScriptNotificationDaemon(const ScriptNotificationDaemon&) = delete;
  ScriptNotificationDaemon& operator=(const ScriptNotificationDaemon&) = delete;

  // Starts it with the script's |args| (such as "--delay-ms", "500") and
  // waits until it owns its bus name.
  bool Start(const std::vector<std::string>& args);
  // Ends it at once (calls it holds are left unanswered) and waits until its
  // bus name is free.
  void Stop();

 private:
  GPid pid_ = 0;
};

// The lines of a file the scripted stand-in recorded.
std::vector<std::string> RecordedLines(const std::string& path);
// How many of them begin with |prefix| ("notify ", "close ", "caps").
size_t CountRecorded(const std::string& path, const std::string& prefix);

// Waits until a notification daemon (any, such as one a test started as a
// process of its own) owns its bus name, or until none does; false after
// 10 s (longer in a sanitizer build). Iterates the GLib default main context.
bool WaitForNotificationDaemon(bool onBus);

// Iterates the GLib default main context until |done| holds or |timeoutMs|
// passes (by default 10 s, longer in a sanitizer build); returns |done|'s
// last value.
bool RunMainLoopUntil(const std::function<bool()>& done,
                      int timeoutMs = testing_util::WaitBoundMs(10000));
// Dispatches everything the GLib default main context has ready.
void DrainMainLoop();

}  // namespace notification_test

#endif  // TESTS_NOTIFICATION_MOCKNOTIFICATIONDAEMON_H_
