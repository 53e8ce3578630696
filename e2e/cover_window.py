#!/usr/bin/python3
"""A plain window that covers the whole screen, for the end-to-end tests.

  cover_window.py NAME
      Opens an undecorated window whose X class name is NAME, as large as the
      screen at its top left corner, and runs until killed.

Standard library and python3-gi (GTK 3) only.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    # The program name becomes the window's X class name, which the tests
    # search for.
    GLib.set_prgname(sys.argv[1] if len(sys.argv) > 1 else "zk-cover")
    window = Gtk.Window(title="covering the workspace")
    window.set_decorated(False)
    screen = window.get_screen()
    window.move(0, 0)
    window.set_default_size(screen.get_width(), screen.get_height())
    window.add(Gtk.Label(label="covering the workspace"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
