// The menu object: "com.canonical.dbusmenu" at "/MenuBar". The menu is flat:
// the root (id 0) holds one entry per item, entry i having the id i + 1.

#include <cstring>

#include "desktopui/tray/dbusinterfacetable.h"
#include "desktopui/tray/statusnotifiertray.h"
#include "desktopui/tray/trayconstants.h"
#include "desktopui/traymenuitem.h"
#include "rtc_base/logging.h"

using namespace tray;

namespace {

// The root entry's only property says its children open as a submenu. The returned dictionary is
// floating and is consumed where it is passed with "@".
GVariant* rootProperties() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", kChildrenDisplay, g_variant_new_string(kSubmenu));
  return g_variant_builder_end(&properties);
}

// Every entry is visible. The label goes through textVariant so that invalid UTF-8 cannot break
// the reply.
GVariant* itemProperties(const TrayMenuItem& item) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", kLabel, textVariant(item.GetLabel()));
  g_variant_builder_add(&properties, "{sv}", kEnabled, g_variant_new_boolean(item.IsEnabled()));
  g_variant_builder_add(&properties, "{sv}", kVisible, g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&properties);
}

// An empty array of the given element type. For example, emptyArray("i") is the empty "ai" used
// for the idErrors and updatesNeeded replies.
GVariant* emptyArray(const char* elementType) {
  return g_variant_new_array(G_VARIANT_TYPE(elementType), nullptr, 0);
}

// Captureless lambdas convert to this function pointer, which lets a fixed value be written as a
// getter that ignores the tray.
PropertyGetter fixedValue(GVariant* (*make)()) {
  return [make](StatusNotifierTray&) { return make(); };
}

}  // namespace

// The table is allocated once and never freed, so it outlives every registration and late callback
// that points at it. Member handlers such as &StatusNotifierTray::OnGetLayout fit MethodHandler
// with the tray as their first argument.
const DBusInterfaceTable& StatusNotifierTray::MenuInterface() {
  static const DBusInterfaceTable* table = new DBusInterfaceTable{
      kMenuInterface,
      {
          {kGetLayout,
           {{"parentId", "i"}, {"recursionDepth", "i"}, {"propertyNames", "as"}},
           {{"revision", "u"}, {"layout", "(ia{sv}av)"}},
           &StatusNotifierTray::OnGetLayout},
          {kGetGroupProperties,
           {{"ids", "ai"}, {"propertyNames", "as"}},
           {{"properties", "a(ia{sv})"}},
           &StatusNotifierTray::OnGetGroupProperties},
          {kEvent,
           {{"id", "i"}, {"eventId", "s"}, {"data", "v"}, {"timestamp", "u"}},
           {},
           &StatusNotifierTray::OnEvent},
          {kEventGroup,
           {{"events", "a(isvu)"}},
           {{"idErrors", "ai"}},
           &StatusNotifierTray::OnEventGroup},
          {kAboutToShow,
           {{"id", "i"}},
           {{"needUpdate", "b"}},
           [](StatusNotifierTray&, GVariant*) { return g_variant_new("(b)", FALSE); }},
          {kAboutToShowGroup,
           {{"ids", "ai"}},
           {{"updatesNeeded", "ai"}, {"idErrors", "ai"}},
           [](StatusNotifierTray&, GVariant*) {
             // Since the layout is always sent whole, no entry needs an update and no id is
             // reported as an error.
             return g_variant_new("(@ai@ai)", emptyArray("i"), emptyArray("i"));
           }},
      },
      {
          {kLayoutUpdated, {{"revision", "u"}, {"parent", "i"}}},
      },
      {
          {kVersion, "u", fixedValue([] { return g_variant_new_uint32(kMenuVersion); })},
          {kTextDirection, "s",
           fixedValue([] { return g_variant_new_string(kTextDirectionValue); })},
          {kStatus, "s", fixedValue([] { return g_variant_new_string(kMenuStatusValue); })},
      },
  };
  return *table;
}

// Caller holds the mutex. Id 0 is the root, and ids 1 to n map to items[0] to items[n-1]. With
// three items, id 3 reads items[2], while id 4 or -1 gets an empty property dictionary rather than
// an error.
GVariant* StatusNotifierTray::EntryProperties(int32_t id) {
  if (id == kRootId) return rootProperties();
  if (id >= 1 && static_cast<size_t>(id) <= items.size()) return itemProperties(*items[id - 1]);
  return emptyArray("{sv}");
}

GVariant* StatusNotifierTray::OnGetLayout(GVariant* parameters) {
  // Always the whole menu, whatever part was asked for.
  std::lock_guard<std::mutex> lock(mutex);
  // Each child is wrapped in a variant, as the "av" children type requires. Children have empty
  // child lists of their own because the menu is flat.
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // For two items this builds the children with ids 1 and 2.
  for (size_t i = 0; i < items.size(); ++i) {
    const int32_t id = static_cast<int32_t>(i) + 1;
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}@av)", id, EntryProperties(id), emptyArray("v")));
  }
  // The revision is the counter AnnounceMenuChange raises, so a host can tell whether the layout
  // it holds is current.
  return g_variant_new("(u(i@a{sv}@av))", revision, kRootId, rootProperties(),
                       g_variant_builder_end(&children));
}

GVariant* StatusNotifierTray::OnGetGroupProperties(GVariant* parameters) {
  // g_variant_get_child_value returns a new reference, which is released below. OnMethodCall has
  // already capped the list at kMaxListLength ids.
  GVariant* ids = g_variant_get_child_value(parameters, 0);
  GVariantBuilder entries;
  g_variant_builder_init(&entries, G_VARIANT_TYPE("a(ia{sv})"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    int32_t id = 0;
    // Every id in the request gets one entry, duplicates included; unknown ids get empty
    // properties.
    while (g_variant_iter_next(&iter, "i", &id)) {
      g_variant_builder_add(&entries, "(i@a{sv})", id, EntryProperties(id));
    }
  }
  g_variant_unref(ids);
  return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&entries));
}

// Caller holds the mutex. The result is a copy of the entry's action, so it can run after the lock
// is released.
std::function<void()> StatusNotifierTray::ClickedAction(int32_t id, const char* eventId) {
  // Hovers, openings and closings run nothing.
  if (std::strcmp(eventId, kClicked) != 0) return {};
  if (id < 1 || static_cast<size_t>(id) > items.size()) {
    RTC_LOG(LS_WARNING) << "tray: click on unknown menu entry " << id;
    return {};
  }
  const TrayMenuItem& item = *items[id - 1];
  if (!item.IsEnabled()) {
    RTC_LOG(LS_INFO) << "tray: click on disabled menu entry " << id;
    return {};
  }
  // An enabled entry with no action returns an empty function, so the click does nothing.
  if (item.action) RTC_LOG(LS_INFO) << "tray menu entry " << id << " clicked";
  return item.action;
}

GVariant* StatusNotifierTray::OnEvent(GVariant* parameters) {
  int32_t id = 0;
  const char* eventId = nullptr;
  // "&s" borrows the string from |parameters|, so it is only used while this call lasts. The data
  // and timestamp values are skipped by passing null.
  g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex);
    action = ClickedAction(id, eventId);
  }
  // Outside the lock: the action may call the tray. The reply follows it.
  if (action) action();
  // Event has no out arguments, so OnMethodCall sends an empty reply.
  return nullptr;
}

// Actions are collected under the lock and run after it, in event order. Unknown or disabled ids
// are only logged: idErrors is always empty.
GVariant* StatusNotifierTray::OnEventGroup(GVariant* parameters) {
  GVariant* events = g_variant_get_child_value(parameters, 0);
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const gsize count = g_variant_n_children(events);
    for (gsize i = 0; i < count; ++i) {
      int32_t id = 0;
      const char* eventId = nullptr;
      g_variant_get_child(events, i, "(i&svu)", &id, &eventId, nullptr, nullptr);
      if (std::function<void()> action = ClickedAction(id, eventId)) actions.push_back(action);
    }
  }
  g_variant_unref(events);
  for (const std::function<void()>& action : actions) action();
  return g_variant_new("(@ai)", emptyArray("i"));
}
