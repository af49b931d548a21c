#!/usr/bin/python3
"""Stand-in for the desktop's StatusNotifierWatcher, for tests.

Owns "org.kde.StatusNotifierWatcher" on the session bus and serves
"/StatusNotifierWatcher". Every RegisterStatusNotifierItem call is appended,
as one line holding its argument, to the file given with --record (flushed at
once), and announced with StatusNotifierItemRegistered. Runs until SIGTERM or
SIGINT. With --refuse N the first N registrations get an error reply instead
and are recorded as "refused SERVICE".

Usage: statusnotifierwatcher.py [--record FILE] [--refuse N]
"""

import argparse
import signal
import sys

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher"

INTROSPECTION = f"""
<node>
  <interface name="{WATCHER_INTERFACE}">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, record_path, refusals=0):
        self.record_path = record_path
        self.refusals = refusals
        self.items = []

    def record(self, service):
        if not self.record_path:
            return
        with open(self.record_path, "a", encoding="utf-8") as record:
            record.write(service + "\n")

    def on_method_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            if self.refusals > 0:
                self.refusals -= 1
                self.record("refused " + service)
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "not now")
                return
            self.record(service)
            if service not in self.items:
                self.items.append(service)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        elif method == "RegisterStatusNotifierHost":
            connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                   "StatusNotifierHostRegistered", None)
        invocation.return_value(None)

    def on_get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main():
    parser = argparse.ArgumentParser(description="StatusNotifierWatcher stand-in")
    parser.add_argument("--record", help="file that receives each registration as a line")
    parser.add_argument("--refuse", type=int, default=0,
                        help="number of registrations refused first")
    args = parser.parse_args()

    watcher = Watcher(args.record, args.refuse)
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_bus_acquired(connection, name):
        connection.register_object(WATCHER_PATH, node.interfaces[0], watcher.on_method_call,
                                   watcher.on_get_property, None)

    def on_name_lost(connection, name):
        print(f"statusnotifierwatcher: cannot own {name}", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                     on_bus_acquired, None, on_name_lost)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
