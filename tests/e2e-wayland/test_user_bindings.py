"""sway with the two lines docs/wayland.md gives (the user's own bindings of Lumerest's keys to
`lumerest blackout` and `lumerest restore`): Lumerest takes them as its keys being there, shows
no failure, and blackouts work by the key and by the command line. And sway with a binding of the
user's on Super+Esc to something else: the notice names it with the key that still restores."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'tools' / 'wayland-desktop'))
import wdesk  # noqa: E402
from test_program import PROGRAM, TIMEOUT, Program, require_program, uncovered  # noqa: E402


class UserBindingsTest(unittest.TestCase):
    def setUp(self):
        require_program()
        # The documented lines, with the program where this build has it instead of on PATH.
        # (a copy sway's user can run where the build is out of its reach).
        program = wdesk.testdesk.reachable(PROGRAM, wdesk.testdesk.desktop_user(root_allowed=False))
        lines = (f'bindsym Ctrl+Mod1+Mod4+b exec {program} blackout\n'
                 f'bindsym --inhibited Ctrl+Mod1+Mod4+n exec {program} restore\n')
        self.desktop = wdesk.WaylandDesktop(foot=True, extra_config=lines).start()
        self.addCleanup(self.desktop.stop)
        self.program = Program(self.desktop)

    def wait(self, predicate, what):
        wdesk.wait_until(predicate, TIMEOUT, 0.05, f'{what}; lumerest said: {self.program.messages()[-2000:]}')

    def all_uncovered(self):
        self.desktop.park_pointer()
        return all(uncovered(self.desktop, o.name) for o in self.desktop.outputs)

    def test_the_documented_lines_are_lumerests_keys_and_nothing_is_reported_failed(self):
        d = self.desktop
        status = self.program.control('status').stdout.decode()
        self.assertIn('Blackout possible: yes', status)
        self.assertNotIn('Notice:', status)
        # By the key: sway runs the user's line, which asks the running Lumerest.
        d.key('ctrl+alt+super+b')
        self.wait(d.all_black, 'every output black by the key')
        d.key('ctrl+alt+super+n')
        self.wait(self.all_uncovered, 'every output back by the backup key')
        # By the command line.
        self.assertEqual(self.program.control('blackout').returncode, 0)
        self.wait(d.all_black, 'every output black by lumerest blackout')
        self.assertEqual(self.program.control('restore').returncode, 0)
        self.wait(self.all_uncovered, 'every output back')
        self.assertNotIn('Notice:', self.program.control('status').stdout.decode())


# What sway runs on Super+Esc: a line in a file of the home folder (sway's working folder).
ESCAPE_COMMAND = 'exec echo pressed >> escape-presses'
SHADOW_NOTICE = ('Your sway configuration binds Super+Esc (Mod4+Escape) to “' + ESCAPE_COMMAND + '”, so sway runs '
                 'that and Super+Esc doesn’t restore the displays, not even while every screen is blacked out. '
                 'Ctrl+Alt+Super+N still restores them. To restore with Super+Esc, remove that binding or bind it '
                 'to “exec lumerest restore”, then reload sway.')


class ShadowedRestoreKeyTest(unittest.TestCase):
    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop(extra_config=f'set $mod Mod4\nbindsym $mod+Escape {ESCAPE_COMMAND}\n')
        self.desktop.start()
        self.addCleanup(self.desktop.stop)
        self.program = Program(self.desktop)
        self.presses = self.desktop.root / 'home' / 'escape-presses'

    def wait(self, predicate, what):
        wdesk.wait_until(predicate, TIMEOUT, 0.05, f'{what}; lumerest said: {self.program.messages()[-2000:]}')

    def all_uncovered(self):
        self.desktop.park_pointer()
        return all(uncovered(self.desktop, o.name) for o in self.desktop.outputs)

    def press_escape_and_see_sway_run_the_users_binding(self, count):
        self.desktop.key('super+esc')
        self.wait(lambda: self.presses.exists() and self.presses.read_text().count('pressed') == count,
                  f'sway to run the user’s Super+Esc binding ({count})')

    def test_the_notice_names_the_binding_and_the_backup_key_restores(self):
        d = self.desktop
        status = self.program.control('status').stdout.decode()
        self.assertIn('Blackout possible: yes', status)
        self.assertIn('Notice: ' + SHADOW_NOTICE, status)
        self.assertIn(SHADOW_NOTICE, self.program.messages())
        # Some screens: sway's bindings reach past the covers, so it is allowed.
        toggled = self.program.control('toggle', 'HEADLESS-2')
        self.assertEqual(toggled.returncode, 0, toggled.stderr)
        self.wait(lambda: d.output_is_black('HEADLESS-2'), 'HEADLESS-2 black')
        # Super+Esc runs the user's binding; the cover stays, as the notice says.
        self.press_escape_and_see_sway_run_the_users_binding(1)
        self.assertTrue(d.output_is_black('HEADLESS-2'))
        d.key('ctrl+alt+super+n')
        self.wait(self.all_uncovered, 'every output back by the backup key')
        # Every screen: sway runs the user's binding before the covers' keyboard hears it.
        self.assertEqual(self.program.control('blackout').returncode, 0)
        self.wait(d.all_black, 'every output black')
        self.press_escape_and_see_sway_run_the_users_binding(2)
        self.assertTrue(d.all_black())
        d.key('ctrl+alt+super+n')
        self.wait(self.all_uncovered, 'every output back by the backup key')
        # The user's binding is still sway's, untouched by Lumerest.
        self.assertIn(ESCAPE_COMMAND, d.run(['swaymsg', '-t', 'get_config']).stdout.decode())


if __name__ == '__main__':
    unittest.main()
