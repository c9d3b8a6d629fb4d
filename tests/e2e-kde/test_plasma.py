"""The program on a headless KDE Plasma desktop (kwin_wayland --virtual, two outputs, the real
xdg-desktop-portal and xdg-desktop-portal-kde): the portal binds the three keys under
Lumerest's name without a dialog, KWin's shortcuts black out and restore, the names shown are
the outputs', and the notices say nothing false."""

import re
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'kde-desktop'))
sys.path.insert(0, str(REPO / 'tests' / 'e2e-wayland'))
import kdesk  # noqa: E402
import wdesk  # noqa: E402
from test_program import TIMEOUT, Program, require_program  # noqa: E402

BACKUP, RESTORE, BLACKOUT = 'LUMR-1', 'LUMR-2', 'LUMR-3'


class KdePlasmaTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_program()
        why = kdesk.missing()
        if why:
            raise unittest.SkipTest(f'KWin cannot run here: {why}')
        cls.desktop = kdesk.KdeDesktop().start()
        try:
            cls.program = Program(cls.desktop)
            cls.component = wdesk.wait_until(lambda: cls.desktop.shortcut_component('lumerest'), TIMEOUT, 0.1,
                                             'the portal to register Lumerest’s shortcuts with KWin')
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.desktop.stop()

    def states(self):
        lines = self.program.control('status').stdout.decode().splitlines()
        return {line.split()[1].rstrip(':'): line.split(': ', 1)[1] for line in lines
                if line.startswith('  ') and ': ' in line}

    def wait_states(self, wanted, what):
        wdesk.wait_until(lambda: self.states() == wanted, TIMEOUT, 0.05, f'{what}; status: {self.states()}')

    def test_the_portal_binds_the_three_keys_with_their_triggers_and_no_notice_is_false(self):
        status = self.program.control('status').stdout.decode()
        self.assertIn('Blackout possible: yes', status)
        self.assertNotIn('Another app', status)
        self.assertNotIn('bindsym', self.program.messages())
        self.assertNotIn('SWAYSOCK', self.program.messages())
        names = self.desktop.qdbus('org.kde.kglobalaccel', self.component,
                                   'org.kde.kglobalaccel.Component.shortcutNames').split()
        self.assertEqual(sorted(names), [BACKUP, RESTORE, BLACKOUT])
        # Bound to the preferred triggers, no dialog: Qt's key codes (Ctrl 0x04000000, Alt
        # 0x08000000, Meta 0x10000000).
        infos = self.desktop.qdbus('--literal', 'org.kde.kglobalaccel', self.component,
                                   'org.kde.kglobalaccel.Component.allShortcutInfos')
        keys = dict(re.findall(r'"(LUMR-\d)", "[^"]*", (?:"[^"]*", ){4}\[Argument: ai \{(\d+)\}\]', infos))
        control_alt_meta = 0x04000000 | 0x08000000 | 0x10000000
        self.assertEqual(keys, {BACKUP: str(control_alt_meta | ord('N')), BLACKOUT: str(control_alt_meta | ord('B')),
                                RESTORE: str(0x10000000 | 0x01000000)}, infos)

    def test_the_names_shown_are_the_outputs(self):
        self.assertEqual(sorted(self.states()), list(kdesk.OUTPUTS))

    def test_kwins_shortcuts_black_out_both_outputs_and_either_restore_key_restores(self):
        on = {name: 'on' for name in kdesk.OUTPUTS}
        black = {name: 'blacked out' for name in kdesk.OUTPUTS}
        for restore in (RESTORE, BACKUP):
            with self.subTest(restore=restore):
                self.desktop.invoke_shortcut(self.component, BLACKOUT)
                self.wait_states(black, 'the blackout shortcut to black out both outputs')
                self.desktop.invoke_shortcut(self.component, restore)
                self.wait_states(on, f'{restore} to restore')

    def test_one_output_blacked_out_is_restored_by_the_restore_shortcut(self):
        ids = self.program.display_ids()
        self.assertEqual(self.program.control('toggle', ids[1]).returncode, 0)
        self.wait_states({kdesk.OUTPUTS[0]: 'on', kdesk.OUTPUTS[1]: 'blacked out'}, 'Virtual-1 alone black')
        self.desktop.invoke_shortcut(self.component, RESTORE)
        self.wait_states({name: 'on' for name in kdesk.OUTPUTS}, 'the restore shortcut to restore Virtual-1')

    def test_logind_lock_ends_a_blackout_and_one_asked_while_locked_is_refused(self):
        d = self.desktop
        d.invoke_shortcut(self.component, BLACKOUT)
        self.wait_states({name: 'blacked out' for name in kdesk.OUTPUTS}, 'blacked out')
        d.lock_session()
        self.wait_states({name: 'on' for name in kdesk.OUTPUTS}, 'the lock to end the blackout')
        d.set_locked_hint(True)
        self.addCleanup(d.set_locked_hint, False)
        wdesk.wait_until(lambda: not self.program.status()['canBlackout'], TIMEOUT, 0.05, 'CanBlackout false')
        refused = self.program.control('blackout')
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        d.invoke_shortcut(self.component, BLACKOUT)
        self.assertEqual(self.program.status()['hiddenDisplays'], [])
        d.set_locked_hint(False)
        wdesk.wait_until(lambda: self.program.status()['canBlackout'], TIMEOUT, 0.05, 'CanBlackout true again')

if __name__ == '__main__':
    unittest.main()
