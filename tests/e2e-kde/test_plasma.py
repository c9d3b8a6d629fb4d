"""The program on a headless KDE Plasma desktop (kwin_wayland --virtual, two outputs, the real
xdg-desktop-portal and xdg-desktop-portal-kde): the portal binds the three keys under
Lumerest's name without a dialog, KWin's shortcuts black out and restore, the names shown are
the outputs', and the notices say nothing false."""

import re
import sys
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'kde-desktop'))
sys.path.insert(0, str(REPO / 'tests' / 'e2e-wayland'))
import kdesk  # noqa: E402
import wdesk  # noqa: E402
from test_program import BLACKOUT_KEY, RESTORE_KEYS, TIMEOUT, Program, require_program, swayidle  # noqa: E402
from test_wayland_harness import IDLE_QUIET  # noqa: E402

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

class KdePlasmaKeysTest(unittest.TestCase):
    """Real key presses through KWin's fake input, with a fullscreen window on Virtual-0 and a
    normal one on Virtual-1, each reading what is typed into a file of its own."""

    @classmethod
    def setUpClass(cls):
        require_program()
        why = kdesk.missing()
        if why:
            raise unittest.SkipTest(f'KWin cannot run here: {why}')
        cls.desktop = d = kdesk.KdeDesktop().start()
        try:
            cls.windows = [d.open_window(kdesk.OUTPUTS[0], fullscreen=True), d.open_window(kdesk.OUTPUTS[1])]
            cls.program = Program(d)
        except BaseException:
            d.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.desktop.stop()

    def wait(self, check, what):
        wdesk.wait_until(check, TIMEOUT, 0.05, what)

    def uncovered(self):
        return not any(self.desktop.output_is_black(o) for o in kdesk.OUTPUTS)

    def focus(self, window):
        output = self.desktop.output(window.output)
        self.desktop.click(output.x + 200, output.y + 200)

    def test_the_blackout_key_covers_both_outputs_and_either_restore_key_restores_whatever_had_the_focus(self):
        d = self.desktop
        for window in self.windows:
            for restore in RESTORE_KEYS:
                with self.subTest(focus=window.output, restore=restore):
                    self.focus(window)
                    d.key(BLACKOUT_KEY)
                    self.wait(d.all_black, 'both outputs black, over the fullscreen window too')
                    d.key(restore)
                    self.wait(self.uncovered, f'{restore} to uncover both outputs')

    def test_nothing_typed_during_a_full_blackout_reaches_a_window(self):
        d = self.desktop
        window = self.windows[1]
        self.focus(window)
        d.key(BLACKOUT_KEY)
        self.wait(d.all_black, 'both outputs black')
        # Counted from here: the blackout key's own modifiers reach the focused window while
        # they are pressed and, under load, their releases may too, before the covers are up.
        before = [len(w.keys()) for w in self.windows]
        d.type_text('hidden')
        d.key(RESTORE_KEYS[0])
        self.wait(self.uncovered, 'restored')
        self.assertEqual([w.keys()[n:] for w, n in zip(self.windows, before)], [[], []], 'keys typed during the blackout')
        self.focus(window)
        d.type_text('seen')
        self.wait(lambda: window.keys()[-4:] == ['s', 'e', 'e', 'n'], 'typing to reach the window once restored')

    def test_one_output_blacked_out_leaves_the_other_usable(self):
        d = self.desktop
        ids = self.program.display_ids()
        self.assertEqual(self.program.control('toggle', ids[0]).returncode, 0)
        self.wait(lambda: d.output_is_black(kdesk.OUTPUTS[0]), 'Virtual-0 black')
        window = self.windows[1]
        self.focus(window)
        d.type_text('usable')
        self.wait(lambda: window.keys()[-6:] == list('usable'), 'typing to reach the window beside')
        self.assertFalse(d.output_is_black(kdesk.OUTPUTS[1]))
        d.key(RESTORE_KEYS[0])
        self.wait(self.uncovered, 'Super+Esc to restore Virtual-0')

    def test_the_compositors_idle_timer_is_held_during_a_blackout(self):
        d = self.desktop
        # Without the system bus swayidle cannot see logind's inhibitor: only KWin's idle
        # inhibition of the covers holds it.
        no_logind = {'DBUS_SYSTEM_BUS_ADDRESS': f'unix:path={d.root}/no-system-bus'}
        self.assertEqual(self.program.control('blackout').returncode, 0)
        self.wait(d.all_black, 'both outputs black')
        idle = swayidle(d, no_logind)
        time.sleep(IDLE_QUIET)  # a negative check: the timeout must stay quiet this long
        self.assertEqual(idle.events(), [])
        self.assertEqual(self.program.control('restore').returncode, 0)
        self.wait(idle.fired, 'swayidle to fire once the blackout ended')
        d.stop_process(idle.proc)
        d.forget(idle.proc)


if __name__ == '__main__':
    unittest.main()
