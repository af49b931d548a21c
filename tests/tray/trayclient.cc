#include "tests/tray/trayclient.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/notification/mocknotificationdaemon.h"
#include "tests/testing/childsetup.h"
#include "tests/testing/sanitizerbuild.h"

namespace tray_test {
namespace {

constexpr int kCallTimeoutMs = testing_util::WaitBoundMs(5000);
// Longer than a call's time-out, so every reply or error arrives first.
constexpr int kWaitMs = testing_util::WaitBoundMs(10000);
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

using notification_test::RunMainLoopUntil;

// Shared between Call and onReply. If Call stops waiting, the heap copy of the shared_ptr keeps
// this alive until the late reply lands.
struct PendingCall {
  bool done = false;
  GVariant* reply = nullptr;
  std::string error;
};

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<PendingCall>*>(data);
  GError* error = nullptr;
  (*pending)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) {
    (*pending)->error = error->message;
    g_error_free(error);
  }
  (*pending)->done = true;
  // Deletes the heap shared_ptr given as user data, dropping onReply's share.
  delete pending;
}

}  // namespace

std::string TrayBusName() {
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
}

std::string PrintAndRelease(GVariant* value) {
  if (!value) return "";
  gchar* printed = g_variant_print(value, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(value);
  return text;
}

// Unsubscribing before closing stops OnSignal from running with a destroyed this.
TrayClient::~TrayClient() {
  if (!connection_) return;
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool TrayClient::Connect() {
  GError* error = nullptr;
  // A new connection from the address, not the shared session-bus singleton, gives the client its
  // own unique name on the bus.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // error comes from whichever of the two steps failed; both failing paths leave connection_ null.
  if (!connection_) {
    g_printerr("test client: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  subscription_ =
      g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
  return true;
}

void TrayClient::OnSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar* member, GVariant* parameters, gpointer data) {
  const std::string objectPath = path;
  if (objectPath != "/StatusNotifierItem" && objectPath != "/MenuBar") return;
  gchar* args = g_variant_print(parameters, FALSE);
  static_cast<TrayClient*>(data)->signals_.push_back({objectPath, member, args});
  g_free(args);
}

GVariant* TrayClient::Call(const std::string& path, const std::string& interfaceName,
                           const std::string& method, GVariant* parameters, const char* replyType,
                           std::string* error) {
  auto pending = std::make_shared<PendingCall>();
  // NO_AUTO_START makes a call to an absent tray name fail, instead of asking the bus to start it.
  g_dbus_connection_call(
      connection_, TrayBusName().c_str(), path.c_str(), interfaceName.c_str(), method.c_str(),
      parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, nullptr, onReply, new std::shared_ptr<PendingCall>(pending));
  // The wait result is ignored. If the reply never came, reply stays null and error stays empty.
  RunMainLoopUntil([&] { return pending->done; }, kWaitMs);
  if (error) *error = pending->error;
  // Errors also go to stderr so a failing test shows the cause.
  if (!pending->error.empty()) g_printerr("%s: %s\n", method.c_str(), pending->error.c_str());
  return pending->reply;
}

GVariant* TrayClient::Get(const std::string& path, const std::string& interfaceName,
                          const std::string& property, std::string* error) {
  GVariant* reply =
      Call(path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", interfaceName.c_str(), property.c_str()), "(v)", error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unpacking the "(v)" gives the caller its own reference to the inner value.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string TrayClient::Print(const std::string& path, const std::string& interfaceName,
                              const std::string& property) {
  return PrintAndRelease(Get(path, interfaceName, property));
}

bool TrayClient::WaitForName(const std::string& name, bool owned) {
  // state is -1 until the first callback, then 1 while the name has an owner and 0 while it has
  // none. The watch is removed once the wait ends either way.
  int state = -1;  // not known yet
  guint watch = g_bus_watch_name_on_connection(
      connection_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        *static_cast<int*>(data) = 1;
      },
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<int*>(data) = 0; }, &state,
      nullptr);
  const bool reached = RunMainLoopUntil([&] { return state == (owned ? 1 : 0); }, kWaitMs);
  g_bus_unwatch_name(watch);
  return reached;
}

std::vector<std::string> TrayClient::SignalArgs(const std::string& member) const {
  std::vector<std::string> args;
  for (const ReceivedSignal& signal : signals_) {
    if (signal.member == member) args.push_back(signal.args);
  }
  return args;
}

bool TrayClient::WaitForSignals(const std::string& member, size_t count) {
  // Counts every matching signal since the client connected, not only new ones; a second NewIcon
  // needs count 2.
  return RunMainLoopUntil([&] { return SignalArgs(member).size() >= count; }, kWaitMs);
}

WatcherProcess::~WatcherProcess() { Stop(); }

bool WatcherProcess::Start(const std::string& recordPath, int refusals) {
  const std::string script = BRAIDNET_SOURCE_DIR "/standins/watcher/statusnotifierwatcher.py";
  const std::string refuse = std::to_string(refusals);
  const gchar* argv[] = {"/usr/bin/python3", script.c_str(), "--record", recordPath.c_str(),
                         "--refuse", refuse.c_str(), nullptr};
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps pid_ valid for kill and waitpid in Stop.
  if (!g_spawn_async(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
          testing_util::EndWithThisProcess, nullptr, &pid_, &error)) {
    g_printerr("watcher: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return client_->WaitForName(kWatcherName, true);
}

void WatcherProcess::Stop() {
  // pid_ is 0 when nothing runs, so a second Stop or the destructor after Stop does nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  g_spawn_close_pid(pid_);
  pid_ = 0;
  // Waiting until the name is free keeps a following Start from seeing the old owner.
  client_->WaitForName(kWatcherName, false);
}

}  // namespace tray_test
