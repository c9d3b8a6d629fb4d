"""Backlights of the real program on the virtual desktop, over a simulated hardware root
(tools/make-hardware-root): the eDP-1 panel's sysfs backlight and a Dell U2720Q on DP-1 answered
by a simulated DDC/CI monitor."""

import json
import os
import signal
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402
import lumerest_e2e  # noqa: E402
from lumerest_e2e import BUILT_IN_KEY, DELL_LEVEL, EXTERNAL_KEY, MAKE_ROOT, PANEL_LEVEL  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', '')
CANNOT_DIM = ('Couldn’t dim the Dell backlight: Monitor returned a null brightness response after retrying '
              '(0xe00002d8). Its saved brightness will be retried on restore.')


WHY_NOT = lumerest_e2e.why_no_hardware_root(PROGRAM)


@unittest.skipIf(WHY_NOT, WHY_NOT)
class BacklightTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vdesk.VirtualDesktop().start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.hardware = self.desktop.root / f'hardware-{self.id().rsplit(".", 1)[-1]}'
        self.settings = Path(self.desktop.env['XDG_CONFIG_HOME']) / 'lumerest' / 'defaults.json'
        self.settings.unlink(missing_ok=True)
        self.runs = []

    def tearDown(self):
        for proc in self.runs:
            self.desktop.stop_process(proc)
            self.desktop.forget(proc)

    # -- helpers -------------------------------------------------------------------------------

    def make_hardware(self, *options: str) -> None:
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware), *options], check=True)

    def start(self) -> subprocess.Popen:
        log = open(self.desktop.log_path(f'lumerest-{self.id().rsplit(".", 1)[-1]}-{len(self.runs)}.log'), 'w')
        proc = self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware)], stderr=log)
        log.close()
        self.runs.append(proc)
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message='the instance answering on the session bus')
        return proc

    def log_of(self, proc: subprocess.Popen) -> str:
        index = self.runs.index(proc)
        return self.desktop.log_path(f'lumerest-{self.id().rsplit(".", 1)[-1]}-{index}.log').read_text()

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def control_in_background(self, *words: str) -> subprocess.Popen:
        proc = self.desktop.spawn([PROGRAM, *words])
        self.runs.append(proc)
        return proc

    def panel(self) -> str:
        return (self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()

    def dell(self) -> dict:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']

    def pending(self) -> str:
        return self.settings.read_text() if self.settings.exists() else ''

    # -- tests ---------------------------------------------------------------------------------

    def test_blackout_dims_both_with_the_covers_up_first_and_restore_puts_their_levels_back(self):
        self.make_hardware('--hold-first-transfer-ms', '1500')
        self.start()
        self.control_in_background('blackout')
        # The program is blocked right before its first DDC transfer: what is on screen now was
        # there before that transfer.
        vdesk.wait_until(lambda: self.dell().get('holding'), timeout=20, message='the first DDC transfer')
        self.assertEqual(len(self.desktop.covers()), 2)
        self.assertTrue(self.desktop.monitor_stats('DP-1').is_black(tolerance=8))
        self.assertEqual(self.panel(), '0', 'the panel is dimmed before the monitors are')
        vdesk.wait_until(lambda: self.dell()['brightness'] == 0, timeout=20, message='the Dell at 0')
        self.assertIn(BUILT_IN_KEY, self.pending())
        self.assertIn(EXTERNAL_KEY, self.pending())

        self.assertEqual(self.control('restore').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == PANEL_LEVEL and self.dell()['brightness'] == DELL_LEVEL,
                         timeout=20, message='both levels back')
        vdesk.wait_until(lambda: BUILT_IN_KEY not in self.pending() and EXTERNAL_KEY not in self.pending(),
                         timeout=10, message='the pending levels removed')
        self.assertEqual(self.desktop.covers(), [])

    def test_a_killed_blackout_is_undone_by_the_next_start(self):
        self.make_hardware()
        first = self.start()
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == '0' and self.dell()['brightness'] == 0, timeout=20,
                         message='both dimmed')
        os.killpg(first.pid, signal.SIGKILL)
        first.wait(10)
        self.assertIn(BUILT_IN_KEY, self.pending())
        self.assertIn(EXTERNAL_KEY, self.pending())

        self.start()
        vdesk.wait_until(lambda: self.panel() == PANEL_LEVEL and self.dell()['brightness'] == DELL_LEVEL,
                         timeout=20, message='both levels back after the restart')
        vdesk.wait_until(lambda: BUILT_IN_KEY not in self.pending() and EXTERNAL_KEY not in self.pending(),
                         timeout=10, message='the pending levels removed')

    def test_a_monitor_that_falls_silent_keeps_its_cover_and_its_level_pending(self):
        self.make_hardware('--dell-fault', 'nullRepliesAfterSet')
        proc = self.start()
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: CANNOT_DIM in self.log_of(proc), timeout=20, message='the cannot-dim message')
        self.assertEqual(len(self.desktop.covers()), 2)
        self.assertTrue(self.desktop.monitor_stats('DP-1').is_black(tolerance=8))
        self.assertIn(EXTERNAL_KEY, self.pending())


if __name__ == '__main__':
    unittest.main()
