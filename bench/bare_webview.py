#!/usr/bin/python3
# A bare WebKitGTK 6.0 window showing one URL: the floor for the desktop
# app's idle CPU. Used by app_idle_cpu.sh.
#   bare_webview.py URL
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("WebKit", "6.0")
from gi.repository import Gtk, WebKit  # noqa: E402


def activate(app):
    window = Gtk.ApplicationWindow(application=app)
    window.set_default_size(1024, 700)
    view = WebKit.WebView()
    window.set_child(view)
    view.load_uri(sys.argv[1])
    window.present()


app = Gtk.Application(application_id="org.example.BareWebView")
app.connect("activate", activate)
app.run([sys.argv[0]])
