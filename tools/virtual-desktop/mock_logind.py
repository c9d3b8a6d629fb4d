'''logind mock for the virtual desktop: python-dbusmock's logind template, extended.

On top of the stock manager it has one active graphical session ("c1" on "seat0"),
`GetSession` that also answers "auto", "self" and any other id, `GetSessionByPID`, and an
`Inhibit` that records the real caller (its unique name and PID) and drops an inhibitor as
soon as every copy of its file descriptor is closed, as logind does, so a killed client
leaves nothing held. Tests drive and read it through the org.freedesktop.DBus.Mock
interface: `EmitPrepareForSleep(b)`, `EmitLock()`, `SetLockedHint(b)`, `SetSessionActive(b)` and `EventsJson()`,
the log of inhibitors taken and released. As logind does, the manager's `BlockInhibited` and
`DelayInhibited` properties list the "what"s held in each mode, colon-separated, and change
(with PropertiesChanged) on every take and release; swayidle reads `BlockInhibited` to honour
idle inhibitors.

On every release the mock counts the viewable windows on $DISPLAY whose name starts with
the parameter "cover_name_prefix" (-1 when there is no display), so a test can tell what
was still on screen when a delay inhibitor was let go.
'''

import json
import os
import time

import dbus
from gi.repository import GLib
from dbusmock import MOCK_IFACE, mockobject
# The stock manager methods (ListSessions, ListUsers, AddSession, ...) are picked up from
# this module's namespace by dbusmock, so they are imported by name.
from dbusmock.templates.logind import ListSessions, ListUsers, AddSeat, AddUser, AddSession  # noqa: F401
from dbusmock.templates import logind as stock

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
MAIN_IFACE = stock.MAIN_IFACE
SYSTEM_BUS = True
SESSION_IFACE = 'org.freedesktop.login1.Session'
SESSION_ID = 'c1'
SESSION_PATH = '/org/freedesktop/login1/session/' + SESSION_ID

_state = {'inhibitors': [], 'events': [], 'pids': {}, 'prefix': 'Blacked-out display', 'display': None}


def _viewable_covers():
    '''Viewable top-level windows (or WM-managed clients) named with the cover prefix.'''
    if not os.environ.get('DISPLAY'):
        return -1
    try:
        from Xlib import X, display as xdisplay
        if _state['display'] is None:
            _state['display'] = xdisplay.Display()
        d = _state['display']
        d.sync()
        count = 0
        for w in d.screen().root.query_tree().children:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            names = [w] + list(w.query_tree().children)
            if any((n.get_wm_name() or '').startswith(_state['prefix']) for n in names):
                count += 1
        return count
    except Exception:  # pylint: disable=broad-except
        _state['display'] = None
        return -1


def _log(kind, entry, **extra):
    record = {'event': kind, 'time': time.monotonic(), 'what': entry['what'], 'who': entry['who'],
              'why': entry['why'], 'mode': entry['mode'], 'pid': entry['pid'], 'sender': entry['sender']}
    record.update(extra)
    _state['events'].append(record)


# The order logind itself lists inhibitor kinds in.
_WHAT_ORDER = ('shutdown', 'sleep', 'idle', 'handle-power-key', 'handle-suspend-key', 'handle-hibernate-key',
               'handle-lid-switch')


def _inhibited(mode):
    held = {what for e in _state['inhibitors'] if e['mode'] == mode for what in e['what'].split(':')}
    return ':'.join([w for w in _WHAT_ORDER if w in held] + sorted(held - set(_WHAT_ORDER)))


def _update_inhibited(manager):
    manager.UpdateProperties(MAIN_IFACE, {'BlockInhibited': _inhibited('block'),
                                          'DelayInhibited': _inhibited('delay')})


def load(mock, parameters):
    stock.load(mock, parameters)
    mock.AddProperties(MAIN_IFACE, {'BlockInhibited': '', 'DelayInhibited': ''})
    _state['prefix'] = parameters.get('cover_name_prefix', _state['prefix'])
    uid = os.getuid()
    mock.AddSession(SESSION_ID, 'seat0', dbus.UInt32(uid), parameters.get('user', 'lumerest'), True)
    session = mockobject.objects[SESSION_PATH]
    session.UpdateProperties(SESSION_IFACE, {'Type': 'x11'})
    mock.AddMethod(MAIN_IFACE, 'GetSession', 's', 'o', f'ret = dbus.ObjectPath("{SESSION_PATH}")')
    mock.AddMethod(MAIN_IFACE, 'GetSessionByPID', 'u', 'o', f'ret = dbus.ObjectPath("{SESSION_PATH}")')


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h', sender_keyword='sender')
def Inhibit(self, what, who, why, mode, sender=None):
    pid = _state['pids'].get(sender)
    if pid is None:  # one bus round trip per client, not per call: callers time their blackouts
        try:
            pid = int(self.connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                                    'org.freedesktop.DBus', 'GetConnectionUnixProcessID', 's',
                                                    (sender,)))
        except dbus.exceptions.DBusException:
            pid = 0
        _state['pids'][sender] = pid
    if mode not in ('block', 'delay'):
        raise dbus.exceptions.DBusException(f'Invalid mode {mode}', name='org.freedesktop.DBus.Error.InvalidArgs')
    fd_r, fd_w = os.pipe()
    entry = {'what': str(what), 'who': str(who), 'why': str(why), 'mode': str(mode), 'pid': pid,
             'uid': os.getuid(), 'sender': str(sender)}
    _state['inhibitors'].append(entry)
    _log('taken', entry)
    _update_inhibited(self)

    def dropped(fd, _cond):
        os.close(fd)
        _state['inhibitors'].remove(entry)
        _log('released', entry, covers=_viewable_covers())
        _update_inhibited(self)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP | GLib.IO_ERR, dropped)
    # dbus-python sends a duplicate; our copy of the write end goes once the reply is out.
    GLib.idle_add(lambda: os.close(fd_w) and False)
    return dbus.types.UnixFd(fd_w)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(ssssuu)')
def ListInhibitors(_self):
    return dbus.Array([(e['what'], e['who'], e['why'], e['mode'], dbus.UInt32(e['uid']), dbus.UInt32(e['pid']))
                       for e in _state['inhibitors']], signature='(ssssuu)')


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def EmitPrepareForSleep(self, start):
    self.UpdateProperties(MAIN_IFACE, {'PreparingForSleep': dbus.Boolean(start)})
    self.EmitSignal(MAIN_IFACE, 'PrepareForSleep', 'b', [dbus.Boolean(start)])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def EmitLock(_self):
    mockobject.objects[SESSION_PATH].EmitSignal(SESSION_IFACE, 'Lock', '', [])


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetLockedHint(_self, locked):
    mockobject.objects[SESSION_PATH].UpdateProperties(SESSION_IFACE, {'LockedHint': dbus.Boolean(locked)})


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetSessionActive(_self, active):
    '''The session switched in (true) or out (false), as on a change of user.'''
    mockobject.objects[SESSION_PATH].UpdateProperties(
        SESSION_IFACE, {'Active': dbus.Boolean(active), 'State': 'active' if active else 'online'})


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def EventsJson(_self):
    return json.dumps(_state['events'])
