#ifndef DESKTOPUI_TRAY_DBUSINTERFACETABLE_H_
#define DESKTOPUI_TRAY_DBUSINTERFACETABLE_H_

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

class StatusNotifierTray;

namespace tray {

struct DBusArg {
  const char* name;
  const char* type;  // a GVariant type text
};

// A method handler returns the reply's values as one tuple of the method's
// out types (a floating reference), or null for a method without any; the
// caller sends it as the one reply.
using MethodHandler = std::function<GVariant*(StatusNotifierTray&, GVariant* parameters)>;
// A getter returns the value of the property's type (a floating reference).
using PropertyGetter = std::function<GVariant*(StatusNotifierTray&)>;

struct DBusMethod {
  const char* name;
  std::vector<DBusArg> in;
  std::vector<DBusArg> out;
  MethodHandler handler;
};

struct DBusSignal {
  const char* name;
  std::vector<DBusArg> args;
};

struct DBusProperty {
  const char* name;
  const char* type;
  PropertyGetter getter;
};

// One interface of an exported object: every member with its handler. The
// object's introspection data is made from it, so what is dispatched and what
// is published cannot differ.
struct DBusInterfaceTable {
  const char* name;
  std::vector<DBusMethod> methods;
  std::vector<DBusSignal> signals;
  std::vector<DBusProperty> properties;

  const DBusMethod* FindMethod(const char* method) const;
  const DBusProperty* FindProperty(const char* property) const;
};

// The introspection XML of a node with this one interface.
std::string introspectionXml(const DBusInterfaceTable& table);

// A D-Bus string of |text|: D-Bus strings are valid UTF-8 without NUL, so the
// text ends at a NUL and bad bytes become U+FFFD.
GVariant* textVariant(const std::string& text);

}  // namespace tray

#endif  // DESKTOPUI_TRAY_DBUSINTERFACETABLE_H_
