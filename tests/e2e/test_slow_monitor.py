"""A Dell that takes 4 s over every DDC/CI call (tools/make-hardware-root --hold-each-transfer-ms):
the transfers run off the program's main thread, so `lumerest status` and a D-Bus call answer at
once while the monitor is being slow, and a restore asked for during the dimming follows it and
ends with the level right."""

import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402
import lumerest_e2e  # noqa: E402
from lumerest_e2e import DELL_LEVEL, EXTERNAL_KEY, MAKE_ROOT, PANEL_LEVEL  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', '')
WHY_NOT = lumerest_e2e.why_no_hardware_root(PROGRAM)
HOLD_MS = 4000
# What "at once" means here: far below one held transfer.
ANSWER_WITHIN = 0.1


@unittest.skipIf(WHY_NOT, WHY_NOT)
class SlowMonitorTest(unittest.TestCase):
    def setUp(self):
        self.desktop = vdesk.VirtualDesktop().start()
        self.addCleanup(self.desktop.stop)
        self.hardware = self.desktop.root / 'hardware'
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware), '--hold-each-transfer-ms',
                        str(HOLD_MS)], check=True)
        self.settings = Path(self.desktop.env['XDG_CONFIG_HOME']) / 'lumerest' / 'defaults.json'
        self.log = self.desktop.log_path('lumerest.log')
        with open(self.log, 'w') as log:
            self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware)], stderr=log)
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message='the instance answering on the session bus')
        # The command's own start-up (a process, a bus connection; slow under the sanitizers), with
        # nothing held: what an answer while the monitor is slow may take more than.
        self.status_at_rest = max(self.timed(lambda: self.control('status'))[1] for _ in range(2))

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def dell(self) -> dict:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']

    def panel(self) -> str:
        return (self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()

    def timed(self, call):
        start = time.monotonic()
        result = call()
        return result, time.monotonic() - start

    def assert_answers_at_once(self, hidden_displays: int):
        self.assertTrue(self.dell().get('holding'), 'still inside a held transfer')
        proxy = self.desktop.bus('session').get_object('org.lumerest.Lumerest1', '/org/lumerest/Lumerest1')
        hidden, took = self.timed(lambda: proxy.Get('org.lumerest.Lumerest1', 'HiddenDisplays',
                                                     dbus_interface='org.freedesktop.DBus.Properties'))
        self.assertLess(took, ANSWER_WITHIN, 'the D-Bus call waited for the monitor')
        self.assertEqual(len(hidden), hidden_displays)
        status, took = self.timed(lambda: self.control('status'))
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertLess(took, self.status_at_rest + ANSWER_WITHIN,
                        f'`lumerest status` took {took:.3f} s, {self.status_at_rest:.3f} s at rest')
        self.assertTrue(self.dell().get('holding'), 'answered while the monitor was still held')

    def test_the_program_answers_while_a_monitor_is_slow_and_a_restore_follows_the_dimming(self):
        self.assertEqual(self.control('blackout').returncode, 0)
        # The covers and the panel do not wait for the Dell.
        vdesk.wait_until(lambda: self.panel() == '0' and len(self.desktop.covers()) == 2, timeout=5,
                         message='covers up and panel dimmed')
        vdesk.wait_until(lambda: self.dell().get('holding'), timeout=10, message='the read of the Dell held')
        self.assert_answers_at_once(hidden_displays=2)
        # Asked for during the read: the dimming finishes in its order (level saved, then 0) and
        # the restore follows it.
        self.assertEqual(self.control('restore').returncode, 0)
        self.assertEqual(self.desktop.covers(), [])
        vdesk.wait_until(lambda: self.dell().get('holding') and EXTERNAL_KEY in self.settings.read_text(),
                         timeout=3 * HOLD_MS / 1000, message='the level saved and the next transfer held')
        self.assert_answers_at_once(hidden_displays=0)
        vdesk.wait_until(lambda: EXTERNAL_KEY not in self.settings.read_text() and not self.dell().get('holding'),
                         timeout=15 * HOLD_MS / 1000,  # a Set is read back: several held calls
                         message='the Dell restored and its entry gone')
        self.assertEqual(self.dell()['brightness'], DELL_LEVEL, self.log.read_text())
        self.assertEqual(self.panel(), PANEL_LEVEL)


if __name__ == '__main__':
    unittest.main()
