#!/usr/bin/python3
"""Prints, for each icon name given, the file GTK 4 finds for it in the
hicolor icon theme at 16 px, or "missing". Needs a display."""

import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gtk  # noqa: E402


def main():
    theme = Gtk.IconTheme()
    theme.set_theme_name("hicolor")
    for name in sys.argv[1:]:
        found = "missing"
        if theme.has_icon(name):
            icon = theme.lookup_icon(name, None, 16, 1, Gtk.TextDirection.LTR, 0)
            file = icon.get_file() if icon else None
            found = file.get_path() if file else "missing"
        print(f"{name}\t{found}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
