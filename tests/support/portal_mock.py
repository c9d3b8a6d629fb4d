'''The desktop portal's GlobalShortcuts interface for Lumerest's tests

Requests answer with org.freedesktop.portal.Request::Response on the path the portal documents
(request/SENDER/TOKEN), sent before the method's own reply, so a client that subscribes after
calling misses it. Sessions are objects of their own whose Close calls are recorded.
Parameters: "version" (the interface version; absent when not given), "create" and "bind"
(how CreateSession and BindShortcuts answer: "ok", "cancel" (response 1), "other" (2), "hang"
(never), "none" (success, binding nothing: KDE Plasma 5.27's BindShortcuts)), "decline" (shortcut
identifiers BindShortcuts leaves unbound), "create_binds" (CreateSession binds the shortcuts in its
options with their preferred triggers, as KDE Plasma 5.27's does, and lists them in its results
unless "create_lists" is false, when only ListShortcuts tells).
'''

import json

import dbus
import dbus.lowlevel

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
CODES = {'ok': 0, 'none': 0, 'cancel': 1, 'other': 2}

state = {'create': 'ok', 'bind': 'ok', 'decline': [], 'binds': [], 'sessions': [], 'creates': [],
         'create_binds': False, 'create_lists': True, 'bound': {}}


def load(mock, parameters):
    if 'version' in parameters:
        mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(parameters['version'])})
    state['create'] = parameters.get('create', 'ok')
    state['bind'] = parameters.get('bind', 'ok')
    state['decline'] = list(parameters.get('decline', []))
    state['create_binds'] = bool(parameters.get('create_binds', False))
    state['create_lists'] = bool(parameters.get('create_lists', True))


def listed(session):
    """The session's bound shortcuts as the portal lists them."""
    return dbus.Array([dbus.Struct((i, dbus.Dictionary({'description': d, 'trigger_description': t}, signature='sv')))
                       for i, (d, t) in state['bound'].get(session, {}).items()], signature='(sa{sv})')


def offered(shortcuts):
    return [[str(i), str(p.get('description', '')), str(p.get('preferred_trigger', ''))] for i, p in shortcuts]


def element(sender):
    return str(sender).lstrip(':').replace('.', '_')


def respond(mock, path, mode, results):
    if mode == 'hang':
        return
    message = dbus.lowlevel.SignalMessage(path, REQUEST_IFACE, 'Response')
    message.append(dbus.UInt32(CODES[mode]), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
    mock.connection.send_message(message)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    request = f"{MAIN_OBJ}/request/{element(sender)}/{options['handle_token']}"
    session = f"{MAIN_OBJ}/session/{element(sender)}/{options['session_handle_token']}"
    given = options.get('shortcuts', [])
    state['creates'].append({'session': session, 'shortcuts': offered(given)})
    results = {'session_handle': dbus.String(session, variant_level=1)}
    if state['create'] == 'ok':
        self.AddObject(session, SESSION_IFACE, {}, [('Close', '', '', '')])
        state['sessions'].append(session)
        state['bound'][session] = {}
        if state['create_binds']:
            state['bound'][session] = {str(i): (str(p.get('description', '')), str(p.get('preferred_trigger', '')))
                                       for i, p in given}
            if state['create_lists']:
                results['shortcuts'] = dbus.Array(listed(session), signature='(sa{sv})', variant_level=1)
    respond(self, request, state['create'], results)
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    # pylint: disable=unused-argument
    request = f"{MAIN_OBJ}/request/{element(sender)}/{options['handle_token']}"
    state['binds'].append({'session': str(session), 'shortcuts': offered(shortcuts)})
    if state['bind'] == 'ok':
        state['bound'][str(session)] = {str(i): (str(p.get('description', '')), str(p.get('preferred_trigger', '')))
                                        for i, p in shortcuts if str(i) not in state['decline']}
    bound = listed(str(session)) if state['bind'] == 'ok' else dbus.Array([], signature='(sa{sv})')
    respond(self, request, state['bind'], {'shortcuts': dbus.Array(bound, signature='(sa{sv})', variant_level=1)})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def ListShortcuts(self, session, options, sender=None):
    request = f"{MAIN_OBJ}/request/{element(sender)}/{options['handle_token']}"
    respond(self, request, 'ok', {'shortcuts': dbus.Array(listed(str(session)), signature='(sa{sv})',
                                                          variant_level=1)})
    return dbus.ObjectPath(request)


@dbus.service.method(MOCK_IFACE, in_signature='osss', out_signature='')
def SetShortcutFromSettings(self, session, shortcut_id, description, trigger):
    """The user gives a shortcut a key in the desktop's settings: ShortcutsChanged lists it."""
    state['bound'].setdefault(str(session), {})[str(shortcut_id)] = (str(description), str(trigger))
    self.EmitSignal(MAIN_IFACE, 'ShortcutsChanged', 'oa(sa{sv})', [session, listed(str(session))])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def CreateCalls(_):
    return json.dumps(state['creates'])


@dbus.service.method(MOCK_IFACE, in_signature='ssas', out_signature='')
def SetAnswers(_, create, bind, decline):
    state['create'] = str(create)
    state['bind'] = str(bind)
    state['decline'] = [str(i) for i in decline]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def BindCalls(_):
    return json.dumps(state['binds'])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Sessions(_):
    return dbus.Array(state['sessions'], signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='osb', out_signature='')
def EmitShortcut(self, session, shortcut_id, pressed):
    self.EmitSignal(MAIN_IFACE, 'Activated' if pressed else 'Deactivated', 'osta{sv}',
                    [session, shortcut_id, dbus.UInt64(1234), dbus.Dictionary({}, signature='sv')])


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='')
def PressTrigger(self, session, trigger):
    """The user presses keys: the session's shortcut bound to them, if any, is activated and
    deactivated."""
    for shortcut_id, (_, bound) in state['bound'].get(str(session), {}).items():
        if bound == str(trigger):
            for pressed in (True, False):
                EmitShortcut(self, session, shortcut_id, pressed)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def CloseSessionFromDesktop(self, session):
    message = dbus.lowlevel.SignalMessage(str(session), SESSION_IFACE, 'Closed')
    message.append(dbus.Dictionary({}, signature='sv'), signature='a{sv}')
    self.connection.send_message(message)
