/*
 * Support code for the notification and tray tests. UsePrivateSessionBus starts one dbus-daemon
 * per process and points DBUS_SESSION_BUS_ADDRESS at it, so later session-bus connections go
 * there. The daemon classes spawn Python helpers that take the notification bus name, waiting
 * until the name is owned, and stopping one kills it and waits until the name is free. The mock's
 * recorded calls are read back through its org.freedesktop.DBus.Mock interface and unpacked into
 * NotifyCall records, while RunMainLoopUntil and DrainMainLoop drive the default GLib context that
 * the name watches depend on.
 */
#include "tests/notification/mocknotificationdaemon.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/testing/childsetup.h"

namespace notification_test {
namespace {

constexpr char kDaemonName[] = "org.freedesktop.Notifications";
constexpr char kDaemonPath[] = "/org/freedesktop/Notifications";
constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";
constexpr int kStartTimeoutMs = testing_util::WaitBoundMs(10000);

// 0 means no private bus was started; it is set by UsePrivateSessionBus and read at exit.
GPid busPid = 0;

// The helpers end when the test process does, even when it crashes.
void endPrivateBus() {
  if (busPid > 0) kill(busPid, SIGTERM);
}

// The call's reply, or null (with the error printed).
GVariant* callSync(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* params, const GVariantType* replyType) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_printerr("no session bus: %s\n", error->message);
    g_error_free(error);
    // params is a floating reference that no call will take now, so it is sunk and dropped here.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return nullptr;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, dest, path, iface, method, params, replyType,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_printerr("%s.%s failed: %s\n", iface, method, error->message);
    g_error_free(error);
  }
  return reply;
}

// Waits on the GLib default main context until the daemon's bus name is
// owned (or free), so that every proxy of this process has seen the change
// before the test goes on.
bool waitForDaemon(bool onBus) {
  // The appeared and vanished callbacks set this to 1 or 0; they run on the default context, so
  // the loop below must iterate it. It lives on the stack, and the watch is removed before
  // returning.
  int owned = -1;  // not known yet
  guint watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kDaemonName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        *static_cast<int*>(data) = 1;
      },
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<int*>(data) = 0; }, &owned,
      nullptr);
  bool reached = RunMainLoopUntil([&] { return owned == (onBus ? 1 : 0); }, kStartTimeoutMs);
  g_bus_unwatch_name(watch);
  return reached;
}

// Looks through nested variants; takes |value|'s reference.
GVariant* unboxed(GVariant* value) {
  // For example, <<'x'>> ends as 'x'; each outer level is unreffed along the way, so the caller
  // owns only the result.
  GVariant* inner = value;
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  return inner;
}

std::string textOf(GVariant* value) {
  GVariant* inner = unboxed(value);
  // Anything that is not a string reads as "".
  std::string text = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(inner, nullptr)
                         : "";
  g_variant_unref(inner);
  return text;
}

NotifyCall parseNotify(GVariant* args) {
  NotifyCall call;
  GVariant* arg[8];
  // Notify has eight arguments: app name, replaces id, icon, summary, body, actions, hints and
  // timeout. The mock records them as variants, hence unboxed.
  for (gsize i = 0; i < 8; ++i) arg[i] = unboxed(g_variant_get_child_value(args, i));
  call.appName = g_variant_get_string(arg[0], nullptr);
  call.replacesId = g_variant_get_uint32(arg[1]);
  call.appIcon = g_variant_get_string(arg[2], nullptr);
  call.summary = g_variant_get_string(arg[3], nullptr);
  call.body = g_variant_get_string(arg[4], nullptr);
  // Actions come as pairs of key and label, so i + 1 < n drops an unpaired last entry: ["default",
  // "Open", "x"] gives one pair.
  for (gsize i = 0; i + 1 < g_variant_n_children(arg[5]); i += 2) {
    call.actions[textOf(g_variant_get_child_value(arg[5], i))] =
        textOf(g_variant_get_child_value(arg[5], i + 1));
  }
  for (gsize i = 0; i < g_variant_n_children(arg[6]); ++i) {
    GVariant* entry = g_variant_get_child_value(arg[6], i);
    GVariant* key = g_variant_get_child_value(entry, 0);
    GVariant* value = unboxed(g_variant_get_child_value(entry, 1));
    // Only hints holding a string are kept; any other hint type is skipped.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      call.stringHints[g_variant_get_string(key, nullptr)] = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(key);
    g_variant_unref(entry);
  }
  call.timeout = g_variant_get_int32(arg[7]);
  // Releases all eight children taken above.
  for (GVariant* a : arg) g_variant_unref(a);
  return call;
}

// Starts a daemon stand-in and waits until it owns its bus name.
bool spawnDaemon(const std::vector<std::string>& args, GPid* pid) {
  std::vector<gchar*> argv;
  // The pointers borrow from args, which outlives the spawn call.
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Its output would keep the test's output open after a crash.
  const auto flags = static_cast<GSpawnFlags>(
      G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, testing_util::EndWithThisProcess, nullptr, pid,
                     &error)) {
    g_printerr("%s: %s\n", args[0].c_str(), error->message);
    g_error_free(error);
    return false;
  }
  return waitForDaemon(true);
}

void endDaemon(GPid* pid) {
  // A pid of 0 or less means nothing is running, so calling Stop twice does nothing.
  if (*pid <= 0) return;
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  g_spawn_close_pid(*pid);
  *pid = 0;
  // Waiting until the name is free lets the next daemon take it without a race.
  waitForDaemon(false);
}

}  // namespace

bool UsePrivateSessionBus() {
  // The bus starts once per process; every later call returns the first outcome, failure included.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // The tests' bus configuration: nothing installed on the machine (a
    // desktop's notification daemon, say) is started on demand.
    const std::string configArg = std::string("--config-file=") + BRAIDNET_TEST_BUS_CONFIG;
    // --nofork keeps busPid on the daemon itself; --print-address=1 writes the address to stdout,
    // which is the pipe read below.
    const gchar* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1",
                           nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            testing_util::EndWithThisProcess, nullptr, &busPid, nullptr, &out, nullptr, &error)) {
      g_printerr("dbus-daemon: %s\n", error->message);
      g_error_free(error);
      return;
    }
    // Registered only after a successful spawn, so busPid is set.
    std::atexit(endPrivateBus);
    // The daemon prints its address once it is listening.
    std::string address;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') address += c;
    close(out);
    if (address.empty()) {
      g_printerr("dbus-daemon gave no address (configuration %s)\n", BRAIDNET_TEST_BUS_CONFIG);
      return;
    }
    // Must run before the process first connects to the session bus, since GLib keeps reusing the
    // connection it already made.
    ok = setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1) == 0;
  });
  return ok;
}

MockNotificationDaemon::~MockNotificationDaemon() { Stop(); }

bool MockNotificationDaemon::Start(const std::string& capabilities) {
  // capabilities is inserted as given, unescaped.
  const std::string parameters = "{\"capabilities\":\"" + capabilities + "\"}";
  return spawnDaemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                      "-p", parameters},
                     &pid_);
}

void MockNotificationDaemon::Stop() { endDaemon(&pid_); }

ScriptNotificationDaemon::~ScriptNotificationDaemon() { Stop(); }

bool ScriptNotificationDaemon::Start(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "/usr/bin/python3", BRAIDNET_SOURCE_DIR "/tests/notification/slownotificationdaemon.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnDaemon(argv, &pid_);
}

void ScriptNotificationDaemon::Stop() { endDaemon(&pid_); }

std::vector<std::string> RecordedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A missing file yields an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t CountRecorded(const std::string& path, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : RecordedLines(path)) {
    // compare == 0 means the line starts with prefix, and the bool adds 0 or 1; an empty prefix
    // counts every line.
    count += line.compare(0, prefix.size(), prefix) == 0;
  }
  return count;
}

void MockNotificationDaemon::ForEachCall(const char* method,
                                         const std::function<void(GVariant*)>& use) {
  // GetCalls returns a (time, method, args) entry for every call the mock has recorded.
  GVariant* reply = callSync(kDaemonName, kDaemonPath, kMockInterface, "GetCalls", nullptr,
                             G_VARIANT_TYPE("(a(tsav))"));
  if (!reply) return;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(tsav))", &iter);
  guint64 time = 0;
  const gchar* name = nullptr;
  GVariant* args = nullptr;
  // Each loop step frees the previous step's values, so use must not keep args past its call.
  while (g_variant_iter_loop(iter, "(t&s@av)", &time, &name, &args)) {
    if (g_strcmp0(name, method) == 0) use(args);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
}

std::vector<NotifyCall> MockNotificationDaemon::NotifyCalls() {
  std::vector<NotifyCall> calls;
  ForEachCall("Notify", [&](GVariant* args) { calls.push_back(parseNotify(args)); });
  return calls;
}

std::vector<uint32_t> MockNotificationDaemon::CloseCalls() {
  std::vector<uint32_t> ids;
  ForEachCall("CloseNotification", [&](GVariant* args) {
    if (g_variant_n_children(args) < 1) return;
    GVariant* id = unboxed(g_variant_get_child_value(args, 0));
    // The id is taken as either a uint32 or an int32 argument.
    if (g_variant_is_of_type(id, G_VARIANT_TYPE_UINT32)) ids.push_back(g_variant_get_uint32(id));
    if (g_variant_is_of_type(id, G_VARIANT_TYPE_INT32)) ids.push_back(g_variant_get_int32(id));
    g_variant_unref(id);
  });
  return ids;
}

bool MockNotificationDaemon::EmitSignal(const char* name, const char* signature, GVariant* args) {
  GVariant* reply =
      callSync(kDaemonName, kDaemonPath, kMockInterface, "EmitSignal",
               g_variant_new("(sss@av)", kDaemonName, name, signature, args), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool MockNotificationDaemon::EmitActionInvoked(uint32_t id, const std::string& action) {
  // Each argument is wrapped in a variant to fit av: id 7 and "default" give [<uint32 7>,
  // <'default'>], matched by the signature "us".
  GVariant* args[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                      g_variant_new_variant(g_variant_new_string(action.c_str()))};
  return EmitSignal("ActionInvoked", "us", g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 2));
}

bool MockNotificationDaemon::EmitClosed(uint32_t id, uint32_t reason) {
  GVariant* args[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                      g_variant_new_variant(g_variant_new_uint32(reason))};
  return EmitSignal("NotificationClosed", "uu",
                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 2));
}

bool WaitForNotificationDaemon(bool onBus) { return waitForDaemon(onBus); }

bool RunMainLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  // The deadline is in microseconds: a timeout of 5000 ms adds 5,000,000.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    // Wakes at least every 10 ms to check the deadline.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Removes the tick if it has not fired yet, so no stale timers pile up across waits.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void DrainMainLoop() {
  // Another thread may hold the context for a moment (the notification
  // manager's thread releasing a native notification there): an iteration
  // that cannot take it dispatches nothing.
  while (!g_main_context_acquire(nullptr)) g_usleep(1000);
  // The non-blocking iterations stop once one of them dispatches nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_context_release(nullptr);
}

}  // namespace notification_test
