#!/usr/bin/python3
"""A stand-in for the desktop's session-bus services during the end-to-end
tests: a notification server that records every Notify call as one JSON line,
and optionally a status-notifier watcher (the D-Bus tray protocol) that
records the tray items that register with it.

Usage: fake_desktop_bus.py --log FILE [--tray-log FILE] [--ready FILE]
Needs DBUS_SESSION_BUS_ADDRESS. Ends on SIGTERM or when the bus goes away.
"""
import argparse
import json
import signal
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, (dbus.Array, list, tuple, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64,
                          dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.ByteArray):
        return len(value)
    return str(value)


class Recorder:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, record):
        record["t"] = time.time()
        self.file.write(json.dumps(record, ensure_ascii=False) + "\n")
        self.file.flush()


class Notifications(dbus.service.Object):
    def __init__(self, bus, recorder):
        super().__init__(bus, NOTIFY_PATH)
        self.recorder = recorder
        self.next_id = 0

    @dbus.service.method(NOTIFY_NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout, sender=None):
        self.next_id += 1
        hints_out = {}
        for k, v in hints.items():
            # Image data is large; record only that it was there.
            hints_out[str(k)] = "<image>" if str(k) in ("image-data", "image_data", "icon_data") else plain(v)
        self.recorder.write({"kind": "notify", "id": self.next_id, "app_name": str(app_name),
                             "replaces_id": int(replaces_id), "app_icon": str(app_icon),
                             "summary": str(summary), "body": str(body), "actions": plain(actions),
                             "hints": hints_out, "timeout": int(timeout), "sender": str(sender)})
        return dbus.UInt32(self.next_id)

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body", "actions", "icon-static", "persistence"], signature="s")

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "mirelkin-tests", "1.0", "1.2")

    @dbus.service.method(NOTIFY_NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.recorder.write({"kind": "close", "id": int(nid)})

    @dbus.service.signal(NOTIFY_NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


class Watcher(dbus.service.Object):
    def __init__(self, bus, recorder):
        super().__init__(bus, WATCHER_PATH)
        self.recorder = recorder
        self.items = []

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either a bus name or an object path on the sender.
        if service.startswith("/"):
            bus_name, path = str(sender), str(service)
        else:
            bus_name, path = str(service), "/StatusNotifierItem"
        entry = f"{bus_name}{path}"
        if entry not in self.items:
            self.items.append(entry)
        self.recorder.write({"kind": "item", "service": bus_name, "path": path, "sender": str(sender)})
        self.StatusNotifierItemRegistered(entry)

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    # Clients read the properties through introspection, so they must be
    # declared there (the library does not list properties by itself).
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return (
            '<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN" '
            '"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">'
            '<node><interface name="org.kde.StatusNotifierWatcher">'
            '<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>'
            '<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>'
            '<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>'
            '<signal name="StatusNotifierHostRegistered"/>'
            '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
            '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
            '<property name="ProtocolVersion" type="i" access="read"/>'
            '</interface><interface name="org.freedesktop.DBus.Properties">'
            '<method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>'
            '<arg type="v" direction="out"/></method>'
            '<method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>'
            '</interface><interface name="org.freedesktop.DBus.Introspectable">'
            '<method name="Introspect"><arg type="s" direction="out"/></method></interface></node>')

    def _props(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self._props()[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--tray-log")
    ap.add_argument("--ready")
    args = ap.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    recorder = Recorder(args.log)
    keep = [dbus.service.BusName(NOTIFY_NAME, bus, do_not_queue=True), Notifications(bus, recorder)]
    if args.tray_log:
        keep += [dbus.service.BusName(WATCHER_NAME, bus, do_not_queue=True), Watcher(bus, Recorder(args.tray_log))]
    bus.call_on_disconnection(lambda _conn: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    if args.ready:
        with open(args.ready, "w", encoding="utf-8") as f:
            f.write("ready\n")
    loop.run()
    del keep
    return 0


if __name__ == "__main__":
    sys.exit(main())
