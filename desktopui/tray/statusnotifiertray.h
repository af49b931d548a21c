#ifndef DESKTOPUI_TRAY_STATUSNOTIFIERTRAY_H_
#define DESKTOPUI_TRAY_STATUSNOTIFIERTRAY_H_

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktopui/tray/itrayicon.h"

class TrayMenuItem;

namespace tray {
struct DBusInterfaceTable;
}

// The tray over D-Bus: a StatusNotifierItem at "/StatusNotifierItem" with a
// dbusmenu at "/MenuBar" under the bus name
// "org.kde.StatusNotifierItem-<pid>-1", registered with the desktop's
// StatusNotifierWatcher whenever one is on the bus. GDBus only, no toolkit.
//
// The bus name, the objects and every signal live on the main context that
// is the thread's default when the tray is made (the GTK main loop); menu
// actions and the activate callback run there, outside the tray's lock.
// Destroy the tray on that thread or after its loop has stopped.
class StatusNotifierTray : public ITrayIcon {
 public:
  StatusNotifierTray(const std::string& title, const std::string& icon);
  ~StatusNotifierTray() override;

  void AddMenuItem(std::shared_ptr<TrayMenuItem> item) override;
  void SetIcon(const std::string& icon) override;
  void MenuChanged() override;
  void SetTitle(const std::string& title) override;
  void Hide() override;

 private:
  // What the bus and the main context hold of the tray: cleared first when
  // the tray is destroyed, so that nothing queued reaches it afterwards.
  struct Handle {
    std::atomic<StatusNotifierTray*> tray;
  };
  // The user data of every bus callback: the tray's handle and, for an
  // exported object, its interface.
  struct CallTarget;
  struct IdleTask;
  struct Registration;

  static const tray::DBusInterfaceTable& ItemInterface();
  static const tray::DBusInterfaceTable& MenuInterface();

  // Bus name ownership and the watcher (main context).
  static void OnBusAcquired(GDBusConnection* connection, const gchar* name, gpointer data);
  static void OnNameAcquired(GDBusConnection* connection, const gchar* name, gpointer data);
  static void OnNameLost(GDBusConnection* connection, const gchar* name, gpointer data);
  static void OnWatcherAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                                gpointer data);
  static void OnWatcherVanished(GDBusConnection* connection, const gchar* name, gpointer data);
  static StatusNotifierTray* FromUserData(gpointer data);
  gpointer NewUserData(const tray::DBusInterfaceTable* table = nullptr);
  static void FreeUserData(gpointer data);
  void RegisterObjects(GDBusConnection* connection);
  guint RegisterObject(GDBusConnection* connection, const char* path,
                       const tray::DBusInterfaceTable& table);
  // Registers the item with the watcher; a failed call is tried again a few
  // times while the watcher is on the bus (|attempt| counts from 0).
  void RegisterWithWatcher(int attempt = 0);
  static void OnRegistered(GObject* source, GAsyncResult* result, gpointer data);

  // Method calls and property reads of both objects (main context).
  static void OnMethodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interfaceName, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* OnGetProperty(GDBusConnection* connection, const gchar* sender,
                                 const gchar* path, const gchar* interfaceName,
                                 const gchar* property, GError** error, gpointer data);

  // The icon object.
  GVariant* OnActivate(GVariant* parameters);
  GVariant* TextProperty(const std::string StatusNotifierTray::*field);
  GVariant* ToolTip();

  // The menu object (the lock is held while the entries are read).
  GVariant* OnGetLayout(GVariant* parameters);
  GVariant* OnGetGroupProperties(GVariant* parameters);
  GVariant* OnEvent(GVariant* parameters);
  GVariant* OnEventGroup(GVariant* parameters);
  // The action that a |eventId| event on entry |id| runs, or an empty one.
  // Call with the lock held.
  std::function<void()> ClickedAction(int32_t id, const char* eventId);
  GVariant* EntryProperties(int32_t id);

  // Signals, emitted on the main context.
  using PendingTask = void (StatusNotifierTray::*)();
  void PostToMainContext(PendingTask task);
  void RunPendingTasks();
  void EmitNewIcon();
  void EmitNewTitle();
  void AnnounceMenuChange();
  void Emit(const char* path, const char* interfaceName, const char* signal, GVariant* args);

  std::atomic<GDBusConnection*> connection{nullptr};  // the bus's, not owned
  GMainContext* mainContext;
  std::shared_ptr<Handle> handle;
  std::string busName;

  // Updates waiting for the main context, each kind at most once.
  std::mutex pendingMutex;
  std::vector<PendingTask> pendingTasks;

  std::mutex mutex;  // guards the fields below
  guint itemRegistrationId = 0;
  guint menuRegistrationId = 0;
  guint ownerId = 0;
  guint watcherWatchId = 0;
  std::string iconName;
  std::string iconThemePath;
  std::string title;
  std::string status;
  std::vector<std::shared_ptr<TrayMenuItem>> items;
  uint32_t revision;

  // Used on the main context only.
  bool nameAcquired = false;
  bool watcherPresent = false;
};

#endif  // DESKTOPUI_TRAY_STATUSNOTIFIERTRAY_H_
