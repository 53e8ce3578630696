#!/usr/bin/env python3
"""A bare GTK window with one WebKitWebView, the size given on the command
line, showing a small page: what an empty web view costs on this machine.
Prints "loaded" once the page is in and then waits to be killed."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    win = Gtk.Window(title="bare")
    win.set_default_size(width, height)
    view = WebKit2.WebView()
    win.add(view)

    def on_load(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print("loaded", flush=True)

    view.connect("load-changed", on_load)
    view.load_html("<!doctype html><html><body><p>bare</p></body></html>", "about:blank")
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
