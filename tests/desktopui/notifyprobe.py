#!/usr/bin/python3
"""Reads and drives the notification daemon stand-in (python3-dbusmock's
notification daemon template) on the session bus.

  notifyprobe.py calls            one line per Notify: id, summary, body and
                                  the action identifiers, tab-separated
  notifyprobe.py invoke ID ACTION sends ActionInvoked(ID, ACTION)
"""
import sys

import dbus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def main():
    mock = dbus.Interface(dbus.SessionBus().get_object(NAME, PATH), MOCK)
    if sys.argv[1] == "calls":
        n = 0
        for _, method, args in mock.GetCalls():
            if method != "Notify":
                continue
            n += 1
            actions = [str(a) for a in args[5]][0::2]
            print("\t".join([str(n), str(args[3]), str(args[4]), ",".join(actions)]))
    elif sys.argv[1] == "invoke":
        mock.EmitSignal(NAME, "ActionInvoked", "us",
                        [dbus.UInt32(int(sys.argv[2])), sys.argv[3]])
    else:
        sys.exit(2)


main()
