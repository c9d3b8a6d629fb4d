'''Lumerest's GNOME Shell extension (org.lumerest.Shell1) for the GNOME backend's tests

Records every call with its sender; covers and grabs as the extension keeps them. Parameters:
"taken" (accelerators the shell keeps: GrabKey answers bound false), "locked" (Cover fails with .Locked).
Driven through the mock interface: SetLocked, Press (KeyPressed), EndCovers (CoversEnded),
Leave (Leaving, then the bus name is released, as a disabled extension does).
'''

import json

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.lumerest.Shell'
MAIN_OBJ = '/org/lumerest/Shell'
MAIN_IFACE = 'org.lumerest.Shell1'
SYSTEM_BUS = False
ERROR = 'org.lumerest.Shell1.Error'

state = {'taken': [], 'locked': False, 'calls': [], 'covers': [], 'takeInput': False, 'grabs': {}, 'next': 100}


def load(mock, parameters):
    state['taken'] = list(parameters.get('taken', []))
    state['locked'] = bool(parameters.get('locked', False))
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.UInt32(1)})


def record(sender, method, *arguments):
    state['calls'].append({'sender': str(sender), 'method': method, 'arguments': list(arguments)})


@dbus.service.method(MAIN_IFACE, in_signature='asb', out_signature='', sender_keyword='sender')
def Cover(self, connectors, take_input, sender=None):
    record(sender, 'Cover', [str(c) for c in connectors], bool(take_input))
    if state['locked']:
        raise dbus.exceptions.DBusException('The session is locked.', name=f'{ERROR}.Locked')
    unknown = [str(c) for c in connectors if not str(c).startswith('Meta-')]
    if unknown:
        raise dbus.exceptions.DBusException(f'No monitor on {", ".join(unknown)}.', name=f'{ERROR}.UnknownMonitor')
    state['covers'] = [str(c) for c in connectors]
    state['takeInput'] = bool(take_input)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='', sender_keyword='sender')
def Uncover(self, sender=None):
    record(sender, 'Uncover')
    state['covers'] = []
    state['takeInput'] = False


@dbus.service.method(MAIN_IFACE, in_signature='suu', out_signature='ub', sender_keyword='sender')
def GrabKey(self, accelerator, keycode, modifiers, sender=None):
    record(sender, 'GrabKey', str(accelerator), int(keycode), int(modifiers))
    state['next'] += 1
    state['grabs'][state['next']] = str(accelerator)
    # A combination the shell keeps is heard only by a modal blackout.
    return dbus.UInt32(state['next']), dbus.Boolean(str(accelerator) not in state['taken'])


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='', sender_keyword='sender')
def UngrabKey(self, action, sender=None):
    record(sender, 'UngrabKey', int(action))
    state['grabs'].pop(int(action), None)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def State(_):
    return json.dumps({'calls': state['calls'], 'covers': state['covers'], 'takeInput': state['takeInput'],
                       'grabs': {str(k): v for k, v in state['grabs'].items()}})


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetLocked(_, locked):
    state['locked'] = bool(locked)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def Press(self, accelerator):
    for action, grabbed in state['grabs'].items():
        if grabbed == str(accelerator):
            self.EmitSignal(MAIN_IFACE, 'KeyPressed', 'u', [dbus.UInt32(action)])
            return dbus.UInt32(action)
    return dbus.UInt32(0)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def EndCovers(self, reason):
    state['covers'] = []
    state['takeInput'] = False
    self.EmitSignal(MAIN_IFACE, 'CoversEnded', 's', [reason])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Leave(self, reason):
    state['covers'] = []
    state['takeInput'] = False
    state['grabs'] = {}
    self.EmitSignal(MAIN_IFACE, 'Leaving', 's', [reason])
    self.connection.release_name(BUS_NAME)
