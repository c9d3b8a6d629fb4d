#!/usr/bin/python3
'''org.freedesktop.ScreenSaver mock for the virtual desktop's session bus.

Inhibit/UnInhibit with cookies, GetActive/SetActive and the ActiveChanged signal, on both
object paths desktops use (/org/freedesktop/ScreenSaver and /ScreenSaver). As desktop
screen savers do, it drops the inhibitions of a client that leaves the bus. Tests read and
drive it through org.lumerest.test.ScreenSaverMock: ListInhibitions() -> a(usss) (cookie,
application, reason, sender), EmitActiveChanged(b), EventsJson().
'''

import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = 'org.freedesktop.ScreenSaver'
TEST_IFACE = 'org.lumerest.test.ScreenSaverMock'


class ScreenSaver(dbus.service.Object):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus):
        super().__init__()
        self.bus = bus
        self.next_cookie = 1
        self.inhibitions = {}  # cookie -> (application, reason, sender)
        self.watches = {}      # sender -> name-owner watch
        self.events = []
        self.active = False
        for path in ('/org/freedesktop/ScreenSaver', '/ScreenSaver'):
            self.add_to_connection(bus, path)

    def _log(self, kind, cookie, entry):
        self.events.append({'event': kind, 'time': time.monotonic(), 'cookie': cookie,
                            'application': entry[0], 'reason': entry[1], 'sender': entry[2]})

    def _drop(self, cookie, kind):
        entry = self.inhibitions.pop(cookie)
        self._log(kind, cookie, entry)

    def _watch(self, sender):
        if sender in self.watches:
            return

        def owner_changed(owner):
            if owner == '':
                for cookie in [c for c, e in self.inhibitions.items() if e[2] == sender]:
                    self._drop(cookie, 'dropped')
                watch = self.watches.pop(sender, None)
                if watch is not None:
                    GLib.idle_add(lambda: watch.cancel() and False)

        self.watches[sender] = self.bus.watch_name_owner(sender, owner_changed)

    @dbus.service.method(IFACE, in_signature='ss', out_signature='u', sender_keyword='sender')
    def Inhibit(self, application, reason, sender=None):
        cookie = self.next_cookie
        self.next_cookie += 1
        self.inhibitions[cookie] = (str(application), str(reason), str(sender))
        self._log('taken', cookie, self.inhibitions[cookie])
        self._watch(str(sender))
        return dbus.UInt32(cookie)

    @dbus.service.method(IFACE, in_signature='u', out_signature='', sender_keyword='sender')
    def UnInhibit(self, cookie, sender=None):
        cookie = int(cookie)
        if cookie not in self.inhibitions or self.inhibitions[cookie][2] != str(sender):
            raise dbus.exceptions.DBusException(f'No inhibition {cookie} of {sender}',
                                                name='org.freedesktop.DBus.Error.InvalidArgs')
        self._drop(cookie, 'released')

    @dbus.service.method(IFACE, in_signature='', out_signature='b')
    def GetActive(self):
        return dbus.Boolean(self.active)

    @dbus.service.method(IFACE, in_signature='b', out_signature='b')
    def SetActive(self, active):
        self._set_active(bool(active))
        return dbus.Boolean(True)

    @dbus.service.method(IFACE, in_signature='', out_signature='u')
    def GetActiveTime(self):
        return dbus.UInt32(0)

    @dbus.service.method(IFACE, in_signature='', out_signature='')
    def SimulateUserActivity(self):
        pass

    @dbus.service.signal(IFACE, signature='b')
    def ActiveChanged(self, active):
        pass

    def _set_active(self, active):
        self.active = active
        self.ActiveChanged(dbus.Boolean(active))

    @dbus.service.method(TEST_IFACE, in_signature='', out_signature='a(usss)')
    def ListInhibitions(self):
        return dbus.Array([(dbus.UInt32(c), *e) for c, e in sorted(self.inhibitions.items())],
                          signature='(usss)')

    @dbus.service.method(TEST_IFACE, in_signature='b', out_signature='')
    def EmitActiveChanged(self, active):
        self._set_active(bool(active))

    @dbus.service.method(TEST_IFACE, in_signature='', out_signature='s')
    def EventsJson(self):
        return json.dumps(self.events)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    bus.add_signal_receiver(loop.quit, signal_name='Disconnected', path='/org/freedesktop/DBus/Local',
                            dbus_interface='org.freedesktop.DBus.Local')
    service = ScreenSaver(bus)
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    print('ready', flush=True)
    loop.run()
    del service, name


if __name__ == '__main__':
    sys.exit(main())
