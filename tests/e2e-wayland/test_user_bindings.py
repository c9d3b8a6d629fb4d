"""sway with the two lines docs/wayland.md gives (the user's own bindings of Lumerest's keys to
`lumerest blackout` and `lumerest restore`): Lumerest takes them as its keys being there, shows
no failure, and blackouts work by the key and by the command line."""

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


if __name__ == '__main__':
    unittest.main()
