#ifndef DESKTOPUI_TRAY_TRAYCONSTANTS_H_
#define DESKTOPUI_TRAY_TRAYCONSTANTS_H_

#include <cstddef>
#include <cstdint>

// The names and fixed values of the tray on the session bus.
namespace tray {

// Our bus name, made with the process id.
constexpr char kBusNameFormat[] = "org.kde.StatusNotifierItem-%d-1";
constexpr int kBusNameSize = 256;

// The icon object.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

// The menu object.
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

// The desktop's watcher, which shows the icons registered with it.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kRegisterItemMethod[] = "RegisterStatusNotifierItem";
// A refused or failed registration is tried again this many times, after
// this delay each time, while the watcher is on the bus.
constexpr int kRegisterRetries = 4;
constexpr unsigned kRegisterRetryDelayMs = 500;

// Icon object members.
constexpr char kActivate[] = "Activate";
constexpr char kContextMenu[] = "ContextMenu";
constexpr char kSecondaryActivate[] = "SecondaryActivate";
constexpr char kScroll[] = "Scroll";
constexpr char kNewIcon[] = "NewIcon";
constexpr char kNewTitle[] = "NewTitle";
constexpr char kNewToolTip[] = "NewToolTip";
constexpr char kNewStatus[] = "NewStatus";
constexpr char kCategory[] = "Category";
constexpr char kId[] = "Id";
constexpr char kTitle[] = "Title";
constexpr char kStatus[] = "Status";
constexpr char kIconName[] = "IconName";
constexpr char kIconThemePath[] = "IconThemePath";
constexpr char kAttentionIconName[] = "AttentionIconName";
constexpr char kMenu[] = "Menu";
constexpr char kItemIsMenu[] = "ItemIsMenu";
constexpr char kToolTip[] = "ToolTip";

// Menu object members.
constexpr char kGetLayout[] = "GetLayout";
constexpr char kGetGroupProperties[] = "GetGroupProperties";
constexpr char kEvent[] = "Event";
constexpr char kEventGroup[] = "EventGroup";
constexpr char kAboutToShow[] = "AboutToShow";
constexpr char kAboutToShowGroup[] = "AboutToShowGroup";
constexpr char kLayoutUpdated[] = "LayoutUpdated";
constexpr char kVersion[] = "Version";
constexpr char kTextDirection[] = "TextDirection";
// "Status" of the menu has the same name as the icon's.

// Fixed property values.
constexpr char kCategoryValue[] = "ApplicationStatus";
constexpr char kIdValue[] = "zuzazuzeza";
constexpr char kStatusActive[] = "Active";
constexpr char kStatusPassive[] = "Passive";
constexpr uint32_t kMenuVersion = 3;
constexpr char kTextDirectionValue[] = "ltr";
constexpr char kMenuStatusValue[] = "normal";

// Menu entry properties and the one event that runs an entry.
constexpr char kChildrenDisplay[] = "children-display";
constexpr char kSubmenu[] = "submenu";
constexpr char kLabel[] = "label";
constexpr char kEnabled[] = "enabled";
constexpr char kVisible[] = "visible";
constexpr char kClicked[] = "clicked";

// The longest list a caller may pass in one call (ids, events, property
// names); a longer one gets an error reply. Menus hold a handful of entries.
constexpr size_t kMaxListLength = 1024;

// The menu's root entry and the first revision of its layout.
constexpr int32_t kRootId = 0;
constexpr uint32_t kFirstRevision = 1;

}  // namespace tray

#endif  // DESKTOPUI_TRAY_TRAYCONSTANTS_H_
