"""The program's global keys through the desktop portal's GlobalShortcuts interface, on the
Wayland test desktop (a headless sway with two outputs) with the mock portal on its session bus:
the portal is asked before sway's IPC, its Activated signals black out and restore, and a
binding it refuses is the program's hot-key failure."""

import json
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'wayland-desktop'))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import wdesk  # noqa: E402
from test_program import RESTORE_KEYS, TIMEOUT, Program, require_program, uncovered  # noqa: E402

PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
PORTAL_MOCK = REPO / 'tests' / 'support' / 'portal_mock.py'
BACKUP, RESTORE, BLACKOUT = 'LUMR-1', 'LUMR-2', 'LUMR-3'
BACKUP_FAILED = 'The backup restore shortcut (Ctrl+Alt+Super+N) couldn’t be registered.'
BLACKOUT_FAILED = 'The blackout shortcut couldn’t be registered.'


class PortalDesktop:
    """A Wayland test desktop with the mock portal, run as the desktop's user as a real portal is."""

    def __init__(self, test, parameters):
        require_program()
        self.desktop = wdesk.WaylandDesktop(foot=True).start()
        test.addCleanup(self.desktop.stop)
        d = self.desktop
        with open(d.log_path('portal.log'), 'wb') as log:
            # The portal runs as the desktop's user, who may not reach a clone in a private folder.
            proc = d.spawn(['/usr/bin/python3', '-m', 'dbusmock', '--template', str(d.reachable(PORTAL_MOCK)),
                            '--parameters', json.dumps(parameters)], name='portal', stdout=log, stderr=log)
        d._wait_for_name('session', PORTAL, proc, probe=self.bind_calls)  # pylint: disable=protected-access

    def mock(self):
        return self.desktop.bus('session').get_object(PORTAL, PORTAL_PATH)

    def bind_calls(self):
        return json.loads(self.mock().BindCalls(dbus_interface=MOCK_IFACE))

    def session(self):
        sessions = self.mock().Sessions(dbus_interface=MOCK_IFACE)
        return str(sessions[-1]) if sessions else ''

    def press(self, shortcut):
        """The desktop's Activated for `shortcut`, then its Deactivated, as for a key press."""
        for pressed in (True, False):
            self.mock().EmitShortcut(self.session(), shortcut, pressed, dbus_interface=MOCK_IFACE)

    def create_calls(self):
        return json.loads(self.mock().CreateCalls(dbus_interface=MOCK_IFACE))

    def bound_ids(self):
        calls = self.bind_calls()
        return [s[0] for s in calls[-1]['shortcuts']] if calls else []


class PortalKeysTest(unittest.TestCase):
    """The portal grants every binding; sway's IPC is there too, and is not used."""

    def test_the_portal_binds_the_keys_and_its_shortcuts_black_out_and_restore(self):
        portal = PortalDesktop(self, {'version': 1})
        d = portal.desktop
        program = Program(d)
        status = program.control('status').stdout.decode()
        # The portal gives global keys: no notice about them, nothing else to say either.
        self.assertNotIn('global keys', program.messages())
        self.assertNotIn('Notice:', status)
        self.assertIn('Blackout possible: yes', status)
        calls = portal.bind_calls()
        self.assertTrue(calls, 'the program bound its keys through the portal')
        offered = {s[0]: (s[1], s[2]) for s in calls[-1]['shortcuts']}
        self.assertEqual(offered[BACKUP], ('Restore every display (backup shortcut)', 'CTRL+ALT+LOGO+n'))
        self.assertEqual(offered[BLACKOUT], ('Black out every display', 'CTRL+ALT+LOGO+b'))
        # sway's IPC is not asked: the blackout combination is no sway binding (removing it fails).
        self.assertFalse(d.ipc(wdesk.IPC_COMMAND, 'unbindsym --to-code Ctrl+Mod1+Mod4+b')[0]['success'])
        for restore in (RESTORE, BACKUP):
            with self.subTest(restore=restore):
                portal.press(BLACKOUT)
                wdesk.wait_until(d.all_black, TIMEOUT, 0.02, f'both outputs black; {program.messages()[-2000:]}')
                # The restore key is held during the blackout only, and bound by then.
                self.assertIn(RESTORE, portal.bound_ids())
                portal.press(restore)
                d.park_pointer()
                wdesk.wait_until(lambda: uncovered(d, 'HEADLESS-1') and uncovered(d, 'HEADLESS-2'), TIMEOUT, 0.02,
                                 f'{restore} to restore both outputs')
        # The covers' keyboard stays beside the portal: a blackout of every screen ends with the
        # restore keys typed on the covers even where the desktop does not pass its shortcuts on.
        for keys in RESTORE_KEYS:
            with self.subTest(typed=keys):
                portal.press(BLACKOUT)
                d.move_pointer(*d.outputs[0].centre)
                wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'both outputs black')
                d.key(keys)
                d.park_pointer()
                wdesk.wait_until(lambda: uncovered(d, 'HEADLESS-1') and uncovered(d, 'HEADLESS-2'), TIMEOUT, 0.02,
                                 f'{keys} on the covers to restore')
        # One output blacked out: the portal's keys reach past the covers, so this is allowed.
        self.assertEqual(program.control('toggle', program.display_ids()[1]).returncode, 0)
        wdesk.wait_until(lambda: d.output_is_black('HEADLESS-2'), TIMEOUT, 0.02, 'HEADLESS-2 black')
        portal.press(RESTORE)
        d.park_pointer()
        wdesk.wait_until(lambda: uncovered(d, 'HEADLESS-2'), TIMEOUT, 0.02, 'HEADLESS-2 back')


class PortalAsKdePlasmaTest(unittest.TestCase):
    """The mock portal as KDE Plasma 5.27's behaves: it binds the shortcuts CreateSession names and
    nothing through BindShortcuts (success with an empty list)."""

    def test_the_shortcuts_named_at_the_session_are_bound_and_no_more_is_asked(self):
        portal = PortalDesktop(self, {'version': 1, 'create_binds': True, 'bind': 'none'})
        d = portal.desktop
        program = Program(d)
        status = program.control('status').stdout.decode()
        self.assertNotIn('Notice:', status)
        self.assertIn('Blackout possible: yes', status)
        created = portal.create_calls()
        self.assertEqual(len(created), 1)
        self.assertEqual(sorted(s[0] for s in created[0]['shortcuts']), [BACKUP, RESTORE, BLACKOUT])
        portal.press(BLACKOUT)
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, f'both outputs black; {program.messages()[-2000:]}')
        portal.press(RESTORE)
        d.park_pointer()
        wdesk.wait_until(lambda: uncovered(d, 'HEADLESS-1') and uncovered(d, 'HEADLESS-2'), TIMEOUT, 0.02,
                         'the restore shortcut to restore both outputs')
        self.assertEqual(portal.bind_calls(), [], 'BindShortcuts never asked')

    def test_an_answer_that_binds_none_is_no_other_app_and_says_where_to_set_the_keys(self):
        portal = PortalDesktop(self, {'version': 1, 'bind': 'none'})
        d = portal.desktop
        program = Program(d, env={'XDG_CURRENT_DESKTOP': 'KDE'})
        status = program.control('status').stdout.decode()
        self.assertNotIn('Another app', status)
        self.assertIn('KDE Plasma took Lumerest’s shortcuts but gave them no keys', status)
        self.assertIn('under Lumerest in System Settings → Shortcuts.', status)
        self.assertIn('Blackout possible: yes', status)
        self.assertEqual(len(portal.bind_calls()), 1, 'asked once, for every shortcut')
        # Blacked out by the program, restored on the covers; then the user sets a key.
        self.assertEqual(program.control('blackout').returncode, 0)
        d.move_pointer(*d.outputs[0].centre)
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'both outputs black')
        d.key(RESTORE_KEYS[1])
        d.park_pointer()
        wdesk.wait_until(lambda: uncovered(d, 'HEADLESS-1') and uncovered(d, 'HEADLESS-2'), TIMEOUT, 0.02,
                         'the backup keys on the covers to restore')
        portal.mock().SetShortcutFromSettings(portal.session(), BLACKOUT, 'Black out every display', 'Meta+F12',
                                              dbus_interface=MOCK_IFACE)
        portal.press(BLACKOUT)
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'the key set in the settings to black out')


class PortalRefusalTest(unittest.TestCase):
    """A portal that refuses, cancels or leaves a binding out: the program says so and keeps what
    it can."""

    def test_a_refused_binding_is_the_hot_key_failure(self):
        cases = (  # (mock parameters, the message, whether blackouts stay possible)
            ({'version': 1, 'bind': 'cancel'}, BACKUP_FAILED, False),
            ({'version': 1, 'bind': 'other'}, BACKUP_FAILED, False),
            ({'version': 1, 'create': 'other'}, BACKUP_FAILED, False),
            ({'version': 1, 'decline': [BACKUP]}, BACKUP_FAILED, False),
            ({'version': 1, 'decline': [BLACKOUT]}, BLACKOUT_FAILED, True),
        )
        for parameters, message, possible in cases:
            with self.subTest(parameters=parameters):
                portal = PortalDesktop(self, parameters)
                program = Program(portal.desktop)
                try:
                    status = program.control('status').stdout.decode()
                    self.assertIn(message, status)
                    self.assertIn(f'Blackout possible: {"yes" if possible else "no"}', status)
                    refused = program.control('blackout')
                    self.assertEqual(refused.returncode == 0, possible, refused.stderr.decode())
                finally:
                    program.stop()
                    portal.desktop.stop()


if __name__ == '__main__':
    unittest.main()
