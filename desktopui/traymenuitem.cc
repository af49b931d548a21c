/*
 * Holds one menu entry's fields; GetLabel prefers labelProvider when one is set, so such a label
 * is worked out afresh at every call.
 */
#include "desktopui/traymenuitem.h"

#include <utility>

TrayMenuItem::TrayMenuItem(const std::string& label, std::function<void()> action,
                           int group, bool enabled, const std::string& icon)
    : label(label), action(std::move(action)), group(group), icon(icon), enabled_(enabled) {}

std::string TrayMenuItem::GetLabel() const { return labelProvider ? labelProvider() : label; }
