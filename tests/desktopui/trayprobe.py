#!/usr/bin/python3
"""A desktop panel's side of the application's tray, for the end-to-end test.

Usage: trayprobe.py BUSNAME COMMAND
  layout     the menu: "revision N", then one line per entry "ID<TAB>0|1<TAB>LABEL"
             (1 when enabled)
  title      the icon's "Title", with a line break written as \\n
  icon       the icon's "IconName"
  status     the icon's "Status"
  click ID   sends "Event" "clicked" for entry ID
  watch S    asks for the layout every 20 ms for S seconds, then prints
             "longest MS calls N": the slowest answer in milliseconds
Exits with 1 when the call fails.
"""

import sys
import time

from gi.repository import Gio, GLib

ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_PATH = "/MenuBar"
MENU_INTERFACE = "com.canonical.dbusmenu"
TIMEOUT_MS = 5000


def call(bus, name, path, interface, method, args, reply_type):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS, None)


def item_property(bus, name, prop):
    reply = call(bus, name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (ITEM_INTERFACE, prop)), "(v)")
    return reply.unpack()[0]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    name, command = sys.argv[1], sys.argv[2]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        if command == "layout":
            revision, (_, _, children) = call(
                bus, name, MENU_PATH, MENU_INTERFACE, "GetLayout",
                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
            print(f"revision {revision}")
            for entry_id, props, _ in children:
                enabled = 1 if props.get("enabled", False) else 0
                print(f"{entry_id}\t{enabled}\t{props.get('label', '')}")
        elif command in ("title", "icon", "status"):
            prop = {"title": "Title", "icon": "IconName", "status": "Status"}[command]
            print(item_property(bus, name, prop).replace("\r", "\\r").replace("\n", "\\n"))
        elif command == "watch" and len(sys.argv) == 4:
            end = time.monotonic() + float(sys.argv[3])
            longest, calls = 0.0, 0
            while time.monotonic() < end:
                started = time.monotonic()
                call(bus, name, MENU_PATH, MENU_INTERFACE, "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
                longest = max(longest, time.monotonic() - started)
                calls += 1
                time.sleep(0.02)
            print(f"longest {int(longest * 1000)} calls {calls}")
        elif command == "click" and len(sys.argv) == 4:
            call(bus, name, MENU_PATH, MENU_INTERFACE, "Event",
                 GLib.Variant("(isvu)", (int(sys.argv[3]), "clicked", GLib.Variant("i", 0), 0)),
                 "()")
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except GLib.Error as error:
        print(f"trayprobe: {error.message}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
