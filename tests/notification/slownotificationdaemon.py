#!/usr/bin/python3
"""A notification daemon stand-in that answers every call late, or never, on
the session bus.

  slownotificationdaemon.py --delay-ms N [--record FILE] [--caps "body actions"]
                            [--refuse]

Every method (GetCapabilities and GetServerInformation too) is answered N ms
late; N < 0 answers none. Notify and CloseNotification are written to FILE
as they arrive, one line each: "notify ID SUMMARY<TAB>BODY" (ID is the id it
will answer with) or "close ID"; the other calls as "caps" and "info".
--caps gives the capabilities it lists; --refuse answers every Notify with an
error of its own. Prints "ready" once it owns org.freedesktop.Notifications.
"""
import argparse
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay-ms", type=int, required=True)
    parser.add_argument("--record", default=None)
    parser.add_argument("--caps", default="body actions")
    parser.add_argument("--refuse", action="store_true")
    args = parser.parse_args()
    record = open(args.record, "a", buffering=1) if args.record else None
    state = {"next": 0}
    # Unanswered calls are kept, so that their callers wait for the time-out.
    held = []

    def later(invocation, value, refuse=False):
        if args.delay_ms < 0:
            held.append(invocation)
            return

        def answer():
            if refuse:
                invocation.return_dbus_error(NAME + ".Error.Refused", "refused by the stand-in")
            else:
                invocation.return_value(value)
            return GLib.SOURCE_REMOVE

        GLib.timeout_add(args.delay_ms, answer)

    def note(line):
        if record:
            record.write(line + "\n")

    def on_call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            note("caps")
            later(invocation, GLib.Variant("(as)", (args.caps.split(),)))
        elif method == "GetServerInformation":
            note("info")
            later(invocation, GLib.Variant("(ssss)", ("slow", "tests", "1", "1.2")))
        elif method == "Notify":
            state["next"] += 1
            note("notify %d %s\t%s" % (state["next"], params[3], params[4]))
            later(invocation, GLib.Variant("(u)", (state["next"],)), args.refuse)
        elif method == "CloseNotification":
            note("close %d" % params[0])
            later(invocation, None)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("lost the name", flush=True)
        sys.exit(1)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.MainLoop().run()


main()
