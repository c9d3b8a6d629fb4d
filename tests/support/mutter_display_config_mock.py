'''org.gnome.Mutter.DisplayConfig's GetCurrentState for the GNOME backend's tests

Parameter "monitors": a list of {"connector", "name", "builtin", "x", "y", "width", "height",
"scale", "transform", "primary"} (two 1280x720 virtual monitors side by side by default);
"layout" 1 (logical, the default) or 2 (physical). SetMonitors replaces them and sends
MonitorsChanged.
'''

import json

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.gnome.Mutter.DisplayConfig'
MAIN_OBJ = '/org/gnome/Mutter/DisplayConfig'
MAIN_IFACE = 'org.gnome.Mutter.DisplayConfig'
SYSTEM_BUS = False

DEFAULT = [
    {'connector': 'Meta-0', 'name': 'Virtual monitor 0', 'builtin': False, 'x': 0, 'y': 0,
     'width': 1280, 'height': 720, 'scale': 1.0, 'transform': 0, 'primary': True},
    {'connector': 'Meta-1', 'name': 'Virtual monitor 1', 'builtin': False, 'x': 1280, 'y': 0,
     'width': 1280, 'height': 720, 'scale': 1.0, 'transform': 0, 'primary': False},
]
state = {'monitors': DEFAULT, 'layout': 1, 'serial': 1}


def load(_mock, parameters):
    state['monitors'] = parameters.get('monitors', DEFAULT)
    state['layout'] = parameters.get('layout', 1)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}')
def GetCurrentState(_):
    monitors, logical = [], []
    for m in state['monitors']:
        ids = dbus.Struct((m['connector'], 'MetaProducts Inc.', 'MetaMonitor', '0x0'), signature='ssss')
        # The mode in device pixels: the logical size times the scale in the logical layout.
        factor = m['scale'] if state['layout'] == 1 else 1.0
        width, height = int(m['width'] * factor), int(m['height'] * factor)
        if m['transform'] % 2:
            width, height = height, width
        modes = dbus.Array([
            dbus.Struct((f'{width}x{height}@60', width, height, 60.0, 1.0, dbus.Array([1.0, 2.0], signature='d'),
                         dbus.Dictionary({'is-current': True, 'is-preferred': True}, signature='sv')),
                        signature='siiddada{sv}'),
            dbus.Struct(('640x480@60', 640, 480, 60.0, 1.0, dbus.Array([1.0], signature='d'),
                         dbus.Dictionary({}, signature='sv')), signature='siiddada{sv}'),
        ], signature='(siiddada{sv})')
        props = dbus.Dictionary({'is-builtin': dbus.Boolean(m['builtin']), 'display-name': m['name']},
                                signature='sv')
        monitors.append(dbus.Struct((ids, modes, props), signature=None))
        logical.append(dbus.Struct((m['x'], m['y'], float(m['scale']), dbus.UInt32(m['transform']),
                                    dbus.Boolean(m['primary']), dbus.Array([ids], signature='(ssss)'),
                                    dbus.Dictionary({}, signature='sv')), signature=None))
    properties = dbus.Dictionary({'layout-mode': dbus.UInt32(state['layout'])}, signature='sv')
    return (dbus.UInt32(state['serial']), dbus.Array(monitors, signature='((ssss)a(siiddada{sv})a{sv})'),
            dbus.Array(logical, signature='(iiduba(ssss)a{sv})'), properties)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetMonitors(self, monitors):
    state['monitors'] = json.loads(monitors)
    state['serial'] += 1
    self.EmitSignal(MAIN_IFACE, 'MonitorsChanged', '', [])
