#!/usr/bin/python3
"""A stand-in for systemd's manager on a private D-Bus, for tests.

It owns org.freedesktop.systemd1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS and answers
GetUnit, LoadUnit, StartUnit, StopUnit and the units' properties from a table that the test
sets through the control interface org.sorvanta.FakeSystemd at /org/sorvanta/FakeSystemd.
Prints "ready" once the name is owned.
"""

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.systemd1.Manager"
UNIT = "org.freedesktop.systemd1.Unit"
CONTROL = "org.sorvanta.FakeSystemd"
UNIT_BASE = "/org/freedesktop/systemd1/unit"


def escape(name):
    """systemd's object path label: letters and digits stay, other bytes become _xx."""
    out = []
    for i, b in enumerate(name.encode("utf-8")):
        c = chr(b)
        if c.isascii() and (c.isalpha() or (c.isdigit() and i > 0)):
            out.append(c)
        else:
            out.append("_%02x" % b)
    return "".join(out) or "_"


class State:
    def __init__(self):
        self.reset()

    def reset(self):
        self.units = {}  # name -> [load, active, freezer]
        self.calls = []
        self.delay_ms = 0
        self.failing = False
        self.freezer_property = True
        self.jobs = 0
        self.hold = False
        self.held = []  # answers kept back while holding


state = State()
paths = {}  # relative object path -> unit name


def unit_path(name):
    rel = "/" + escape(name)
    paths[rel] = name
    return dbus.ObjectPath(UNIT_BASE + rel)


def answer(ok, err, produce):
    """Answers now, or after the configured delay; fails when told to."""

    def run():
        if state.failing:
            err(dbus.exceptions.DBusException("told to fail", name="org.freedesktop.DBus.Error.Failed"))
            return False
        try:
            ok(produce())
        except dbus.exceptions.DBusException as e:
            err(e)
        return False

    if state.hold:
        state.held.append(run)
    elif state.delay_ms:
        GLib.timeout_add(state.delay_ms, run)
    else:
        run()


def no_such_unit(name):
    return dbus.exceptions.DBusException("Unit %s not loaded." % name, name="org.freedesktop.systemd1.NoSuchUnit")


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/systemd1")

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o", async_callbacks=("ok", "err"))
    def GetUnit(self, name, ok, err):
        state.calls.append("GetUnit " + name)

        def produce():
            if name not in state.units:
                raise no_such_unit(name)
            return unit_path(name)

        answer(ok, err, produce)

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o", async_callbacks=("ok", "err"))
    def LoadUnit(self, name, ok, err):
        state.calls.append("LoadUnit " + name)
        answer(ok, err, lambda: unit_path(name))

    def _job(self, method, name, mode, active, ok, err):
        state.calls.append("%s %s %s" % (method, name, mode))

        def produce():
            if name not in state.units or state.units[name][0] != "loaded":
                raise no_such_unit(name)
            state.units[name][1] = active
            state.jobs += 1
            return dbus.ObjectPath("/org/freedesktop/systemd1/job/%d" % state.jobs)

        answer(ok, err, produce)

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o", async_callbacks=("ok", "err"))
    def StartUnit(self, name, mode, ok, err):
        self._job("StartUnit", name, mode, "active", ok, err)

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o", async_callbacks=("ok", "err"))
    def StopUnit(self, name, mode, ok, err):
        self._job("StopUnit", name, mode, "inactive", ok, err)


class Units(dbus.service.FallbackObject):
    def __init__(self, bus):
        super().__init__(bus, UNIT_BASE)

    def _properties(self, rel):
        if rel not in paths:
            raise dbus.exceptions.DBusException("no such object", name="org.freedesktop.DBus.Error.UnknownObject")
        name = paths[rel]
        load, active, freezer = state.units.get(name, ["not-found", "inactive", "running"])
        props = {"Id": name, "LoadState": load, "ActiveState": active, "SubState": "dead"}
        if state.freezer_property:
            props["FreezerState"] = freezer
        return props

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}",
                         rel_path_keyword="rel", async_callbacks=("ok", "err"))
    def GetAll(self, interface, rel, ok, err):
        state.calls.append("GetAll " + paths.get(rel, rel))

        def produce():
            props = self._properties(rel)
            return dbus.Dictionary(props if interface == UNIT else {}, signature="sv")

        answer(ok, err, produce)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         rel_path_keyword="rel", async_callbacks=("ok", "err"))
    def Get(self, interface, prop, rel, ok, err):
        state.calls.append("Get %s %s" % (paths.get(rel, rel), prop))

        def produce():
            props = self._properties(rel)
            if interface != UNIT or prop not in props:
                raise dbus.exceptions.DBusException(prop, name="org.freedesktop.DBus.Error.UnknownProperty")
            return props[prop]

        answer(ok, err, produce)


class Control(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/sorvanta/FakeSystemd")

    @dbus.service.method(CONTROL, in_signature="ssss")
    def SetUnit(self, name, load, active, freezer):
        state.units[name] = [load, active, freezer]

    @dbus.service.method(CONTROL, in_signature="u")
    def SetDelay(self, ms):
        state.delay_ms = int(ms)

    @dbus.service.method(CONTROL, in_signature="b")
    def SetHold(self, hold):
        """Keeps every answer back until told to stop, then gives them all."""
        state.hold = bool(hold)
        if not state.hold:
            held, state.held = state.held, []
            for run in held:
                run()

    @dbus.service.method(CONTROL, in_signature="b")
    def SetFailing(self, failing):
        state.failing = bool(failing)

    @dbus.service.method(CONTROL, in_signature="b")
    def SetFreezerProperty(self, present):
        state.freezer_property = bool(present)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Calls(self):
        return dbus.Array(state.calls, signature="s")

    @dbus.service.method(CONTROL, in_signature="")
    def Reset(self):
        # Answers kept back go out first, so that no caller waits on them.
        held = state.held
        state.reset()
        for run in held:
            run()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    objects = [Manager(bus), Units(bus), Control(bus)]
    name = dbus.service.BusName("org.freedesktop.systemd1", bus, do_not_queue=True)
    loop = GLib.MainLoop()
    # Gone with the bus or with the test: stdin closes when the test ends.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN, lambda *a: loop.quit())
    bus.call_on_disconnection(lambda *a: loop.quit())
    print("ready", flush=True)
    loop.run()
    del objects, name


if __name__ == "__main__":
    main()
