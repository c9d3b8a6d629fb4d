'''A freedesktop ScreenSaver for Lumerest's tests

Inhibit hands out cookies and UnInhibit takes them back; the mock interface lists what is held.
InhibitCount says how often Inhibit was asked, answered or not.
Parameters: "refuse" (a D-Bus error name Inhibit answers with), "hang" (Inhibit never answers).
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False

state = {'inhibitors': {}, 'next': 1, 'refuse': '', 'hang': False, 'asked': 0}


def load(mock, parameters):
    # pylint: disable=unused-argument
    state['refuse'] = parameters.get('refuse', '')
    state['hang'] = bool(parameters.get('hang', False))


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='u', async_callbacks=('reply', 'error'))
def Inhibit(_, application, reason, reply, error):
    state['asked'] += 1
    if state['hang']:
        return
    if state['refuse']:
        error(dbus.exceptions.DBusException('refused by the test', name=state['refuse']))
        return
    cookie = state['next']
    state['next'] += 1
    state['inhibitors'][cookie] = (str(application), str(reason))
    reply(dbus.UInt32(cookie))


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def UnInhibit(_, cookie):
    if int(cookie) not in state['inhibitors']:
        raise dbus.exceptions.DBusException('no such cookie', name='org.freedesktop.DBus.Error.InvalidArgs')
    del state['inhibitors'][int(cookie)]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(uss)')
def ListInhibitors(_):
    return [(dbus.UInt32(c), a, r) for c, (a, r) in sorted(state['inhibitors'].items())]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def InhibitCount(_):
    return dbus.UInt32(state['asked'])


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def EmitActiveChanged(self, active):
    self.EmitSignal(MAIN_IFACE, 'ActiveChanged', 'b', [active])
