/*
 * Looks up a DBusInterfaceTable's members by name and renders the table as GDBus introspection
 * XML. The XML lists each method with its in and out arguments, each signal's arguments, and every
 * property marked read-only. textVariant turns arbitrary text into a string that D-Bus accepts.
 */
#include "desktopui/tray/dbusinterfacetable.h"

#include <cstring>

namespace tray {
namespace {

void appendArgs(const std::vector<DBusArg>& args, const char* direction, std::string* xml) {
  for (const DBusArg& arg : args) {
    *xml += std::string("<arg name=\"") + arg.name + "\" type=\"" + arg.type + "\"";
    // Signal arguments are passed a null direction, so only method arguments carry the attribute.
    if (direction) *xml += std::string(" direction=\"") + direction + "\"";
    *xml += "/>";
  }
}

}  // namespace

// A linear search where the first entry with that name wins. A null name matches nothing and
// yields null, as an unknown name does.
const DBusMethod* DBusInterfaceTable::FindMethod(const char* method) const {
  for (const DBusMethod& entry : methods) {
    if (method && std::strcmp(entry.name, method) == 0) return &entry;
  }
  return nullptr;
}

const DBusProperty* DBusInterfaceTable::FindProperty(const char* property) const {
  for (const DBusProperty& entry : properties) {
    if (property && std::strcmp(entry.name, property) == 0) return &entry;
  }
  return nullptr;
}

std::string introspectionXml(const DBusInterfaceTable& table) {
  std::string xml = std::string("<node><interface name=\"") + table.name + "\">";
  for (const DBusMethod& method : table.methods) {
    xml += std::string("<method name=\"") + method.name + "\">";
    appendArgs(method.in, "in", &xml);
    appendArgs(method.out, "out", &xml);
    xml += "</method>";
  }
  for (const DBusSignal& signal : table.signals) {
    xml += std::string("<signal name=\"") + signal.name + "\">";
    appendArgs(signal.args, nullptr, &xml);
    xml += "</signal>";
  }
  for (const DBusProperty& property : table.properties) {
    // The tables hold getters only, so every property is published as read-only.
    xml += std::string("<property name=\"") + property.name + "\" type=\"" + property.type +
           "\" access=\"read\"/>";
  }
  return xml + "</interface></node>";
}

GVariant* textVariant(const std::string& text) {
  const char* start = text.c_str();
  // The length -1 makes both the check and the repair stop at the first NUL byte, so text after an
  // embedded NUL is cut off. g_variant_new_string copies the text, which is why the repaired copy
  // can be freed right after.
  if (g_utf8_validate(start, -1, nullptr)) return g_variant_new_string(start);
  gchar* valid = g_utf8_make_valid(start, -1);
  GVariant* variant = g_variant_new_string(valid);
  g_free(valid);
  return variant;
}

}  // namespace tray
