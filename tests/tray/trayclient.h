#ifndef TESTS_TRAY_TRAYCLIENT_H_
#define TESTS_TRAY_TRAYCLIENT_H_

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace tray_test {

// "org.kde.StatusNotifierItem-<pid>-1" of this process.
std::string TrayBusName();

// g_variant_print of |value|, which it releases; "" for null.
std::string PrintAndRelease(GVariant* value);

// One signal the client received from the tray's objects.
struct ReceivedSignal {
  std::string path;
  std::string member;
  std::string args;  // g_variant_print of the arguments, "()" for none
};

// A panel's side of the tray, on a session-bus connection of its own. Calls
// are asynchronous and iterate the GLib default main context until their
// replies arrive, so the tray can answer from the same thread.
class TrayClient {
 public:
  TrayClient() = default;
  ~TrayClient();
  TrayClient(const TrayClient&) = delete;
  TrayClient& operator=(const TrayClient&) = delete;

  bool Connect();

  // The reply (owned by the caller), checked against |replyType| when given;
  // null on an error, whose message goes into |error|.
  GVariant* Call(const std::string& path, const std::string& interfaceName,
                 const std::string& method, GVariant* parameters, const char* replyType = nullptr,
                 std::string* error = nullptr);
  // The value of a property (owned by the caller), or null.
  GVariant* Get(const std::string& path, const std::string& interfaceName,
                const std::string& property, std::string* error = nullptr);
  // g_variant_print of a property's value, or "" when it cannot be read.
  std::string Print(const std::string& path, const std::string& interfaceName,
                    const std::string& property);

  // Waits until |name| is owned (or free, when |owned| is false).
  bool WaitForName(const std::string& name, bool owned);

  // Signals from "/StatusNotifierItem" and "/MenuBar", oldest first.
  const std::vector<ReceivedSignal>& Signals() const { return signals_; }
  std::vector<std::string> SignalArgs(const std::string& member) const;
  // Waits until |count| signals named |member| have arrived.
  bool WaitForSignals(const std::string& member, size_t count);

 private:
  static void OnSignal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                       const gchar* interfaceName, const gchar* member, GVariant* parameters,
                       gpointer data);

  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  std::vector<ReceivedSignal> signals_;
};

// The StatusNotifierWatcher stand-in, recording registrations in a file.
class WatcherProcess {
 public:
  explicit WatcherProcess(TrayClient* client) : client_(client) {}
  ~WatcherProcess();
  WatcherProcess(const WatcherProcess&) = delete;
  WatcherProcess& operator=(const WatcherProcess&) = delete;

  // Starts it, appending each registration as a line to |recordPath|, and
  // waits until it owns its bus name. The first |refusals| registrations get
  // an error reply and are recorded as "refused NAME".
  bool Start(const std::string& recordPath, int refusals = 0);
  // Ends it and waits until its bus name is free.
  void Stop();

 private:
  TrayClient* client_;
  GPid pid_ = 0;
};

}  // namespace tray_test

#endif  // TESTS_TRAY_TRAYCLIENT_H_
