#!/usr/bin/python3
"""A stand-in tray host for the end-to-end tests.

  tray_host.py watch
      Owns org.kde.StatusNotifierWatcher on the session bus and prints one JSON
      line {"service", "path"} for every item that registers. Runs until killed.
  tray_host.py menu SERVICE PATH
      Prints the item's properties and its menu (com.canonical.dbusmenu) as JSON.
  tray_host.py click SERVICE PATH ITEM_ID
      Sends a "clicked" event to the menu item with that dbusmenu id.

Standard library and python3-gi only.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def watch():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    items = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            # Items give either their object path (sender is the service) or a bus name.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(service + obj)
            print(json.dumps({"service": service, "path": obj}), flush=True)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + obj,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print(json.dumps({"ready": True}), flush=True)

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    loop.run()


def call(bus, service, path, iface, method, args, reply):
    return bus.call_sync(service, path, iface, method, args, GLib.VariantType.new(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def item_property(bus, service, path, name):
    v = call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
    return v.unpack()[0]


def layout_to_json(node):
    ident, props, children = node
    return {"id": ident, "props": props, "children": [layout_to_json(c) for c in children]}


def menu(service, path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    out = {name: item_property(bus, service, path, name)
           for name in ("Id", "Title", "Status", "IconName", "IconThemePath", "Menu")}
    _, layout = call(bus, service, out["Menu"], "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    out["layout"] = layout_to_json(layout)
    print(json.dumps(out, ensure_ascii=False))


def click(service, path, item_id):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu_path = item_property(bus, service, path, "Menu")
    call(bus, service, menu_path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (int(item_id), "clicked", GLib.Variant("s", ""), 0)), None)


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "watch":
        watch()
    elif cmd == "menu" and len(sys.argv) == 4:
        menu(sys.argv[2], sys.argv[3])
    elif cmd == "click" and len(sys.argv) == 5:
        click(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
