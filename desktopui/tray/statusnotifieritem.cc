// The icon object: "org.kde.StatusNotifierItem" at "/StatusNotifierItem".

#include "desktopui/tray/dbusinterfacetable.h"
#include "desktopui/tray/statusnotifiertray.h"
#include "desktopui/tray/trayconstants.h"
#include "rtc_base/logging.h"

using namespace tray;

namespace {

// ContextMenu and Scroll are accepted with an empty reply. With ItemIsMenu true and the Menu path
// published, the host shows the menu itself.
GVariant* ignore(StatusNotifierTray&, GVariant*) { return nullptr; }

// The captured pointer is a string literal with static storage, so it stays valid for every later
// call.
PropertyGetter fixedText(const char* text) {
  return [text](StatusNotifierTray&) { return g_variant_new_string(text); };
}

}  // namespace

const DBusInterfaceTable& StatusNotifierTray::ItemInterface() {
  // The x and y arguments shared by the three click methods; their values are never read.
  static const std::vector<DBusArg> position = {{"x", "i"}, {"y", "i"}};
  // Title, Status, IconName and IconThemePath are read live through TextProperty, while the other
  // properties are fixed. Only NewStatus carries a value, so hosts read the properties again on
  // the other signals.
  static const DBusInterfaceTable* table = new DBusInterfaceTable{
      kItemInterface,
      {
          {kActivate, position, {}, &StatusNotifierTray::OnActivate},
          {kContextMenu, position, {}, ignore},
          {kSecondaryActivate, position, {}, &StatusNotifierTray::OnActivate},
          {kScroll, {{"delta", "i"}, {"orientation", "s"}}, {}, ignore},
      },
      {
          {kNewIcon, {}},
          {kNewTitle, {}},
          {kNewToolTip, {}},
          {kNewStatus, {{"status", "s"}}},
      },
      {
          {kCategory, "s", fixedText(kCategoryValue)},
          {kId, "s", fixedText(kIdValue)},
          {kTitle, "s",
           [](StatusNotifierTray& self) { return self.TextProperty(&StatusNotifierTray::title); }},
          {kStatus, "s",
           [](StatusNotifierTray& self) { return self.TextProperty(&StatusNotifierTray::status); }},
          {kIconName, "s",
           [](StatusNotifierTray& self) {
             return self.TextProperty(&StatusNotifierTray::iconName);
           }},
          {kIconThemePath, "s",
           [](StatusNotifierTray& self) {
             return self.TextProperty(&StatusNotifierTray::iconThemePath);
           }},
          {kAttentionIconName, "s", fixedText("")},
          {kMenu, "o", [](StatusNotifierTray&) { return g_variant_new_object_path(kMenuPath); }},
          {kItemIsMenu, "b", [](StatusNotifierTray&) { return g_variant_new_boolean(TRUE); }},
          {kToolTip, "(sa(iiay)ss)", &StatusNotifierTray::ToolTip},
      },
  };
  return *table;
}

// Both Activate and SecondaryActivate run the activate callback without the tray's mutex held, so
// the callback may call back into the tray.
GVariant* StatusNotifierTray::OnActivate(GVariant* parameters) {
  RTC_LOG(LS_INFO) << "tray icon clicked";
  RunActivateCallback();
  return nullptr;
}

// A pointer to member lets one getter serve the four text fields. The value is copied under the
// mutex, because setters change it from other threads.
GVariant* StatusNotifierTray::TextProperty(const std::string StatusNotifierTray::*field) {
  std::lock_guard<std::mutex> lock(mutex);
  return textVariant(this->*field);
}

// Fields in order: icon name, pixmaps, title, description.
GVariant* StatusNotifierTray::ToolTip() {
  std::lock_guard<std::mutex> lock(mutex);
  // No icon and no pixmaps: the title and an empty description.
  return g_variant_new("(s@a(iiay)@ss)", "",
                       g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                       textVariant(title), "");
}
