#!/usr/bin/python3
# Makes the adapter hci0 of the BlueZ mock on the bus of DBUS_SYSTEM_BUS_ADDRESS introspect with
# the child nodes named by the arguments, whatever objects exist ("" is an empty name).
import sys
from xml.sax.saxutils import quoteattr

import dbus

nodes = "".join("<node name=%s/>" % quoteattr(name) for name in sys.argv[1:])
xml = "<node>" + nodes + "</node>"
bus = dbus.SystemBus()
adapter = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/hci0"),
                         "org.freedesktop.DBus.Mock")
adapter.AddMethod("org.freedesktop.DBus.Introspectable", "Introspect", "", "s",
                  "ret = %r" % xml)
