/*
 * Shows the tray icon as a StatusNotifierItem on the session bus, using GDBus. The constructor
 * claims a per-process bus name. Once the bus is acquired, the item and menu objects are exported
 * from their tables. Once the name is owned, the code watches for the StatusNotifierWatcher and
 * registers with it, retrying failed calls on a timer. Each GDBus callback, timer and idle task
 * holds the shared Handle, whose tray pointer the destructor clears first, so anything that runs
 * later does nothing. Setters may run on any thread: they change fields under the mutex and queue
 * coalesced signal emissions on the main context captured at construction.
 */
#include "desktopui/tray/statusnotifiertray.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "desktopui/tray/dbusinterfacetable.h"
#include "desktopui/tray/iconsplit.h"
#include "desktopui/tray/trayconstants.h"
#include "desktopui/traymenuitem.h"
#include "rtc_base/logging.h"

using namespace tray;

// User data of the exported objects and of the bus-name and watch callbacks; the name callbacks
// only use the handle.
struct StatusNotifierTray::CallTarget {
  std::shared_ptr<Handle> handle;
  const DBusInterfaceTable* table;
};

// The pending RegisterItem call: |attempt| counts retries, and |name| is the bus name sent, kept
// for the log.
struct StatusNotifierTray::Registration {
  std::shared_ptr<Handle> handle;
  std::string name;
  int attempt;
};

struct StatusNotifierTray::IdleTask {
  std::shared_ptr<Handle> handle;
};

namespace {

// True when one of the call's arguments is a list longer than a caller may
// pass. Counting the entries of a received array costs nothing.
bool hasOverlongList(GVariant* parameters) {
  // Only top-level arrays are counted; arrays nested inside a tuple or variant are not. For
  // example, GetGroupProperties with kMaxListLength + 1 ids is refused.
  const gsize count = g_variant_n_children(parameters);
  for (gsize i = 0; i < count; ++i) {
    GVariant* argument = g_variant_get_child_value(parameters, i);
    const bool overlong = g_variant_is_of_type(argument, G_VARIANT_TYPE_ARRAY) &&
                          g_variant_n_children(argument) > kMaxListLength;
    g_variant_unref(argument);
    if (overlong) return true;
  }
  return false;
}

}  // namespace

// The thread-default main context of the constructing thread, or the global default when none is
// pushed. Every callback and posted task of the tray runs there.
StatusNotifierTray::StatusNotifierTray(const std::string& title, const std::string& icon)
    : mainContext(g_main_context_ref_thread_default()),
      handle(std::make_shared<Handle>()),
      title(title),
      status(kStatusActive),
      revision(kFirstRevision) {
  // Set before any user data exists, so the first callback can find the tray.
  handle->tray = this;
  splitIconText(icon, &iconThemePath, &iconName);
  char name[kBusNameSize];
  // The process id makes the name unique per process; snprintf truncates it to kBusNameSize.
  std::snprintf(name, sizeof(name), kBusNameFormat, static_cast<int>(getpid()));
  busName = name;
  // The handlers run on this thread's default main context, like every
  // object call and signal of the tray.
  const guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                     OnBusAcquired, OnNameAcquired, OnNameLost, NewUserData(), FreeUserData);
  // The destructor reads ownerId under the same mutex.
  std::lock_guard<std::mutex> lock(mutex);
  ownerId = owner;
}

StatusNotifierTray::~StatusNotifierTray() {
  // Cleared first: every callback, timer or idle task that runs from now on finds null and
  // returns. Its user data stays valid through the shared Handle.
  handle->tray = nullptr;
  std::vector<std::shared_ptr<TrayMenuItem>> released;
  guint item, menu, owner, watch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The entries are moved out under the lock and released when |released| goes out of scope at
    // the end.
    released.swap(items);
    item = std::exchange(itemRegistrationId, 0);
    menu = std::exchange(menuRegistrationId, 0);
    owner = std::exchange(ownerId, 0);
    watch = std::exchange(watcherWatchId, 0);
  }
  // Passive is emitted while the connection is still set, so the host hears it.
  Hide();
  // Taken out atomically, so any Emit after this point finds no bus and sends nothing.
  GDBusConnection* bus = connection.exchange(nullptr);
  if (bus && item) g_dbus_connection_unregister_object(bus, item);
  if (bus && menu) g_dbus_connection_unregister_object(bus, menu);
  if (watch) g_bus_unwatch_name(watch);
  if (owner) g_bus_unown_name(owner);
  if (bus) {
    // "Passive" reaches the panel before the process ends.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Drops the reference taken in OnBusAcquired.
    g_object_unref(bus);
  }
  // Balances the reference taken in the constructor.
  g_main_context_unref(mainContext);
  // The entries go last, outside the lock: their actions may hold anything.
}

// Each registration gets its own CallTarget, which GDBus frees through FreeUserData.
gpointer StatusNotifierTray::NewUserData(const DBusInterfaceTable* table) {
  return new CallTarget{handle, table};
}

void StatusNotifierTray::FreeUserData(gpointer data) { delete static_cast<CallTarget*>(data); }

// Null once the destructor has begun.
StatusNotifierTray* StatusNotifierTray::FromUserData(gpointer data) {
  return static_cast<CallTarget*>(data)->handle->tray.load();
}

void StatusNotifierTray::OnBusAcquired(GDBusConnection* bus, const gchar* name, gpointer data) {
  StatusNotifierTray* self = FromUserData(data);
  if (!self) return;
  // If the bus is acquired again, the new connection replaces the old one, and the old reference
  // is dropped.
  GDBusConnection* old = self->connection.exchange(G_DBUS_CONNECTION(g_object_ref(bus)));
  if (old) g_object_unref(old);
  self->RegisterObjects(bus);
}

void StatusNotifierTray::RegisterObjects(GDBusConnection* bus) {
  // An export that fails leaves id 0, which the destructor skips.
  const guint item = RegisterObject(bus, kItemPath, ItemInterface());
  const guint menu = RegisterObject(bus, kMenuPath, MenuInterface());
  std::lock_guard<std::mutex> lock(mutex);
  itemRegistrationId = item;
  menuRegistrationId = menu;
}

guint StatusNotifierTray::RegisterObject(GDBusConnection* bus, const char* path,
                                         const DBusInterfaceTable& table) {
  // Static, since GDBus keeps this pointer for as long as the object stays registered. There is no
  // set_property handler, so every property is read-only.
  static const GDBusInterfaceVTable vtable = {OnMethodCall, OnGetProperty, nullptr, {}};
  GError* error = nullptr;
  // The node is parsed from the same table that dispatches calls, and interfaces[0] is its only
  // interface.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspectionXml(table).c_str(), &error);
  if (!node) {
    RTC_LOG(LS_ERROR) << "tray: bad interface data of " << table.name << ": " << error->message;
    g_error_free(error);
    return 0;
  }
  const guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable,
                                                     NewUserData(&table), FreeUserData, &error);
  g_dbus_node_info_unref(node);
  if (!id) {
    RTC_LOG(LS_ERROR) << "tray: cannot export " << path << ": " << error->message;
    g_error_free(error);
  }
  return id;
}

void StatusNotifierTray::OnNameAcquired(GDBusConnection* bus, const gchar* name, gpointer data) {
  StatusNotifierTray* self = FromUserData(data);
  if (!self) return;
  RTC_LOG(LS_INFO) << "tray owns the bus name " << name;
  self->nameAcquired = true;
  std::unique_lock<std::mutex> lock(self->mutex);
  // On the first acquisition, watching starts and the watch callbacks do the registering. On a
  // later one, the watch already exists, so the item registers again directly if a watcher is
  // there.
  if (self->watcherWatchId == 0) {
    // The watcher is registered with when it appears: now, if it is on the
    // bus, or whenever the desktop starts or restarts one.
    self->watcherWatchId = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, OnWatcherAppeared, OnWatcherVanished,
        self->NewUserData(), FreeUserData);
    return;
  }
  lock.unlock();
  if (self->watcherPresent) self->RegisterWithWatcher();
}

void StatusNotifierTray::OnNameLost(GDBusConnection* bus, const gchar* name, gpointer data) {
  StatusNotifierTray* self = FromUserData(data);
  if (!self) return;
  // Cleared so that a watcher that appears, or a retry that fires, does not register a name that
  // is no longer ours.
  self->nameAcquired = false;
  if (!bus) {
    RTC_LOG(LS_ERROR) << "tray: no session bus, the tray icon is not shown";
  } else {
    RTC_LOG(LS_ERROR) << "tray: the bus name " << name << " is not ours";
  }
}

void StatusNotifierTray::OnWatcherAppeared(GDBusConnection* bus, const gchar* name,
                                           const gchar* owner, gpointer data) {
  StatusNotifierTray* self = FromUserData(data);
  if (!self) return;
  // Whichever of the two comes second, the owned name or the watcher, starts the registration.
  self->watcherPresent = true;
  if (self->nameAcquired) self->RegisterWithWatcher();
}

void StatusNotifierTray::OnWatcherVanished(GDBusConnection* bus, const gchar* name, gpointer data) {
  StatusNotifierTray* self = FromUserData(data);
  if (!self) return;
  self->watcherPresent = false;
  RTC_LOG(LS_WARNING) << "tray: no " << kWatcherName
                      << " on the session bus; the icon is shown when one appears";
}

// Asynchronous: the reply reaches OnRegistered with a Registration that holds the handle, so a
// tray destroyed in the meantime is noticed.
void StatusNotifierTray::RegisterWithWatcher(int attempt) {
  GDBusConnection* bus = connection.load();
  if (!bus) return;
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherInterface, kRegisterItemMethod,
                         g_variant_new("(s)", busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, OnRegistered, new Registration{handle, busName, attempt});
}

void StatusNotifierTray::OnRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the Registration unless it is handed to the retry timer below.
  std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    RTC_LOG(LS_INFO) << "tray registered with the StatusNotifierWatcher as "
                     << registration->name;
    g_variant_unref(reply);
    return;
  }
  RTC_LOG(LS_ERROR) << "tray: " << kRegisterItemMethod << " failed: " << error->message;
  g_error_free(error);
  StatusNotifierTray* self = registration->handle->tray.load();
  // A watcher that is still starting may refuse or miss the first call; a
  // watcher that has gone registers the item again when it comes back.
  if (!self || !self->watcherPresent) return;
  // Each failure with attempt below kRegisterRetries schedules one more call with attempt + 1. For
  // example, with kRegisterRetries at 3 and a first call at 0, the calls are 0, 1, 2 and 3, and
  // the fourth failure gives up.
  if (registration->attempt >= kRegisterRetries) {
    RTC_LOG(LS_ERROR) << "tray: giving up registering with the StatusNotifierWatcher";
    return;
  }
  ++registration->attempt;
  // The source owns the Registration from here. The destroy notify frees it after the single run,
  // or when the source is destroyed unrun.
  GSource* timer = g_timeout_source_new(kRegisterRetryDelayMs);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        const Registration* retry = static_cast<Registration*>(data);
        StatusNotifierTray* tray = retry->handle->tray.load();
        // Checked again when the timer fires, because the tray, the watcher or the name may have
        // gone during the delay.
        if (tray && tray->watcherPresent && tray->nameAcquired) {
          tray->RegisterWithWatcher(retry->attempt);
        }
        return G_SOURCE_REMOVE;
      },
      registration.release(), [](gpointer data) { delete static_cast<Registration*>(data); });
  g_source_attach(timer, self->mainContext);
  g_source_unref(timer);
}

void StatusNotifierTray::OnMethodCall(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                      const gchar* interfaceName, const gchar* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation,
                                      gpointer data) {
  const CallTarget* target = static_cast<CallTarget*>(data);
  // The call may release the tray and, with it, the registration.
  const std::shared_ptr<Handle> handle = target->handle;
  StatusNotifierTray* self = handle->tray.load();
  if (!self) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                          "the tray is closing");
    return;
  }
  // An unknown method gets an empty success reply rather than an error.
  const DBusMethod* entry = target->table->FindMethod(method);
  if (!entry) {
    RTC_LOG(LS_WARNING) << "tray: unknown method " << interfaceName << "." << method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Checked before any handler runs, so the handlers only walk lists of bounded length.
  if (hasOverlongList(parameters)) {
    RTC_LOG(LS_WARNING) << "tray: " << method << " refused: a list of more than "
                        << kMaxListLength << " entries";
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                          "at most %zu entries per list", kMaxListLength);
    return;
  }
  // The handler may run a menu action that releases the tray: only the
  // invocation is used after it.
  GVariant* reply = entry->handler(*self, parameters);
  // A null reply sends an empty tuple, which is what methods without out arguments need.
  if (handle->tray.load()) {
    g_dbus_method_invocation_return_value(invocation, reply);
    return;
  }
  // The tray is gone, and the invocation may hold the last reference to the
  // connection, which would drop the reply unsent: the flush holds the
  // connection until the reply is written.
  GDBusConnection* replyBus =
      G_DBUS_CONNECTION(g_object_ref(g_dbus_method_invocation_get_connection(invocation)));
  g_dbus_method_invocation_return_value(invocation, reply);
  g_dbus_connection_flush(replyBus, nullptr, nullptr, nullptr);
  g_object_unref(replyBus);
}

GVariant* StatusNotifierTray::OnGetProperty(GDBusConnection* bus, const gchar* sender,
                                            const gchar* path, const gchar* interfaceName,
                                            const gchar* property, GError** error, gpointer data) {
  const CallTarget* target = static_cast<CallTarget*>(data);
  StatusNotifierTray* self = target->handle->tray.load();
  const DBusProperty* entry = target->table->FindProperty(property);
  // The tray is closing when |self| is null, and the name is unknown when |entry| is null; both
  // end in the error below.
  GVariant* value = self && entry ? entry->getter(*self) : nullptr;
  // GDBus aborts on a null value without an error.
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s.%s",
                interfaceName, property);
  }
  return value;
}

// Entries only reach the host after MenuChanged raises the revision.
void StatusNotifierTray::AddMenuItem(std::shared_ptr<TrayMenuItem> item) {
  if (!item) {
    RTC_LOG(LS_ERROR) << "tray: no menu entry to add";
    return;
  }
  std::lock_guard<std::mutex> lock(mutex);
  items.push_back(std::move(item));
}

void StatusNotifierTray::SetIcon(const std::string& icon) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A theme name keeps the previous theme path, since splitIconText only sets the path for a
    // file.
    splitIconText(icon, &iconThemePath, &iconName);
  }
  // Posted rather than emitted here, so that SetIcon can be called from any thread.
  PostToMainContext(&StatusNotifierTray::EmitNewIcon);
}

void StatusNotifierTray::SetTitle(const std::string& newTitle) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    title = newTitle;
  }
  PostToMainContext(&StatusNotifierTray::EmitNewTitle);
}

void StatusNotifierTray::MenuChanged() {
  PostToMainContext(&StatusNotifierTray::AnnounceMenuChange);
}

void StatusNotifierTray::Hide() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    status = kStatusPassive;
  }
  // At once: Exit hides the icon right before the main loop ends.
  Emit(kItemPath, kItemInterface, kNewStatus, g_variant_new("(s)", kStatusPassive));
}

// Updates are coalesced: a kind of update already waiting is not queued
// again, and each reads the newest values when it runs. A flood of state
// changes thus keeps at most one task on the main context.
void StatusNotifierTray::PostToMainContext(void (StatusNotifierTray::*task)()) {
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    // Pending kinds are compared as member pointers. For example, SetIcon, SetIcon and then
    // SetTitle leave EmitNewIcon and EmitNewTitle pending, with one idle source, and each runs
    // once.
    for (const PendingTask waiting : pendingTasks) {
      if (waiting == task) return;
    }
    pendingTasks.push_back(task);
    // Only the first entry of an empty list posts the idle source; later ones run with it.
    if (pendingTasks.size() > 1) return;  // the task that runs them is queued
  }
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        const IdleTask* idle = static_cast<IdleTask*>(data);
        // Once the tray is gone, the pending list is left unrun.
        if (StatusNotifierTray* self = idle->handle->tray.load()) self->RunPendingTasks();
        return G_SOURCE_REMOVE;
      },
      new IdleTask{handle}, [](gpointer data) { delete static_cast<IdleTask*>(data); });
  g_source_attach(source, mainContext);
  g_source_unref(source);
}

void StatusNotifierTray::RunPendingTasks() {
  std::vector<PendingTask> tasks;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    // Swapped out under the lock and run outside it, so a task posted while these run queues a new
    // idle source.
    tasks.swap(pendingTasks);
  }
  for (const PendingTask task : tasks) (this->*task)();
}

void StatusNotifierTray::EmitNewIcon() { Emit(kItemPath, kItemInterface, kNewIcon, nullptr); }

void StatusNotifierTray::EmitNewTitle() {
  Emit(kItemPath, kItemInterface, kNewTitle, nullptr);
  // The tooltip shows the title: hosts that keep the tooltip read it again.
  Emit(kItemPath, kItemInterface, kNewToolTip, nullptr);
}

void StatusNotifierTray::AnnounceMenuChange() {
  // Every change counts, also while the bus is not there yet.
  std::lock_guard<std::mutex> lock(mutex);
  // The revision is raised even with no bus yet, so a later GetLayout reports the current count.
  ++revision;
  Emit(kMenuPath, kMenuInterface, kLayoutUpdated, g_variant_new("(ui)", revision, kRootId));
}

void StatusNotifierTray::Emit(const char* path, const char* interfaceName, const char* signal,
                              GVariant* args) {
  GDBusConnection* bus = connection.load();
  if (!bus) {
    // Sinks and drops the floating |args| so that nothing leaks when there is no bus.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  GError* error = nullptr;
  // A null destination broadcasts the signal; the floating |args| are consumed by the call.
  if (!g_dbus_connection_emit_signal(bus, nullptr, path, interfaceName, signal, args, &error)) {
    RTC_LOG(LS_ERROR) << "tray: " << signal << " not sent: " << error->message;
    g_error_free(error);
  }
}
