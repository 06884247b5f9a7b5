#!/usr/bin/python3
# Fills the BlueZ mock on the bus of DBUS_SYSTEM_BUS_ADDRESS: adapter hci0, then one device per
# argument "ADDRESS=NAME"; "ADDRESS" alone adds a device that has no Name property.
import sys

import dbus

bus = dbus.SystemBus()
mock = dbus.Interface(bus.get_object("org.bluez", "/"), "org.bluez.Mock")
mock.AddAdapter("hci0", "pellion-test")
objects = dbus.Interface(bus.get_object("org.bluez", "/"), "org.freedesktop.DBus.Mock")
for argument in sys.argv[1:]:
    address, _, name = argument.partition("=")
    if name:
        mock.AddDevice("hci0", address, name)
    else:
        path = "/org/bluez/hci0/dev_" + address.replace(":", "_")
        objects.AddObject(path, "org.bluez.Device1",
                          {"Address": dbus.String(address),
                           "Class": dbus.UInt32(0x240404),
                           "Connected": dbus.Boolean(True)},
                          [])
