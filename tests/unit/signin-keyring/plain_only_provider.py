#!/usr/bin/python3
"""A Secret Service provider that refuses the encrypted session and offers only "plain",
which gnome-keyring never does. It logs every call it gets to the file named by its first
argument, and "ready" once it owns the name; every other call fails."""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
log = open(sys.argv[1], "a", buffering=1)


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        log.write(f"OpenSession {algorithm}\n")
        if algorithm != "plain":
            raise NotSupported("this provider speaks plain only")
        return dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, _attributes):
        log.write("SearchItems\n")
        return dbus.Array([], signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        log.write(f"ReadAlias {name}\n")
        return dbus.ObjectPath("/")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        log.write(f"GetAll {interface}\n")
        return dbus.Dictionary({"Collections": dbus.Array([], signature="o")}, signature="sv")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        log.write(f"Get {interface} {name}\n")
        return dbus.Array([], signature="o", variant_level=1)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
service = Service(bus, "/org/freedesktop/secrets")
name = dbus.service.BusName("org.freedesktop.secrets", bus)
log.write("ready\n")
GLib.MainLoop().run()
